// The driver between the fake kernel side and the stand-in server: attaching,
// enumeration, data both ways, unlinks, detaching, several devices, and the
// faults of either side.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "DriverFixture.h"
#include "LanguageScope.h"
#include "MessageCatalogue.h"
#include "Translation.h"

namespace {

uint32_t get32(const std::vector<uint8_t>& b, std::size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

usbip::Setup setConfiguration(uint16_t value) {
    usbip::Setup s;
    s.bRequest = usbip::REQ_SET_CONFIGURATION;
    s.wValue = value;
    return s;
}

TEST_F(DriverFixture, BoundDeviceEnumeratesCarriesDataAndDetaches) {
    auto dev = attach(10);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->port, 0);
    EXPECT_EQ(dev->devid, 4u);
    EXPECT_EQ(dev->speed, vhci::SPEED_HIGH);
    ASSERT_EQ(kernel->attachLines().size(), 1u);
    EXPECT_TRUE(kernel->attachLines()[0].rfind("0 ", 0) == 0);
    EXPECT_EQ(kernel->attachLines()[0].substr(kernel->attachLines()[0].size() - 4), " 4 3");
    EXPECT_EQ(kernel->portStatus(0), 6);
    EXPECT_EQ(driver->boundPort(kConnection, 10), 1);

    // The sequence a Linux kernel sends to a new device.
    EnumerationResult e = enumerateDevice(*dev);
    ASSERT_TRUE(e.ok) << e.failure;
    FakeUsbDevice reference;
    EXPECT_EQ(e.deviceDescriptor, reference.deviceDescriptor);
    EXPECT_EQ(e.configuration, reference.configurations[0]);
    EXPECT_EQ(e.strings[1], "Test Maker");
    EXPECT_EQ(e.strings[2], "Loopback");
    EXPECT_EQ(e.strings[3], "LB-0001");
    // Each became a CtrlTransfer with the kernel's seqnum, time-out and setup.
    auto ctrl = receivedOfType(13);
    ASSERT_GE(ctrl.size(), 8u);
    EXPECT_EQ(ctrl[0].requestId, 1u);
    EXPECT_EQ(ctrl[0].address, 10u);
    EXPECT_EQ(get32(ctrl[0].bytes, 1), 3000u);
    EXPECT_EQ(get32(ctrl[0].bytes, 29), 16u);
    EXPECT_EQ(std::vector<uint8_t>(ctrl[0].bytes.begin() + 41, ctrl[0].bytes.begin() + 49),
              (std::vector<uint8_t>{0x80, 6, 0, 1, 0, 0, 64, 0}));

    // Bulk OUT then IN through the loopback endpoints: the data comes back intact.
    const std::vector<uint8_t> sent = pattern(1000, 3);
    auto out = bulk(*dev, 0x02, 1000, sent);
    ASSERT_TRUE(out) << dev->error();
    EXPECT_EQ(out->header.status(), 0);
    EXPECT_EQ(out->header.actualLength(), 1000u);
    EXPECT_TRUE(out->data.empty());
    auto in1 = bulk(*dev, 0x81, 512);
    auto in2 = bulk(*dev, 0x81, 512);
    ASSERT_TRUE(in1 && in2) << dev->error();
    std::vector<uint8_t> back = in1->data;
    back.insert(back.end(), in2->data.begin(), in2->data.end());
    EXPECT_EQ(back, sent);
    auto bulkMsgs = receivedOfType(18);
    ASSERT_EQ(bulkMsgs.size(), 3u);
    EXPECT_EQ(get32(bulkMsgs[1].bytes, 33), 0x81u);
    EXPECT_EQ(get32(bulkMsgs[1].bytes, 38), usbip::PIPE_BULK);
    EXPECT_EQ(get32(bulkMsgs[1].bytes, 42), 512u);
    EXPECT_EQ(get32(bulkMsgs[1].bytes, 29), 13u);

    // An interrupt IN waits on the device; the kernel cancels it.
    const uint32_t waiting = dev->submit(bulkRequest(0x83, 64));
    ASSERT_TRUE(server.waitFor([&](auto& r) { return r.type == 18 && r.requestId == waiting; }));
    EXPECT_EQ(get32(receivedOfType(18).back().bytes, 38), usbip::PIPE_INTERRUPT);
    const uint32_t unlinkSeq = dev->unlink(waiting);
    auto unlinked = dev->readReply();
    ASSERT_TRUE(unlinked) << dev->error();
    EXPECT_EQ(unlinked->header.command, usbip::RET_UNLINK);
    EXPECT_EQ(unlinked->header.seqnum, unlinkSeq);
    EXPECT_EQ(unlinked->header.status(), -104);
    EXPECT_EQ(unlinked->header.direction, usbip::DIR_IN);
    EXPECT_EQ(unlinked->header.ep, 3u);
    ASSERT_TRUE(server.waitFor([&](auto& r) { return r.type == 30 && r.requestId == waiting; }));
    EXPECT_EQ(get32(receivedOfType(30).back().bytes, 33), 0x83u);

    // A late answer to the cancelled request is dropped, and an unlink of a
    // request already answered gets no reply: the next reply the kernel sees
    // is the one for the request after them.
    Message late = makeMessage(MsgType::BulkIntTransferAck, 4 + 8, 10);
    late.header().requestId = waiting;
    put32(late.data() + 33, 8);
    server.sendToDriver(std::move(late), kConnection);
    dev->unlink(in1->header.seqnum);
    auto next = dev->control(getDescriptorSetup(1, 0, 18));
    ASSERT_TRUE(next) << dev->error();
    EXPECT_EQ(next->header.command, usbip::RET_SUBMIT);
    EXPECT_EQ(next->data, reference.deviceDescriptor);

    // The server releases the device: detach line, port free, threads gone.
    server.unbind(kConnection, 10);
    ASSERT_TRUE(kernel->waitForDetach(0));
    EXPECT_EQ(kernel->detachLines(), std::vector<std::string>{"0"});
    EXPECT_EQ(kernel->portStatus(0), 4);
    ASSERT_TRUE(testbus::pumpUntil([&] { return driver->liveDeviceCount() == 0; }));
    EXPECT_EQ(driver->boundPort(kConnection, 10), 0);
    testbus::pump();
    EXPECT_EQ(events.count(EventId::PerformStopUsingDevice), 0u);

    // Attached again, the device keeps its local id.
    auto again = attach(10);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->devid, 4u);
}

