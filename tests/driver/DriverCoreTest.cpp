// The driver core on its own (no threads started): what happens to the
// messages the kernel side produces, the local device ids, and the closing of
// a connection.

#include <cstring>

#include "DriverFixture.h"
#include "MessageCatalogue.h"

namespace {

struct DriverCore : ::testing::Test {
    DriverCore() {
        LinuxClientDriver::Options opts;
        opts.kernel.files = kernel;
        opts.lockPath = uniqueLockPath();
        opts.kernel.logger = "/bin/true";
        driver = std::make_unique<LinuxClientDriver>(server, opts);
    }

    // Sends a message of the kernel side through the handler table; returns
    // the type the server received, or -1 when nothing arrived.
    int forwardedType(uint8_t type, uint16_t connectionId, uint32_t payload = 4) {
        const std::size_t before = server.received().size();
        Message msg = Message::create(type, payload, 9);
        msg.header().requestId = 77;
        driver->handleDriverRxMsg(std::move(msg), connectionId);
        // The server serves in order: once a marker sent behind it has
        // arrived, so has the message, if it was sent at all.
        const uint32_t marker = 0xf000 + markers++;
        driver->handleDriverRxMsg(makeMessage(MsgType::DriverMsg20, 0, marker), 1);
        EXPECT_TRUE(server.waitFor([&](auto& r) { return r.address == marker; }));
        auto all = server.received();
        int seen = -1;
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].address == 9) seen = all[i].type;
        return seen;
    }

    uint32_t markers = 0;
    std::shared_ptr<FakeKernel> kernel = std::make_shared<FakeKernel>();
    StandInServer server;
    std::unique_ptr<LinuxClientDriver> driver;
};

TEST_F(DriverCore, KernelMessagesAreForwardedRetypedOrDropped) {
    server.addConnection(1, "A", 4, 0, 0);
    server.addConnection(2, "OLD", 1, 8, 1);
    server.addConnection(3, "NEWER", 1, 8, 2);
    server.addConnection(4, "V379", 3, 7, 9);
    server.addConnection(5, "V187", 1, 8, 7);
    server.addConnection(6, "V188", 1, 8, 8);
    struct Case {
        uint8_t type;
        uint16_t connection;
        int expected;  // type the server gets; -1: nothing
    };
    const Case cases[] = {
        {18, 1, 18}, {30, 1, 30}, {35, 1, 35}, {59, 1, 59}, {74, 1, 74},  // forwarded unchanged
        {36, 1, 77}, {36, 4, 36},                                          // isochronous by version
        {50, 2, 26}, {50, 3, 50},                                          // each version byte on its own
        {51, 5, 22}, {51, 6, 51},
        {6, 1, -1},  {53, 1, -1},                                          // dropped
        {25, 1, -1}, {255, 1, -1},                                         // no entry
        {18, 9, -1}, {36, 9, -1},                                          // no such connection
    };
    testbus::LogCapture log;
    for (const Case& c : cases)
        EXPECT_EQ(forwardedType(c.type, c.connection), c.expected) << int(c.type) << " to " << c.connection;
    testbus::pump();
    EXPECT_TRUE(log.contains("ClientDriver no handler function for msg 25"));
    EXPECT_TRUE(log.contains("ClientDriver no handler function for msg 255"));
}

TEST_F(DriverCore, HubLoginAckSetsTheDriverVersion) {
    EXPECT_EQ(driver->driverVersion(), 255);
    Message ack = makeMessage(MsgType::HubLoginAck, 2);
    ack.data()[34] = 7;
    testbus::LogCapture log;
    driver->handleDriverRxMsg(std::move(ack), 1);
    EXPECT_EQ(driver->driverVersion(), 7);
    testbus::pump();
    EXPECT_TRUE(log.contains("Connected to the Orvane Client Driver (Version 7)"));
}

TEST_F(DriverCore, TracingLogsEveryMessageBothWays) {
    server.addConnection(1, "A");
    server.trace = true;
    testbus::LogCapture log;
    driver->handleDriverRxMsg(makeMessage(MsgType::BulkIntTransfer, 13, 9), 1);
    driver->driverTxPut(makeMessage(MsgType::BulkIntTransferAck, 4, 12), 1);
    driver->driverTxBlockingTake();
    testbus::pump();
    EXPECT_TRUE(log.contains("d->u:18 09"));
    EXPECT_TRUE(log.contains("u->d:19 12"));
}

TEST_F(DriverCore, LocalIdsAreReusedOnlyAfterTheConnectionCloses) {
    EXPECT_EQ(driver->compressAddress(100, 1), 4);
    EXPECT_EQ(driver->compressAddress(200, 1), 5);
    EXPECT_EQ(driver->compressAddress(100, 1), 4);
    EXPECT_EQ(driver->compressAddress(100, 2), 6);  // same address, another server

    // Fill the table: 251 ids in all, then 0 and the error record.
    for (uint32_t a = 0; a < 248; ++a) EXPECT_NE(driver->compressAddress(1000 + a, 3), 0);
    testbus::LogCapture log;
    EXPECT_EQ(driver->compressAddress(5000, 3), 0);
    testbus::pump();
    EXPECT_TRUE(log.contains("Internal error, out of addresses!"));
}

TEST_F(DriverCore, ClosedConnectionReleasesItsDevicesInOrder) {
    ConnectionEvent closed;
    closed.connectionId = 3;
    closed.state = ConnectionEvent::kClosed;
    // Nothing bound: only the ConnectionClosed marker.
    wxThreadEvent e(wxEVT_THREAD, int(EventId::ConnectionChanged));
    e.SetPayload(closed);
    driver->handleConnectionEvent(e);
    EXPECT_TRUE(e.GetSkipped());  // the other receivers still see it
    DriverTxItem item = driver->driverTxBlockingTake();
    ASSERT_TRUE(item.msg);
    EXPECT_EQ(item.msg.type(), 38);
    const uint32_t address = item.msg.header().address;
    EXPECT_EQ(address, 3u);
    EXPECT_EQ(item.msg.size(), 33u);

    // A connection in another state changes nothing.
    closed.state = ConnectionEvent::kHelloAccepted;
    wxThreadEvent other(wxEVT_THREAD, int(EventId::ConnectionChanged));
    other.SetPayload(closed);
    driver->handleConnectionEvent(other);
    Message probe = makeMessage(MsgType::DriverMsg6);
    driver->driverTxPut(std::move(probe), 0);
    EXPECT_EQ(driver->driverTxBlockingTake().msg.type(), 6);
}

TEST_F(DriverCore, DebugLevelEventSwitchesSnooping) {
    wxThreadEvent on(wxEVT_THREAD, int(EventId::SetDriverDebugLevel));
    on.SetPayload(SetDebugLevelPayload(1, "42"));
    driver->handleSetDebugLevel(on);
    const auto text = kernel->read("/sys/module/usbcore/parameters/usbfs_snoop", 16);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Y");
}

}  // namespace
