// TCPTransport against the simulated server: the basic exchanges, both
// directions compressed, and every fault the server can inject.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

#include "BusHarness.h"
#include "ClientMessages.h"
#include "MessageLayouts.h"
#include "ServerMessages.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"

namespace {

using sim::SimulatedServer;

// A client link to the simulator: a connected TCPTransport whose owner says
// the link is up.
struct ClientLink {
    // Declared before the transport because the transport is given a pointer to it: members are
    // destroyed in reverse order, so the owner outlives its user.
    TransportOwner owner;
    TCPTransport transport;

    // Connects during construction and marks the owner Connected whatever connect() returned, so a
    // failed connect shows up only in connectText, which is empty on success. The id 3 is the
    // number that the fault test expects in its "Connection 3 ..." log records.
    explicit ClientLink(uint16_t port) : transport(OwnedFd(), nullptr, "127.0.0.1", port, false) {
        owner.connectionId = 3;
        transport.setOwner(&owner);
        connectText = transport.connect().error();
        owner.state = ConnectionState::Connected;
    }
    bool send(Message m) { return transport.sendMsg(m, false).ok(); }
    // Blocks until a message arrives or the link fails; a failure gives a Message that tests
    // false, which is what the fault test checks for.
    Message read() { return transport.readMsg(); }
    // Whether anything is waiting to be read, without blocking.
    bool hasPendingBytes() {
        // A zero timeout makes poll return at once. A hang-up or socket error also counts as an
        // event, so a false result means both that no bytes wait and that the link has not been
        // dropped.
        pollfd p{transport.getSocket(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    wxString connectText;
};

// Walks one session through its whole life in wire order. Each read takes the next message off the
// link, so an extra or missing answer from the server would shift the reads that follow and fail
// them.
TEST(SimulatedServer, HelloPingDevicesBindAndUnbind) {
    SimulatedServer server;
    auto disk = SimulatedServer::Device::make(0x10001, 0x1234, 0x5678);
    disk.product = "Disk";
    disk.serial = "D-1";
    server.addDevice(disk);
    server.addDevice(SimulatedServer::Device::make(0x10002, 0x1111, 0x2222));
    ASSERT_TRUE(server.start());

    ClientLink link(server.port());
    ASSERT_EQ(link.connectText, "");
    ASSERT_TRUE(link.send(buildClientHello("tester", "box.local", ClientVersion::parse("6.0.2"))));
    Message helloMsg = link.read();
    ASSERT_TRUE(helloMsg);
    auto hello = decodeServerHello(helloMsg);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->protocolVersion, 8);
    EXPECT_EQ(hello->name, "Simulated Server");
    EXPECT_EQ(hello->version, (ServerVersion{4, 9, 0}));
    EXPECT_TRUE(hello->supportsUAS.has_value());
    auto session = server.session(0);
    ASSERT_TRUE(session);
    // The server's record of the session and the hello sent to the client must carry the same 16
    // bytes; the bind check further down relies on this id to tell who holds the device.
    EXPECT_EQ(std::memcmp(hello->uuid, session->uuid().data(), 16), 0);
    EXPECT_EQ(session->clientIdentity(), "tester");

    ASSERT_TRUE(link.send(buildEmpty(MsgType::Ping)));
    EXPECT_EQ(link.read().type(), typeByte(MsgType::Pong));

    ASSERT_TRUE(link.send(buildEmpty(MsgType::ClientReady)));
    // ClientReady is answered with one report per device, here in the order the two were added.
    // Both must be read before the next request, or they would be taken for its answer.
    for (uint32_t address : {0x10001u, 0x10002u}) {
        auto info = decodeDeviceInfo(link.read());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->address, address);
        EXPECT_EQ(info->state, DeviceState::Free);
    }

    ASSERT_TRUE(link.send(buildEmpty(MsgType::UseDevice, 0x10001)));
    // A successful bind yields two messages in a fixed order: the ack, then a device report
    // showing the new state. Unbinding follows the same pattern.
    Message ackMsg = link.read();
    ASSERT_EQ(ackMsg.type(), typeByte(MsgType::BindAck));
    EXPECT_EQ(uint32_t{ackMsg.header().address}, 0x10001u);
    auto ack = decodeBindAck(ackMsg);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->result, 1);
    EXPECT_EQ(ack->descriptors.size(), 65553u);
    // USB descriptors are little-endian and idVendor starts at offset 8, so vendor 0x1234 puts its
    // low byte 0x34 here and 0x12 in the byte after it.
    EXPECT_EQ(ack->descriptors[8], 0x34) << "idVendor in the device descriptor";
    EXPECT_EQ(ack->deviceName, "Disk");
    auto bound = decodeDeviceInfo(link.read());
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->state, DeviceState::InUse);
    EXPECT_EQ(std::memcmp(bound->boundConnectionUUID.data(), hello->uuid, 16), 0) << "held by this connection";
    EXPECT_EQ(bound->deviceSerial, "D-1");