TEST_F(DriverFixture, LocalAnswersAndControlDetails) {
    auto dev = attach(10);
    ASSERT_TRUE(dev);
    const std::size_t before = server.received().size();

    // SET_ADDRESS is answered by the driver, never sent.
    usbip::Setup address;
    address.bRequest = usbip::REQ_SET_ADDRESS;
    address.wValue = 5;
    auto r = dev->control(address);
    ASSERT_TRUE(r) << dev->error();
    EXPECT_EQ(r->header.status(), 0);
    EXPECT_EQ(r->header.actualLength(), 0u);

    // A USB 3 function suspend is answered locally with success and no data.
    usbip::Setup suspend;
    suspend.bmRequestType = 0x01;
    suspend.bRequest = usbip::REQ_SET_FEATURE;
    suspend.wIndex = 0x0100;
    r = dev->control(suspend);
    ASSERT_TRUE(r) << dev->error();
    EXPECT_EQ(r->header.status(), 0);
    EXPECT_EQ(server.received().size(), before);

    // The same request with wIndex 0 goes to the device, which stalls it.
    suspend.wIndex = 0;
    r = dev->control(suspend);
    ASSERT_TRUE(r) << dev->error();
    EXPECT_EQ(r->header.status(), -32);
    EXPECT_TRUE(r->data.empty());

    // CLEAR_FEATURE(ENDPOINT_HALT) becomes ClearHalt with the endpoint.
    usbip::Setup clear;
    clear.bmRequestType = 0x02;
    clear.bRequest = usbip::REQ_CLEAR_FEATURE;
    clear.wIndex = 0x81;
    r = dev->control(clear);
    ASSERT_TRUE(r) << dev->error();
    EXPECT_EQ(r->header.status(), 0);
    auto halts = receivedOfType(26);
    ASSERT_EQ(halts.size(), 1u);
    EXPECT_EQ(get32(halts[0].bytes, 33), 0x81u);
    EXPECT_EQ(get32(halts[0].bytes, 29), 4u);

    // An endpoint the stored descriptors do not name is refused at once
    // rather than left for the kernel to wait on; after SET_CONFIGURATION(2)
    // the second configuration's bulk endpoint is known.
    auto unknown = bulk(*dev, 0x85, 64);
    ASSERT_TRUE(unknown) << dev->error();
    EXPECT_EQ(unknown->header.status(), -32);
    ASSERT_TRUE(dev->control(setConfiguration(2)));
    const uint32_t seq = dev->submit(bulkRequest(0x85, 64));
    ASSERT_TRUE(server.waitFor([&](auto& m) { return m.type == 18 && m.requestId == seq; }));
    auto second = receivedOfType(18).back();
    EXPECT_EQ(get32(second.bytes, 33), 0x85u);
    EXPECT_EQ(get32(second.bytes, 38), usbip::PIPE_BULK);
}

TEST_F(DriverFixture, TwoDevicesRunAtOnce) {
    auto a = attach(10);
    auto b = attach(11);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->port, 0);
    EXPECT_EQ(b->port, 1);
    EXPECT_EQ(a->devid, 4u);
    EXPECT_EQ(b->devid, 5u);

    // Both kernels number their requests from 1: answers must still reach the
    // device they belong to.
    expectBothLoop(*a, *b, 50, 300);
}

TEST_F(DriverFixture, SlowDeviceDoesNotStallTheOthers) {
    auto slow = attach(10);
    auto fast = attach(11);
    ASSERT_TRUE(slow && fast);
    // The slow kernel side asks for far more IN data than a socket buffers and
    // never reads the replies.
    constexpr uint32_t kChunk = 65536;
    constexpr int kRequests = 4 * kDeviceSocketSendBuffer / int(kChunk) + 8;
    for (int i = 0; i < kRequests; ++i) slow->submit(bulkRequest(0x81, kChunk));
    ASSERT_TRUE(server.waitForParked(kRequests));
    server.releaseParked(pattern(kChunk, 9));
    // The other device's traffic goes on.
    EnumerationResult e = enumerateDevice(*fast);
    EXPECT_TRUE(e.ok) << e.failure;
    const auto data = pattern(2000, 5);
    ASSERT_TRUE(bulk(*fast, 0x02, 2000, data));
    auto back = bulk(*fast, 0x81, 2000);
    ASSERT_TRUE(back) << fast->error();
    EXPECT_EQ(back->data, data);
    // stop() ends the blocked writer too (TearDown fails if it does not return).
}

// Whether this process can give a socket a send buffer above the system's
// limit, as the driver does for its device sockets where it may.
static bool sendBufferCanBeForced() {
    OwnedFd a, b;
    if (!OwnedFd::makeSocketPair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, a, b)) return false;
    int size = kDeviceSocketSendBuffer;
    return ::setsockopt(a.get(), SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) == 0;
}