    ASSERT_TRUE(link.send(buildEmpty(MsgType::StopUsingDevice, 0x10001)));
    Message unbind = link.read();
    ASSERT_EQ(unbind.type(), typeByte(MsgType::UnbindAck));
    EXPECT_EQ(*decodeResult(unbind), 0);
    auto released = decodeDeviceInfo(link.read());
    ASSERT_TRUE(released);
    EXPECT_EQ(released->state, DeviceState::Free);

    // An unknown device is refused.
    ASSERT_TRUE(link.send(buildEmpty(MsgType::UseDevice, 0x999)));
    // A refusal is the ack alone: the next read below already expects the report for the removed
    // device, so no state report may follow this one.
    auto refused = decodeBindAck(link.read());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result, -1);

    // A device that goes away is reported with state 0.
    server.removeDevice(0x10002);
    auto gone = decodeDeviceInfo(link.read());
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->address, 0x10002u);
    EXPECT_EQ(gone->state, DeviceState::Gone);

    EXPECT_EQ(server.countReceived(typeByte(MsgType::ClientHello)), 1u);
    EXPECT_TRUE(server.codecErrors().empty());
}

TEST(SimulatedServer, AnswersTransfers) {
    SimulatedServer server;
    server.addDevice(SimulatedServer::Device::make(7, 0xAAAA, 0xBBBB));
    ASSERT_TRUE(server.start());
    ClientLink link(server.port());

    // A standard USB setup packet: device-to-host, GET_DESCRIPTOR, value 0x0100 for the device
    // descriptor, and a little-endian length of 64. The descriptor has only 18 bytes, so the
    // answer is shorter than what was asked for.
    const uint8_t getDevice[8] = {0x80, 6, 0x00, 0x01, 0, 0, 64, 0};
    ASSERT_TRUE(link.send(buildCtrlTransfer(7, 41, 0, std::span<const uint8_t, 8>(getDevice), {})));
    Message ctrlMsg = link.read();
    EXPECT_EQ(uint32_t{ctrlMsg.header().requestId}, 41u);
    EXPECT_EQ(uint32_t{ctrlMsg.header().address}, 7u);
    auto ctrl = decodeCtrlTransferAck(ctrlMsg);
    ASSERT_TRUE(ctrl);
    EXPECT_EQ(ctrl->status, 0);
    ASSERT_EQ(ctrl->data.size(), 18u);
    EXPECT_EQ(ctrl->data[9], 0xAA);
    EXPECT_EQ(std::memcmp(ctrl->setup, getDevice, 8), 0);

    // Bulk OUT data comes back on the next bulk IN.
    const uint8_t out[5] = {1, 2, 3, 4, 5};
    // Endpoint 0x02 is OUT since its top bit is clear, and 0x81 below is IN since it is set. In
    // both acks a non-negative status is the number of bytes moved: 5 for the write, and 5 again
    // for the read although it asks for 512.
    ASSERT_TRUE(link.send(buildBulkIntTransfer(7, 42, 0x02, 0, 3, 5, out)));
    auto outAck = decodeBulkIntTransferAck(link.read());
    ASSERT_TRUE(outAck);
    EXPECT_EQ(outAck->status, 5);
    ASSERT_TRUE(link.send(buildBulkIntTransfer(7, 43, 0x81, 0, 3, 512, {})));
    Message inMsg = link.read();
    EXPECT_EQ(uint32_t{inMsg.header().requestId}, 43u);
    auto in = decodeBulkIntTransferAck(inMsg);
    ASSERT_TRUE(in);
    ASSERT_EQ(in->status, 5);
    EXPECT_TRUE(in->dataComplete);
    EXPECT_EQ(std::vector<uint8_t>(in->data.begin(), in->data.end()), std::vector<uint8_t>(out, out + 5));

    // Isochronous IN, unpacked and packed.
    const uint8_t kernel[8] = {};
    // Three packets of 8 bytes are requested, and the simulator fills the middle one with only 7.
    // That short packet is what makes the two layouts differ in size.
    const uint32_t packets[3] = {8, 8, 8};
    for (MsgType type : {MsgType::IsoTransfer, MsgType::PackedIsoTransfer}) {
        Message req = buildIsoTransfer(7, 44, 0x83, 0, std::span<const uint8_t, 8>(kernel), packets, {});
        // The same builder serves both rounds; only the type byte in the header is overwritten, so
        // the two requests are otherwise identical.
        req.header().type = typeByte(type);
        ASSERT_TRUE(link.send(std::move(req)));
        Message ackMsg = link.read();
        auto iso = decodeIsoAck(ackMsg);
        ASSERT_TRUE(iso);
        // The status is the sum of the actual packet lengths, 8 + 7 + 8 = 23, not the 24 bytes
        // requested.
        EXPECT_EQ(iso->status, 8 + 7 + 8);
        auto second = isoAckDescriptor(ackMsg, 1);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->length, 8u);
        EXPECT_EQ(second->actualLength, 7u);
        if (type == MsgType::IsoTransfer) {
            EXPECT_EQ(ackMsg.type(), typeByte(MsgType::IsoTransferAck));
            // 12 fixed bytes, 3 descriptors of 12, then the data. Unpacked, each packet keeps its
            // full 8-byte slot, so the short one still takes up 8 and the data comes to 24.
            // Packed, the data is closed up to the 23 bytes really received.
            EXPECT_EQ(ackMsg.payloadLength(), 12u + 36u + 24u);
        } else {
            EXPECT_EQ(ackMsg.type(), typeByte(MsgType::PackedIsoTransferAck));
            EXPECT_EQ(ackMsg.payloadLength(), 12u + 36u + 23u);
        }
    }

    ASSERT_TRUE(link.send(buildClearHalt(7, 45, 0x81)));
    Message halt = link.read();
    EXPECT_EQ(halt.type(), typeByte(MsgType::ClearHaltAck));
    EXPECT_EQ(uint32_t{halt.header().requestId}, 45u);
}