// Bulk replies the kernel has not read yet pile up in the device socket,
// many of them, before a write has to wait: the thread that has a reply
// writes it whole and the link's writer thread seldom has to finish one.
TEST_F(DriverFixture, ADeviceSocketHoldsManyBulkRepliesUnread) {
    if (!sendBufferCanBeForced()) GTEST_SKIP() << "needs CAP_NET_ADMIN to size a socket above net.core.wmem_max";
    auto d = attach(10);
    ASSERT_TRUE(d);
    constexpr uint32_t kChunk = 65536;
    constexpr int kReplies = 24;  // 1.5 MiB: about eight times what the kernel's default holds
    for (int i = 0; i < kReplies; ++i) d->submit(bulkRequest(0x81, kChunk));
    ASSERT_TRUE(server.waitForParked(kReplies));
    const auto data = pattern(kChunk, 21);
    server.releaseParked(data);
    const std::size_t all = kReplies * (usbip::HEADER_SIZE + kChunk);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (d->unreadBytes() < all && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // nothing to wait on: the socket fills silently
    EXPECT_EQ(d->unreadBytes(), all);
    for (int i = 0; i < kReplies; ++i) {
        auto r = d->readReply();
        ASSERT_TRUE(r) << i << ": " << d->error();
        EXPECT_EQ(r->data, data) << i;
    }
}

TEST_F(DriverFixture, FreePortFollowsSpeedAndStatusFiles) {
    FakeKernel::Options two;
    two.statusFiles = 2;
    startDriver(two, "5.10.0");
    for (int p = 0; p < 15; ++p) kernel->occupyPort(p);

    auto high = attach(10, kConnection, 2);
    ASSERT_TRUE(high);
    EXPECT_EQ(high->port, 30);  // the first free "hs" line, in status.1
    auto super = attach(11, kConnection, 3);
    ASSERT_TRUE(super);
    EXPECT_EQ(super->port, 15);
    EXPECT_EQ(super->speed, vhci::SPEED_SUPER);
    auto odd = attach(12, kConnection, 4);  // unknown speeds are taken as super speed
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->speed, vhci::SPEED_SUPER);
    EXPECT_EQ(odd->port, 16);

    // No free port left for high speed: the device is released on the server.
    for (int p = 31; p < 45; ++p) kernel->occupyPort(p);
    testbus::LogCapture log;
    server.addDevice(kConnection, 13);
    server.bind(kConnection, 13);
    ASSERT_TRUE(testbus::pumpUntil([&] { return events.count(EventId::PerformStopUsingDevice) == 1; }));
    EXPECT_EQ(events.stops[0].address, 13u);
    EXPECT_EQ(events.stops[0].connectionId, kConnection);
    EXPECT_TRUE(log.contains("There are no more free vhci_hcd ports, this device cant be attached!"));
    EXPECT_EQ(driver->boundPort(kConnection, 13), 0);
}

// The refusal of a USB 3.0 device reaches the user in the user's language.
TEST_F(DriverFixture, TheUsb3RefusalIsInTheUsersLanguage) {
    LanguageScope german("DE-DE");
    FakeKernel::Options old;
    old.oldLayout = true;
    startDriver(old, "4.12.14");
    server.addDevice(kConnection, 20, 3, "Fast Disk");
    server.bind(kConnection, 20);
    ASSERT_TRUE(testbus::pumpUntil([&] { return events.count(EventId::DisplaySingleMessageBox) == 1; }));
    EXPECT_EQ(events.boxes[0].message,
              wxString::Format(lookupTranslation("USB3_DEVICE_NEEDS_USB2_PORT", "DE-DE"), "Fast Disk"));
}

// Each reason the driver gives for a device the server bound and it could not
// attach travels as a text of the language table, so the window shows it in
// the user's language and the control channel in English; every language
// has a text of its own for it.
TEST_F(DriverFixture, EveryReasonForADeviceNotAttachedIsATextOfEachLanguage) {
    struct Case {
        const char* name;
        uint32_t address;
        std::function<void()> arrange;
        const char* key;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {"the kernel refuses the attach", 30, [&] { kernel->beforeNextAttach([] { return EBUSY; }); },
         "USE_FAILED_PORT_REFUSED", "the virtual host controller refused it on port 0 (error 16)",
         "der virtuelle Host-Controller hat es an Port 0 abgelehnt (Fehler 16)"},
        {"no local id left",
         31,
         [&] {
             // Another server's devices hold every id.
             for (uint32_t a = 1000; driver->compressAddress(a, 9) != 0; ++a) {
             }
         },
         "USE_FAILED_TOO_MANY_DEVICES", "too many devices of this client at once",
         "zu viele Geräte dieses Clients gleichzeitig"},
        {"no free port", 32, [&] { for (int p = 0; p < kernel->portCount(); ++p) kernel->occupyPort(p); },
         "USE_FAILED_NO_FREE_PORT", "no free port of the virtual host controller (vhci_hcd)",
         "kein freier Port des virtuellen Host-Controllers (vhci_hcd)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::size_t before = events.acks.size();
        server.addDevice(kConnection, c.address);
        server.bind(kConnection, c.address);
        ASSERT_TRUE(testbus::pumpUntil([&] { return events.acks.size() == before + 1; }));
        const BindAckEvent& ack = events.acks.back();
        EXPECT_EQ(ack.address, c.address);
        EXPECT_EQ(ack.result, BindAckEvent::kAttachFailed);
        EXPECT_EQ(ack.reason, c.key);
        EXPECT_EQ(ack.reasonIn("EN-US"), c.english);
        EXPECT_EQ(ack.reasonIn("DE-DE"), wxString::FromUTF8(c.german));
        EXPECT_EQ(driver->boundPort(kConnection, c.address), 0);
    }
    // The socket pair for a device cannot be refused here; its text is held
    // to the same rule.
    for (const char* key : {"USE_FAILED_PORT_REFUSED", "USE_FAILED_TOO_MANY_DEVICES", "USE_FAILED_NO_FREE_PORT",
                            "USE_FAILED_NO_SOCKET"}) {
        const wxString english = lookupTranslation(key, "EN-US");
        ASSERT_FALSE(english.empty()) << key;
        for (const LanguageInfo& language : supportedLanguages()) {
            const wxString text = lookupTranslation(key, language.code);
            EXPECT_FALSE(text.empty()) << key << " in " << language.code;
            if (wxString(language.code) != "EN-US") {
                EXPECT_NE(text, english) << key << " in " << language.code;
            }
        }
    }
}

TEST_F(DriverFixture, OldKernelsUseTheOldFilesAndRefuseUsb3) {
    FakeKernel::Options old;
    old.oldLayout = true;
    startDriver(old, "4.12.14");
    testbus::LogCapture log;
    server.addDevice(kConnection, 20, 3, "Fast Disk");
    server.bind(kConnection, 20);
    ASSERT_TRUE(testbus::pumpUntil([&] { return events.count(EventId::DisplaySingleMessageBox) == 1; }));
    EXPECT_EQ(events.count(EventId::PerformStopUsingDevice), 1u);
    EXPECT_EQ(events.boxes[0].style, 260);
    EXPECT_EQ(events.boxes[0].message, "\"Fast Disk\" is a USB 3.0 device, please plug it into a USB 2.0 hub or port "
                                       "before using.\nOR use Linux kernel 4.13 or later");
    EXPECT_TRUE(log.contains("\"Fast Disk\" is a USB 3.0 device, please plug it into a USB 2.0 hub or port, OR use "
                             "Linux kernel 4.13 or later"));
    EXPECT_TRUE(kernel->attachLines().empty());

    auto full = attach(21, kConnection, 1);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->port, 0);
    EXPECT_EQ(full->speed, vhci::SPEED_FULL);
    EXPECT_TRUE(enumerateDevice(*full).ok);
}

TEST_F(DriverFixture, IsochronousRequestsFollowTheServerVersion) {
    struct Case {
        uint8_t major, minor, revision;
        uint8_t expectedType;
    };
    const Case cases[] = {{3, 7, 9, 36}, {3, 8, 0, 77}, {4, 0, 0, 77}};
    uint16_t connection = 2;
    for (const Case& c : cases) {
        server.addConnection(connection, "ISO", c.major, c.minor, c.revision);
        auto dev = attach(30, connection);
        ASSERT_TRUE(dev);
        UsbipSubmit iso;
        iso.direction = usbip::DIR_IN;
        iso.ep = 4;
        iso.length = 300;
        iso.startFrame = 17;
        iso.isoPackets = {{0, 100, 0, 0}, {100, 100, 0, 0}, {200, 100, 0, 0}};
        dev->submit(iso);
        auto reply = dev->readReply();
        ASSERT_TRUE(reply) << dev->error();
        // The stand-in answers full, half, full packets.
        EXPECT_EQ(reply->header.actualLength(), 250u);
        ASSERT_EQ(reply->isoPackets.size(), 3u);
        EXPECT_EQ(reply->isoPackets[1].offset, 100u);
        EXPECT_EQ(reply->isoPackets[1].actualLength, 50u);
        ASSERT_EQ(reply->data.size(), 250u);
        EXPECT_EQ(reply->data[100], 16);  // packet 1 starts right after packet 0
        EXPECT_EQ(reply->data[150], 32);  // packet 2 right after packet 1's 50 bytes
        auto sent = receivedOfType(c.expectedType);
        std::erase_if(sent, [&](auto& m) { return m.connectionId != connection; });
        ASSERT_EQ(sent.size(), 1u) << int(c.expectedType);
        EXPECT_EQ(get32(sent[0].bytes, 33), 0x84u);
        EXPECT_EQ(get32(sent[0].bytes, 38), 300u);
        EXPECT_EQ(get32(sent[0].bytes, 42), 17u);
        EXPECT_EQ(get32(sent[0].bytes, 46), 3u);
        EXPECT_EQ(get32(sent[0].bytes, 50 + 12), 100u);
        EXPECT_EQ(get32(sent[0].bytes, 29), 17u + 36u);
        server.closeConnection(connection);
        ASSERT_TRUE(testbus::pumpUntil([&] { return kernel->portStatus(dev->port) == 4; }));
        ++connection;
    }
}

// An isochronous IN request of three packets of 100 bytes on endpoint 4.
UsbipSubmit threePacketIsoRequest() {
    UsbipSubmit iso;
    iso.direction = usbip::DIR_IN;
    iso.ep = 4;
    iso.length = 300;
    iso.isoPackets = {{0, 100, 0, 0}, {100, 100, 0, 0}, {200, 100, 0, 0}};
    return iso;
}