TEST(SimulatedServer, CompressedFramesBothWays) {
    SimulatedServer::Options options;
    options.compressReplies = true;
    SimulatedServer server(options);
    server.addDevice(SimulatedServer::Device::make(9, 1, 2));
    ASSERT_TRUE(server.start());
    ClientLink link(server.port());

    // The client compresses a large OUT transfer; the server's own decoder
    // must see the same bytes.
    std::vector<uint8_t> data(4096);
    // A pattern repeating every 13 bytes compresses well, while its changing values still reveal
    // bytes that were lost or shifted in decoding.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 13);
    ASSERT_TRUE(link.send(buildBulkIntTransfer(9, 1, 0x02, 0, 3, 4096, data)));
    auto got = server.waitForMessage(typeByte(MsgType::BulkIntTransfer));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payloadLength(), 13u + 4096u);
    // The payload starts at offset 33 of a message, and this transfer puts 13 bytes of its own
    // fields ahead of the data, so the data begins at 33 + 13 = 46.
    EXPECT_EQ(got->slice(46, 4096), data);

    auto outAck = decodeBulkIntTransferAck(link.read());
    ASSERT_TRUE(outAck);
    EXPECT_EQ(outAck->status, 4096);

    // The server compresses its 65 KB bind answer; the client decodes it.
    ASSERT_TRUE(link.send(buildEmpty(MsgType::UseDevice, 9)));
    Message ackMsg = link.read();
    auto ack = decodeBindAck(ackMsg);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->result, 1);
    EXPECT_EQ(ack->descriptors[0], 18);
}

// Pairs a fault with a fragment that must appear in the client's log, and with the number of
// intact messages to be read before the failure. Only GarbageAfterFrame has one, as its bad bytes
// follow a good frame.
struct FaultCase {
    SimulatedServer::Fault fault;
    const char* record;
    int goodFramesFirst;
};