TEST_F(DriverFixture, IsochronousAnswersArePackedForTheKernel) {
    auto dev = attachWithAnswersHeld(10);
    ASSERT_TRUE(dev);
    auto submitIso = [&] {
        const uint32_t seq = dev->submit(threePacketIsoRequest());
        // Answered only once the server has the request, as a server would.
        EXPECT_TRUE(server.waitFor([&](auto& m) { return m.type == 77 && m.requestId == seq; }));
        return seq;
    };
    // The answer to craft: three packets of 100 with actual lengths 0, 100 and 50.
    auto answer = [&](uint32_t seq, int32_t status) {
        Message a = makeMessage(MsgType::IsoTransferAck, 12 + 36 + 300, 10);
        a.header().requestId = seq;
        put32(a.data() + 33, static_cast<uint32_t>(status));
        put32(a.data() + 37, 1);
        put32(a.data() + 41, 99);
        const uint32_t actual[3] = {0, 100, 50};
        for (uint32_t i = 0; i < 3; ++i) {
            put32(a.data() + 45 + 12 * i, 100);
            put32(a.data() + 49 + 12 * i, actual[i]);
        }
        for (uint32_t k = 0; k < 300; ++k) a.data()[81 + k] = uint8_t(k);
        server.sendToDriver(std::move(a), kConnection);
    };

    answer(submitIso(), 150);
    auto r = dev->readReply();
    ASSERT_TRUE(r) << dev->error();
    EXPECT_EQ(r->header.status(), 0);
    EXPECT_EQ(r->header.actualLength(), 150u);
    EXPECT_EQ(r->header.startFrame, 99u);
    EXPECT_EQ(r->header.errorCount(), 1);
    ASSERT_EQ(r->data.size(), 150u);
    for (uint32_t k = 0; k < 100; ++k) ASSERT_EQ(r->data[k], uint8_t(100 + k));
    for (uint32_t k = 0; k < 50; ++k) ASSERT_EQ(r->data[100 + k], uint8_t(200 + k));
    ASSERT_EQ(r->isoPackets.size(), 3u);
    EXPECT_EQ(r->isoPackets[2].offset, 200u);
    EXPECT_EQ(r->isoPackets[2].length, 100u);
    EXPECT_EQ(r->isoPackets[2].actualLength, 50u);

    answer(submitIso(), -71);
    r = dev->readReply();
    ASSERT_TRUE(r) << dev->error();
    EXPECT_EQ(r->header.status(), -71);
    EXPECT_EQ(r->header.actualLength(), 0u);
    EXPECT_TRUE(r->data.empty());
    ASSERT_EQ(r->isoPackets.size(), 3u);
    EXPECT_EQ(r->isoPackets[1].actualLength, 0u);

    // An answer whose packets claim more data than it carries is a failed request.
    const uint32_t seq = submitIso();
    Message shortAnswer = makeMessage(MsgType::IsoTransferAck, 12 + 36 + 10, 10);
    shortAnswer.header().requestId = seq;
    put32(shortAnswer.data() + 33, 100);
    for (uint32_t i = 0; i < 3; ++i) {
        put32(shortAnswer.data() + 45 + 12 * i, 100);
        put32(shortAnswer.data() + 49 + 12 * i, 100);
    }
    server.sendToDriver(std::move(shortAnswer), kConnection);
    r = dev->readReply();
    ASSERT_TRUE(r) << dev->error();
    EXPECT_EQ(r->header.status(), -71);
    EXPECT_TRUE(r->data.empty());
}

TEST_F(DriverFixture, AnAnswerOfTheWrongKindFailsItsRequestInTheRequestsOwnShape) {
    auto dev = attachWithAnswersHeld(10);
    ASSERT_TRUE(dev);

    // Each answer is well formed, only not what the request asked for.
    auto answerWith = [&](uint32_t seq, MsgType type, uint32_t payload) {
        Message a = makeMessage(type, payload, 10);
        a.header().requestId = seq;
        server.sendToDriver(std::move(a), kConnection);
    };
    auto submitted = [&](const UsbipSubmit& request) {
        const uint32_t seq = dev->submit(request);
        EXPECT_TRUE(server.waitFor([&](auto& m) { return m.requestId == seq; }));
        return seq;
    };
    const UsbipSubmit iso = threePacketIsoRequest();
    struct Case {
        MsgType type;
        uint32_t payload;
    } wrongForIso[] = {{MsgType::CtrlTransferAck, 16}, {MsgType::BulkIntTransferAck, 4}, {MsgType::ClearHaltAck, 4}};
    for (const Case& c : wrongForIso) {
        SCOPED_TRACE(int(c.type));
        answerWith(submitted(iso), c.type, c.payload);
        auto r = dev->readReply();
        ASSERT_TRUE(r) << dev->error();
        EXPECT_EQ(r->header.status(), -71);
        EXPECT_EQ(r->header.actualLength(), 0u);
        ASSERT_EQ(r->isoPackets.size(), 3u);
        EXPECT_EQ(r->isoPackets[2].offset, 200u);
        EXPECT_EQ(r->isoPackets[2].actualLength, 0u);
        EXPECT_EQ(r->isoPackets[2].status, -71);
    }

    // And the other way round: a bulk request answered as an isochronous one.
    answerWith(submitted(bulkRequest(0x81, 64)), MsgType::IsoTransferAck, 12);
    auto r = dev->readReply();
    ASSERT_TRUE(r) << dev->error();
    EXPECT_EQ(r->header.status(), -71);
    EXPECT_TRUE(r->isoPackets.empty());
}

TEST_F(DriverFixture, ARequestOfAnotherKindThanItsEndpointFailsWithItsPackets) {
    auto dev = attach(10);
    ASSERT_TRUE(dev);
    auto isoFor = [](uint32_t ep, usbip::Setup setup = {}) {
        UsbipSubmit iso = threePacketIsoRequest();
        iso.ep = ep;
        iso.setup = usbip::encodeSetup(setup);
        return iso;
    };
    const struct {
        const char* what;
        UsbipSubmit request;
    } cases[] = {
        {"isochronous packets for the interrupt endpoint 0x83", isoFor(3)},
        // The control endpoint takes no packets, whatever its setup says.
        {"isochronous packets for the control endpoint", isoFor(0, {0x80, usbip::REQ_GET_DESCRIPTOR, 0x0100, 0, 18})},
        {"isochronous packets with a SET_ADDRESS", isoFor(0, {0x00, usbip::REQ_SET_ADDRESS, 5, 0, 0})},
        {"isochronous packets with a CLEAR_FEATURE(HALT)", isoFor(0, {0x02, usbip::REQ_CLEAR_FEATURE, 0, 0x81, 0})},
        {"a plain request for the isochronous endpoint 0x84", bulkRequest(0x84, 16)},
    };
    std::vector<uint32_t> refused;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        refused.push_back(dev->submit(c.request));
        auto r = dev->readReply();
        ASSERT_TRUE(r) << dev->error();
        EXPECT_EQ(r->header.seqnum, refused.back());
        EXPECT_EQ(r->header.status(), -22);
        EXPECT_EQ(r->header.actualLength(), 0u);
        EXPECT_TRUE(r->data.empty());
        ASSERT_EQ(r->isoPackets.size(), c.request.isoPackets.size());
        for (const auto& packet : r->isoPackets) {
            EXPECT_EQ(packet.status, -22);
            EXPECT_EQ(packet.actualLength, 0u);
        }
        if (!r->isoPackets.empty()) {
            EXPECT_EQ(r->isoPackets[2].offset, 200u);
            EXPECT_EQ(r->isoPackets[2].length, 100u);
        }
    }

    // None went to the server, and the device goes on.
    std::vector<uint8_t> payload(32, 0x5a);
    ASSERT_TRUE(bulk(*dev, 0x02, 32, payload));
    auto back = bulk(*dev, 0x81, 32);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, payload);
    for (const auto& m : server.received())
        EXPECT_EQ(std::count(refused.begin(), refused.end(), m.requestId), 0) << int(m.type);
}

TEST_F(DriverFixture, ServerClosesMidTransfer) {
    auto a = attach(10);
    auto b = attach(11);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(enumerateDevice(*a).ok);
    a->submit(bulkRequest(0x81, 512));  // waits on the device
    ASSERT_TRUE(server.waitForParked(1));

    server.closeConnection(kConnection);
    ASSERT_TRUE(testbus::pumpUntil([&] { return events.count(EventId::ConnectionChanged) == 1; }));
    // Both devices are detached, and the driver posts nothing of its own.
    ASSERT_TRUE(kernel->waitForDetach(0));
    ASSERT_TRUE(kernel->waitForDetach(1));
    ASSERT_TRUE(testbus::pumpUntil([&] { return driver->liveDeviceCount() == 0; }));
    EXPECT_EQ(driver->boundPort(kConnection, 10), 0);
    EXPECT_EQ(events.count(EventId::PerformStopUsingDevice), 0u);

    // The connection's local ids are free again.
    server.addConnection(2, "SERVER-2");
    auto c = attach(40, 2);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->devid, 4u);
}

TEST_F(DriverFixture, KernelSideClosesFirst) {
    auto dev = attach(10);
    auto other = attach(11);
    ASSERT_TRUE(dev && other);
    dev->submit(bulkRequest(0x81, 512));
    ASSERT_TRUE(server.waitForParked(1));

    dev->close();
    // The device is released on the server and its port entry goes.
    ASSERT_TRUE(testbus::pumpUntil([&] { return events.count(EventId::PerformStopUsingDevice) == 1; }));
    EXPECT_EQ(events.stops[0].address, 10u);
    EXPECT_EQ(driver->boundPort(kConnection, 10), 0);
    EXPECT_EQ(driver->attachedDeviceCount(), 1u);
    ASSERT_TRUE(testbus::pumpUntil([&] { return driver->liveDeviceCount() == 1; }));

    // A late answer for the gone device and the server's UnbindAck change nothing.
    server.releaseParked(pattern(512, 1));
    server.unbind(kConnection, 10);
    ASSERT_TRUE(bulk(*other, 0x02, 4, {1, 2, 3, 4}));
    EXPECT_TRUE(kernel->detachLines().empty());
    EnumerationResult e = enumerateDevice(*other);
    EXPECT_TRUE(e.ok) << e.failure;
}

// The server binds an attached device again (it answered two requests, or
// one twice): the driver keeps the attachment it has, on its port, and the
// release that follows detaches it, leaving no port in use. Attached twice,
// the release would detach one and leave the other attached to a device the
// server has let go.
TEST_F(DriverFixture, ASecondBindOfAnAttachedDeviceAttachesNothing) {
    auto dev = attach(10);
    ASSERT_TRUE(dev);
    const uint16_t port = driver->boundPort(kConnection, 10);
    ASSERT_NE(port, 0);
    server.bind(kConnection, 10);
    // The driver acts on the server's messages in order: once the next
    // device is attached, the second bind has been acted on.
    auto other = attach(11);
    ASSERT_TRUE(other);
    EXPECT_EQ(kernel->attachLines().size(), 2u) << "device 10 was attached twice";
    EXPECT_EQ(kernel->portsInUse(), 2);
    EXPECT_EQ(driver->boundPort(kConnection, 10), port);
    EXPECT_EQ(driver->attachedDeviceCount(), 2u);
    EnumerationResult e = enumerateDevice(*dev);
    EXPECT_TRUE(e.ok) << e.failure;

    server.unbind(kConnection, 10);
    ASSERT_TRUE(kernel->waitForDetach(port - 1));
    ASSERT_TRUE(testbus::pumpUntil([&] { return driver->liveDeviceCount() == 1; }));
    EXPECT_EQ(kernel->portsInUse(), 1) << "a port stays attached to the device the server let go";
    EXPECT_EQ(driver->boundPort(kConnection, 10), 0);
    e = enumerateDevice(*other);
    EXPECT_TRUE(e.ok) << e.failure;
}