TEST(SimulatedServer, InjectedFaultsAreRefusedByTheClient) {
    using F = SimulatedServer::Fault;
    // The oversize cases use 52428801, one byte more than 50 MiB (50 * 1024 * 1024 = 52428800).
    // The LZ4 fragment stops after the minus sign, so any negative decoder result matches.
    const FaultCase cases[] = {
        {F::OversizePrefix, "Data stream corruption, compressedSize=0, uncompressedSize=52428801", 0},
        {F::OversizeCompressedSize, "Data stream corruption, compressedSize=52428801, uncompressedSize=100", 0},
        {F::LyingHeaderLength, "message length does not match", 0},
        {F::UndersizeFrame, "uncompressedSize=10", 0},
        {F::TruncatedPayload, "Connection 3 remotely disconnected in the middle of a message, which was cut short (rx)", 0},
        {F::MalformedLz4, "Message decompression error (500:16:-", 0},
        {F::GarbageAfterFrame, "Data stream corruption", 1},
        {F::GracefulClose, "Connection 3 remotely disconnected gracefully (rx)", 0},
        {F::AbruptClose, "Connection 3 remotely disconnected abruptly (rx)", 0},
    };
    // One server serves all the cases. Each case opens a new link, and index is the position of
    // its session, so it must grow by one per round even though earlier sessions have ended.
    SimulatedServer server;
    ASSERT_TRUE(server.start());
    size_t index = 0;
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.record);
        ClientLink link(server.port());
        // A TCP connect can complete before the server has accepted the link and set up its
        // session; without this wait the fault could be aimed at a session that does not exist
        // yet.
        ASSERT_TRUE(server.waitForSessions(index + 1));
        if (c.fault == F::AbruptClose) {
            // Unread data makes the reset certain to arrive as one.
            ASSERT_TRUE(link.send(buildEmpty(MsgType::ClientReady)));
            // The server has no devices, so ClientReady brings no report that the read below could
            // pick up in place of the failure.
            ASSERT_TRUE(server.waitForMessage(typeByte(MsgType::ClientReady)));
        }
        // Capturing starts before the fault is injected, so its record cannot be missed, and after
        // the link is up, so records from connecting are not mixed in.
        testbus::LogCapture log;
        server.injectFault(index, c.fault);
        for (int i = 0; i < c.goodFramesFirst; ++i) EXPECT_TRUE(link.read());
        EXPECT_FALSE(link.read());
        // wxLog may hold records back until flushed; the search below needs them delivered to the
        // capture first.
        wxLog::FlushActive();
        EXPECT_TRUE(log.contains(c.record)) << (log.lines.empty() ? std::string("(no record)") : log.lines.back());
        ++index;
    }
}

TEST(SimulatedServer, SilentPeerAnswersNothing) {
    SimulatedServer server;
    ASSERT_TRUE(server.start());
    ClientLink link(server.port());
    ASSERT_TRUE(server.waitForSessions(1));
    server.injectFault(0, SimulatedServer::Fault::Silent);
    ASSERT_TRUE(link.send(buildEmpty(MsgType::Ping)));
    ASSERT_TRUE(link.send(buildEmpty(MsgType::ClientReady)));
    // The server handles a session's messages in order: once it has the
    // second, it is done with the first.
    ASSERT_TRUE(server.waitFor([&] { return server.received().size() == 2; }));
    // Ping would normally bring a Pong, so an empty socket after both messages were handled shows
    // the silence. The session must also still be open, which separates a silent peer from a
    // closed one.
    EXPECT_FALSE(link.hasPendingBytes());
    EXPECT_TRUE(server.session(0)->isOpen());
}

TEST(SimulatedServer, ScriptedRepliesAndServerInitiatedMessages) {
    SimulatedServer server;
    // The handler supplies the answer to PortPower itself. It echoes the request's address and
    // writes the result at offset 33, where the payload starts; -7 is stored as its unsigned
    // 32-bit pattern and decodeResult turns it back into -7.
    server.onMessage(typeByte(MsgType::PortPower), [](sim::SimSession& s, const sim::SimMessage& m) {
        sim::SimMessage ack = sim::SimMessage::make(typeByte(MsgType::PortPowerAck), 4, m.address());
        ack.put32(33, uint32_t(-7));
        s.send(ack);
    });
    ASSERT_TRUE(server.start());
    ClientLink link(server.port());
    ASSERT_TRUE(link.send(buildPortPower(0x20001, false)));
    Message ack = link.read();
    EXPECT_EQ(uint32_t{ack.header().address}, 0x20001u);
    EXPECT_EQ(*decodeResult(ack), -7);

    // Sent without any request from the client, to the first session, to show that the server can
    // start an exchange too.
    ASSERT_TRUE(server.send(0, sim::SimMessage::make(typeByte(MsgType::ClientTimeRequest))));
    EXPECT_EQ(link.read().type(), typeByte(MsgType::ClientTimeRequest));
}