TEST_F(DriverFixture, OverlongAndUnknownAnswersNeverReachTheKernel) {
    auto dev = attach(10);
    ASSERT_TRUE(dev);
    StandInServer::Faults faults;
    faults.extraInBytes = 100;
    server.setFaults(kConnection, faults);

    // Over-long IN answers are cut to the kernel's buffer (the fake kernel
    // drops the device on a longer one, as the real one does).
    auto d = dev->control(getDescriptorSetup(1, 0, 18));
    ASSERT_TRUE(d) << dev->error();
    EXPECT_EQ(d->data, FakeUsbDevice().deviceDescriptor);
    const auto data = pattern(600, 2);
    ASSERT_TRUE(bulk(*dev, 0x02, 600, data));
    auto in = bulk(*dev, 0x81, 512);
    ASSERT_TRUE(in) << dev->error();
    EXPECT_EQ(in->header.actualLength(), 512u);
    EXPECT_EQ(in->data, std::vector<uint8_t>(data.begin(), data.begin() + 512));

    // Answers with a request id nobody asked for are dropped; the request stays
    // pending and can still be cancelled.
    faults = {};
    faults.wrongRequestId = true;
    server.setFaults(kConnection, faults);
    const uint32_t seq = dev->submit(bulkRequest(0x81, 512));
    ASSERT_TRUE(server.waitFor([&](auto& r) { return r.type == 18 && r.requestId == seq; }));
    dev->unlink(seq);
    auto r = dev->readReply();
    ASSERT_TRUE(r) << dev->error();
    EXPECT_EQ(r->header.command, usbip::RET_UNLINK);
    EXPECT_EQ(r->header.status(), -104);
}

TEST_F(DriverFixture, DetachOfAFreePort) {
    auto dev = attach(10);
    ASSERT_TRUE(dev);
    dev->submit(bulkRequest(0x81, 512));
    ASSERT_TRUE(server.waitForParked(1));
    kernel->forgetPort(0);
    testbus::LogCapture log;
    server.unbind(kConnection, 10);
    // The refused detach is logged, and closing the driver's end still lets
    // the device go.
    ASSERT_TRUE(dev->waitForEndOfStream());
    ASSERT_TRUE(testbus::pumpUntil([&] { return driver->liveDeviceCount() == 0; }));
    testbus::pump();
    EXPECT_TRUE(log.contains("Write error 22 when detaching device from virtual host controller"));
    EXPECT_TRUE(log.contains("Failed to detach device from vhci_hcd"));
    EXPECT_EQ(driver->boundPort(kConnection, 10), 0);
}

TEST_F(DriverFixture, StopReleasesEverythingEvenWithAStuckKernel) {
    auto a = attach(10);
    auto b = attach(11);
    ASSERT_TRUE(a && b);
    a->submit(bulkRequest(0x81, 512));
    kernel->forgetPort(1);  // b's detach will be refused and its socket stays open
    stopDriver();
    EXPECT_EQ(kernel->detachLines(), (std::vector<std::string>{"0", "1"}));
    EXPECT_TRUE(b->waitForEndOfStream());
}

TEST_F(DriverFixture, KernelProtocolFaultsEndOnlyThatDevice) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>(uint32_t devid)> bytes;
    };
    auto header = [](uint32_t command, uint32_t length, uint32_t packets, uint32_t direction) {
        usbip::Header h;
        h.command = command;
        h.seqnum = 1;
        h.devid = 4;
        h.direction = direction;
        h.ep = 1;
        h.word24 = length;
        h.numberOfPackets = packets;
        std::vector<uint8_t> b(usbip::HEADER_SIZE);
        usbip::encodeHeader(h, b.data());
        return b;
    };
    const Case cases[] = {
        {"unknown command", [&](uint32_t) { return header(7, 0, 0, 0); }},
        {"absurd length", [&](uint32_t) { return header(1, 0x7fffffff, 0, 0); }},
        {"absurd packet count", [&](uint32_t) { return header(1, 16, 100000, 1); }},
        {"bad direction", [&](uint32_t) { return header(1, 0, 0, 9); }},
        {"truncated OUT data", [&](uint32_t) {
             auto b = header(1, 4096, 0, 0);
             b.resize(b.size() + 100);
             return b;
         }},
    };
    uint32_t address = 50;
    auto healthy = attach(10);
    ASSERT_TRUE(healthy);
    for (const Case& c : cases) {
        auto dev = attach(address);
        ASSERT_TRUE(dev) << c.name;
        const std::size_t stops = events.count(EventId::PerformStopUsingDevice);
        ASSERT_TRUE(dev->sendRaw(c.bytes(dev->devid))) << c.name;
        if (std::string(c.name) == "truncated OUT data") dev->close();
        ASSERT_TRUE(testbus::pumpUntil([&] { return events.count(EventId::PerformStopUsingDevice) == stops + 1; }))
            << c.name;
        EXPECT_EQ(events.stops.back().address, address) << c.name;
        ++address;
    }
    EXPECT_TRUE(enumerateDevice(*healthy).ok);
}