// An answer held for the test: the session answers what comes meanwhile, and
// the held one goes when the test lets it; a late decision is taken on the
// server's state then, a late answer only waits (the server acted at once).
TEST(SimulatedServer, AnswersLateWhenTheTestLetsThem) {
    constexpr uint32_t kDisk = 0x10001;
    for (const SimulatedServer::Late how : {SimulatedServer::Late::Decision, SimulatedServer::Late::Answer}) {
        SCOPED_TRACE(how == SimulatedServer::Late::Decision ? "decision" : "answer");
        SimulatedServer server;
        server.addDevice(SimulatedServer::Device::make(kDisk, 0x1234, 0x5678));
        ASSERT_TRUE(server.start());
        // Set before the client connects, so the bind request cannot be answered ahead of the
        // hold.
        server.holdAnswers(typeByte(MsgType::UseDevice), how);
        ClientLink link(server.port());
        ASSERT_TRUE(link.send(buildEmpty(MsgType::UseDevice, kDisk)));
        // Waiting until the answer is held proves that the request was processed, so the Pong read
        // next has really overtaken the bind ack.
        ASSERT_TRUE(server.waitFor([&] { return server.heldAnswers(typeByte(MsgType::UseDevice)) == 1; }));
        ASSERT_TRUE(link.send(buildEmpty(MsgType::Ping)));
        EXPECT_EQ(link.read().type(), typeByte(MsgType::Pong));
        std::optional<SimulatedServer::Device> disk = server.device(kDisk);
        ASSERT_TRUE(disk);
        // Bit 2 of the state marks a bound device. With a late answer the bind has already
        // happened and the bit is set; with a late decision nothing has changed yet.
        EXPECT_EQ(disk->state & 2, how == SimulatedServer::Late::Answer ? 2 : 0) << "bound before the answer";
        if (how == SimulatedServer::Late::Decision) {
            // device() hands out a copy, so the change takes effect only once addDevice stores it
            // under the same address. The pending decision then sees -3, whereas a late answer was
            // settled as 1 before the release.
            disk->bindResult = -3;
            server.addDevice(*disk);
        }

        EXPECT_EQ(server.releaseAnswers(typeByte(MsgType::UseDevice)), 1u);
        const auto ack = decodeBindAck(link.read());
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->result, how == SimulatedServer::Late::Answer ? 1 : -3);
        // Answered at once again.
        EXPECT_EQ(server.heldAnswers(typeByte(MsgType::UseDevice)), 0u);
        // Releasing also ends the hold: this request for an unknown device is refused straight
        // away, with no second release.
        ASSERT_TRUE(link.send(buildEmpty(MsgType::UseDevice, 0x999)));
        EXPECT_EQ(decodeBindAck(link.read())->result, -1);
    }
}

TEST(SimulatedServer, RefusesMalformedFramesFromTheClient) {
    SimulatedServer server;
    ASSERT_TRUE(server.start());
    ClientLink link(server.port());
    // An 8-byte frame prefix announcing 5 bytes, fewer than the 33 that come before a message's
    // payload. It is written to the raw socket because the transport would only send well-formed
    // frames.
    const std::vector<uint8_t> bad = sim::encodePrefix(0, 5);
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    ASSERT_EQ(::send(link.transport.getSocket(), bad.data(), bad.size(), MSG_NOSIGNAL), 8);
    // The error list is read only after the session has closed, so that the server has dealt with
    // the bad prefix by then.
    ASSERT_TRUE(server.waitForSessionClosed(0));
    ASSERT_EQ(server.codecErrors().size(), 1u);
    EXPECT_NE(server.codecErrors()[0].find("bad prefix"), std::string::npos);
}

TEST(SimulatedServer, EachSessionGetsItsOwnUuid) {
    SimulatedServer server;
    ASSERT_TRUE(server.start());
    // Both links are open at the same time and both hellos are sent before either answer is read,
    // so the ids compared belong to two live sessions of one server.
    ClientLink a(server.port()), b(server.port());
    ASSERT_TRUE(a.send(buildClientHello("a", "a", {})));
    ASSERT_TRUE(b.send(buildClientHello("b", "b", {})));
    auto ha = decodeServerHello(a.read());
    auto hb = decodeServerHello(b.read());
    ASSERT_TRUE(ha && hb);
    EXPECT_NE(std::memcmp(ha->uuid, hb->uuid, 16), 0);
}

}  // namespace