TEST_F(DriverFixture, ShortBindAcksAreReadOnlyAsFarAsTheyReach) {
    testbus::LogCapture log;
    server.addDevice(kConnection, 60);
    Message tiny = makeMessage(MsgType::BindAck, 4, 60);
    put32(tiny.data() + 33, 1);
    server.sendToDriver(std::move(tiny), kConnection);
    ASSERT_TRUE(testbus::pumpUntil([&] { return events.count(EventId::PerformStopUsingDevice) == 1; }));
    EXPECT_TRUE(log.contains("BindAck for device 60 is too short to attach it"));

    // Descriptors cut short and no name: attached with what is there.
    FakeUsbDevice d;
    const auto block = d.descriptorBlock();
    Message partial = makeMessage(MsgType::BindAck, 5 + uint32_t(block.size()), 60);
    put32(partial.data() + 33, 1);
    partial.data()[37] = 2;
    std::memcpy(partial.data() + 38, block.data(), block.size());
    server.sendToDriver(std::move(partial), kConnection);
    auto dev = kernel->waitForAttach();
    ASSERT_TRUE(dev);
    EXPECT_TRUE(enumerateDevice(*dev).ok);
    const auto data = pattern(64, 4);
    ASSERT_TRUE(bulk(*dev, 0x02, 64, data));
    auto back = bulk(*dev, 0x81, 64);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, data);
}

// Runs `attempt` in a child process as the unprivileged user "nobody"; its
// result (0 or an errno value) comes back as the exit status.
int asAnotherUser(const std::function<int()>& attempt) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
        ::_exit(attempt());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

TEST_F(DriverFixture, OnlyOneDriverRunsAndNoOtherUserCanTakeItsLock) {
    // A second driver on the machine fails at its start, saying why.
    LinuxClientDriver::Options opts;
    opts.kernel.files = kernel;
    opts.kernelRelease = "6.1.0";
    opts.lockPath = lockPath;
    StandInServer otherServer;
    {
        testbus::LogCapture log;
        LinuxClientDriver second(otherServer, opts);
        EXPECT_FALSE(second.start());
        EXPECT_TRUE(log.contains("Another Orvane Client driver is already running on this machine (" + lockPath +
                                 " is locked)"));
    }
    struct stat st {};
    ASSERT_EQ(::stat(lockPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
    // In a folder open to all for reading, as /run is, another user can
    // neither open the lock to hold it nor create a lock before the driver.
    TempDir runLike("orv-run");
    ASSERT_EQ(::chmod(runLike.path.c_str(), 0755), 0);
    const std::string early = runLike.file("driver.lock");
    auto takeLock = [](const std::string& path) {
        return [path]() -> int {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return errno;
            return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        };
    };
    EXPECT_EQ(asAnotherUser(takeLock(early)), EACCES);
    opts.lockPath = early;
    {
        LinuxClientDriver owner(otherServer, opts);
        ASSERT_TRUE(owner.start());
        EXPECT_EQ(asAnotherUser(takeLock(early)), EACCES);
        owner.stop();
    }

    // A lock path that is a link is never followed.
    const std::string linked = runLike.file("linked.lock");
    ASSERT_EQ(::symlink(runLike.file("elsewhere").c_str(), linked.c_str()), 0);
    opts.lockPath = linked;
    testbus::LogCapture log;
    LinuxClientDriver refused(otherServer, opts);
    EXPECT_FALSE(refused.start());
    EXPECT_TRUE(log.contains("Cannot open the driver lock " + linked));
    EXPECT_FALSE(std::filesystem::exists(runLike.file("elsewhere")));
}

TEST_F(DriverFixture, NewLocalDevicesAreMappedToTheirRemoteDevice) {
    auto dev = attach(10);
    ASSERT_TRUE(dev);
    bus::post<EventId::OsSerialDeviceAdded>(OSDeviceAddedPayload("/dev/ttyACM0", 1));
    bus::post<EventId::OsVideoDeviceAdded>(OSDeviceAddedPayload("/dev/video0", 7));  // no device there
    ASSERT_TRUE(testbus::pumpUntil([&] { return events.bound.size() == 1; }));
    const OsDeviceBoundEventPayload& b = events.bound[0];
    EXPECT_EQ(events.count(EventId::OsSerialDeviceBound), 1u);
    EXPECT_EQ(b.connectionId, kConnection);
    EXPECT_EQ(b.address, 10u);
    EXPECT_EQ(b.idVendor, 0x1209);
    EXPECT_EQ(b.deviceSerial, "LB-0001");
    EXPECT_EQ(b.osDevicePath, "/dev/ttyACM0");
    EXPECT_EQ(b.serverSerial, "SERVER-1");
    EXPECT_EQ(b.parentHubAddress, 7u);
    EXPECT_EQ(b.parentHubPort, 3);
    EXPECT_EQ(b.parentHubContainerIDPrefix, 2);

    // Without a server serial (the connection has gone) nothing is posted.
    server.closeConnection(kConnection);
    bus::post<EventId::OsAudioDeviceAdded>(OSDeviceAddedPayload("card1", 1));
    ASSERT_TRUE(testbus::pumpUntil([&] { return events.count(EventId::ConnectionChanged) == 1; }));
    testbus::pump();
    EXPECT_EQ(events.bound.size(), 1u);
}

TEST_F(DriverFixture, DriverShutdownStopsAndPassesTheChainOn) {
    auto dev = attach(10);
    ASSERT_TRUE(dev);
    bus::post(EventId::DriverShutdown);
    ASSERT_TRUE(testbus::pumpUntil([&] { return events.count(EventId::ConnectionsShutdown) == 1; }));
    EXPECT_TRUE(kernel->waitForDetach(0));
    EXPECT_EQ(driver->liveDeviceCount(), 0u);
}

}  // namespace
