// Connection against the simulated server: states, hellos, pings and
// latency, the ping time-out, lost links and the orderly close.

#include <gtest/gtest.h>
#include <malloc.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "BusHarness.h"
#include "Connection.h"
#include "ConnectionFixtures.h"
#include "FakeApplication.h"
#include "Loopback.h"
#include "MessageLayouts.h"
#include "ProtocolHandler.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "Settings.h"
#include "TestSeed.h"

namespace {

using namespace std::chrono_literals;
using sim::SimulatedServer;

constexpr uint8_t kClientHello = 0, kServerHello = 1, kClientReady = 9, kPing = 10, kPong = 11,
                  kClientTimeRequest = 12, kClientTimeReply = 15, kBulkIntTransfer = 18, kServerNotice = 24,
                  kSetDebugLevel = 46;

// The process's resident memory in bytes. Read without allocating, so that
// measuring often does not itself fill a sanitizer's quarantine.
size_t residentBytes() {
    char text[128] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    unsigned long long pages = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &pages, &resident) != 2) return 0;
    return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// What a stalled link may cost at most: the send queue's 16 MiB, the frame
// being written and the message blocks kept for reuse. ThreadSanitizer's
// shadow memory grows with the data the program touches (several times it).
#if defined(__SANITIZE_THREAD__)
constexpr size_t kStalledLinkBound = size_t{320} << 20;
#else
constexpr size_t kStalledLinkBound = size_t{64} << 20;
#endif

const char* const kLongPingTimeout = "600";

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testbus::pump();
        // Pings every second, for the latency samples; a time-out far beyond
        // any wait here, as a loaded machine's threads can stall for seconds.
        // The cases about the time-out set a short one for the link they end.
        app.values[settings::PingInterval.key] = "1";
        app.values[settings::PingTimeout.key] = kLongPingTimeout;
        app.values[settings::ClientId.key] = "Test Client";
    }
    void TearDown() override {
        connections.clear();
        testbus::pump();
    }

    Connection* open(uint16_t id, uint16_t port, const wxString& found = "found") {
        connections.push_back(std::make_unique<Connection>(
            id, found, std::make_unique<TCPTransport>(OwnedFd(), &app, "127.0.0.1", port, false), &app, nullptr));
        connections.back()->start();
        return connections.back().get();
    }
    void close(long id) { bus::postExtraLong(EventId::CloseConnection, id); }

    FakeApplication app;
    conntest::EventRecorder recorder{{EventId::ConnectionChanged, EventId::LatencyMeasured, EventId::CloseConnection}};
    std::vector<std::unique_ptr<Connection>> connections;
};

TEST_F(ConnectionTest, HelloBringsTheConnectionToStateThreeWithTheServersData) {
    // No Ping of the ping thread within the test: the one that comes is the
    // one the connect sends at once.
    app.values[settings::PingInterval.key] = "600";
    SimulatedServer server;
    ASSERT_TRUE(server.start());
    Connection* c = open(3, server.port(), "announced text");
    ASSERT_TRUE(recorder.waitForState(3, 3));
    ASSERT_TRUE(server.waitForMessage(kClientReady));

    EXPECT_EQ(recorder.states(3), (std::vector<int>{4, 1, 3}));
    const ConnectionEvent e = *recorder.last(3);
    EXPECT_EQ(e.serverName, "Simulated Server");
    EXPECT_EQ(e.serverSerial, "SIM-0001");  // the hello's serial replaces the found text
    EXPECT_EQ(e.hostname, "simhost");
    EXPECT_EQ(e.interfaceName, "lo");
    EXPECT_EQ(e.host, "127.0.0.1");
    EXPECT_EQ(e.port, server.port());
    EXPECT_EQ(std::vector<int>({e.serverMajor, e.serverMinor, e.serverRevision}), std::vector<int>({4, 9, 0}));
    EXPECT_EQ(e.uuid, server.session(0)->uuid());
    EXPECT_FALSE(e.error);
    EXPECT_FALSE(e.secure);
    EXPECT_NEAR(double(e.connectedTime), double(std::time(nullptr)), 5.0);
    EXPECT_NE(c->getProtocolHandler(), nullptr);

    // ClientHello leads; the first Ping follows it without waiting for the
    // ping interval, and ClientReady follows once the handler exists. The
    // connect thread queues that Ping after it has started the link's
    // threads, so a connect thread held there lets the server's hello and
    // ClientReady go first: the Ping is waited for, not its place after the
    // hello.
    ASSERT_TRUE(server.waitForMessage(kPing));
    auto received = server.received();
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[0].message.type(), kClientHello);
    EXPECT_EQ(server.countReceived(kPing), 1u);
    EXPECT_EQ(server.countReceived(kClientReady), 1u);
    const sim::SimMessage hello = received[0].message;
    EXPECT_EQ(hello.bytes.size(), 165u);
    EXPECT_EQ(hello.text(33, 64), "Test Client");
    EXPECT_EQ(hello.text(97, 64).find('.'), std::string::npos);
    EXPECT_EQ(hello.slice(161, 4), (std::vector<uint8_t>{6, 0, 2, 0}));

    close(3);
    ASSERT_TRUE(recorder.waitForState(3, 8));
    EXPECT_EQ(c->getProtocolHandler(), nullptr);
    EXPECT_TRUE(server.waitForSessionClosed(0));
}

TEST_F(ConnectionTest, ServerMessagesAfterTheHelloReachTheHandlerAndEarlierOnesAreDropped) {
    SimulatedServer server;
    // Something before the hello has nowhere to go yet; a notice right after
    // it must wait for the handler rather than be lost.
    server.onMessage(kClientHello, [&](sim::SimSession& s, const sim::SimMessage&) {
        s.send(sim::SimMessage::make(kServerNotice, 4));
        s.send(server.serverHello(s));
        s.send(sim::SimMessage::make(kServerNotice, 4));
    });
    ASSERT_TRUE(server.start());
    Connection* c = open(4, server.port());
    ASSERT_TRUE(recorder.waitForState(4, 3));
    ProtocolHandler* handler = c->getProtocolHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(testbus::pumpUntil([&] { return handler->messagesHandled() >= 1; }));
    // Pings and pongs stay with the connection.
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::LatencyMeasured) >= 2; }));
    EXPECT_EQ(handler->messagesHandled(), 1u);
}

TEST_F(ConnectionTest, PongsGiveLatencySamples) {
    SimulatedServer server;
    ASSERT_TRUE(server.start());
    open(5, server.port());
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::LatencyMeasured) >= 3; }));
    for (const wxThreadEvent* e : recorder.of(EventId::LatencyMeasured)) {
        auto sample = bus::payloadIf<ConnectionLatencyStatisticPayload>(*e);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->connectionId, 5);
        EXPECT_GE(sample->latency, 0.0f);
        EXPECT_LT(sample->latency, 1000.0f);
    }
    // Named once the hello has told the name.
    auto lastSample = bus::payloadIf<ConnectionLatencyStatisticPayload>(*recorder.of(EventId::LatencyMeasured).back());
    EXPECT_EQ(lastSample->connectionName, "Simulated Server");
}

TEST_F(ConnectionTest, SilentServerIsClosedAfterThePingTimeOutWhileAnAnsweringOneStays) {
    // Both under one time-out: long enough that no stall of a loaded
    // machine's threads comes near it, short enough to see it pass.
    constexpr auto kTimeOut = 5s;
    app.values[settings::PingTimeout.key] = std::to_string(kTimeOut.count());
    SimulatedServer answering;
    SimulatedServer::Options quiet;
    quiet.answerHello = false;
    quiet.answerPings = false;
    SimulatedServer silent(quiet);
    ASSERT_TRUE(answering.start() && silent.start());
    testbus::LogCapture log;
    const auto opened = std::chrono::steady_clock::now();
    open(6, answering.port());
    open(7, silent.port());

    ASSERT_TRUE(recorder.waitForState(7, 8, 60s));
    EXPECT_TRUE(log.contains("Server ping timeout, shutting down connection 7..."));
    EXPECT_EQ(recorder.states(7), (std::vector<int>{4, 1, 8}));
    // Pings keep the other one alive past the time-out and a ping beyond.
    ASSERT_TRUE(testbus::pumpUntil(
        [&] {
            return std::chrono::steady_clock::now() - opened > kTimeOut + 2s &&
                   recorder.count(EventId::LatencyMeasured) >= 4;
        },
        60s));
    EXPECT_FALSE(recorder.reached(6, 8));
    EXPECT_FALSE(log.contains("shutting down connection 6"));
}

// The hello waits for the main thread to make the protocol handler, and a
// busy main thread (a window client starting on a slow machine) may take
// longer than the ping time-out. The pongs that arrive meanwhile are the
// server talking: the link is not silent and must stay.
TEST_F(ConnectionTest, PongsThatArriveWhileTheHelloWaitsForTheMainThreadKeepTheLinkAlive) {
    constexpr int kTimeOutSec = 2;
    app.values[settings::PingTimeout.key] = std::to_string(kTimeOutSec);
    SimulatedServer server;
    ASSERT_TRUE(server.start());
    open(9, server.port());
    auto pingsAnswered = [&] {
        size_t pings = 0;
        for (const auto& r : server.received())
            if (r.message.type() == kPing) ++pings;
        return pings;
    };
    // The main thread stays away (no event is handed out) while the server
    // answers pings for well over the time-out; a link taken for silent would
    // have stopped pinging after it.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (pingsAnswered() < 3 * kTimeOutSec && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(pingsAnswered(), size_t{3 * kTimeOutSec}) << "the client stopped pinging: it took the link for silent";
    testbus::LogCapture log;
    ASSERT_TRUE(recorder.waitForState(9, 3));
    // Everything queued behind the hello is handed out before these samples.
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::LatencyMeasured) >= 3; }));
    EXPECT_EQ(recorder.count(EventId::CloseConnection), 0u);
    EXPECT_FALSE(recorder.reached(9, 8));
    EXPECT_FALSE(log.contains("Server ping timeout"));
}

TEST_F(ConnectionTest, ALinkTheServerEndsOrSpoilsClosesAtOnceNamingTheCause) {
    // Under the fixture's long ping time-out only the fault can close the
    // link within the wait.
    struct Case {
        SimulatedServer::Fault fault;
        const char* cause;  // part of the closing record
    } cases[] = {
        {SimulatedServer::Fault::UndersizeFrame, "Data stream corruption, compressedSize=0, uncompressedSize=10"},
        {SimulatedServer::Fault::OversizePrefix, "Data stream corruption, compressedSize=0, uncompressedSize=52428801"},
        {SimulatedServer::Fault::OversizeCompressedSize, "Data stream corruption, compressedSize=52428801"},
        {SimulatedServer::Fault::TruncatedPayload, "remotely disconnected in the middle of a message, which was cut short (rx)"},
        {SimulatedServer::Fault::LyingHeaderLength, "message length does not match uncompressedSize=83"},
        {SimulatedServer::Fault::MalformedLz4, "Message decompression error (500:16:"},
        {SimulatedServer::Fault::ShortLz4Block, "Message decompression error (4096:"},
        {SimulatedServer::Fault::GarbageAfterFrame, "Data stream corruption, compressedSize=4022250974"},
        {SimulatedServer::Fault::GracefulClose, "remotely disconnected gracefully (rx)"},
        // A reset ends both directions: whichever sees it first names it.
        {SimulatedServer::Fault::AbruptClose, "remotely disconnected abruptly ("},
    };
    uint16_t id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        SimulatedServer server;
        ASSERT_TRUE(server.start());
        testbus::LogCapture log;
        open(id, server.port());
        ASSERT_TRUE(recorder.waitForState(id, 3));
        server.injectFault(0, c.fault);
        EXPECT_TRUE(recorder.waitForState(id, 8, 60s));
        EXPECT_EQ(recorder.states(id), (std::vector<int>{4, 1, 3, 8}));
        // Named by the server that the hello introduced, as well as by its number.
        EXPECT_TRUE(log.contains(wxString::Format("Shutting down connection %u (Simulated Server): ", id).ToStdString()));
        EXPECT_TRUE(log.contains(c.cause));
        EXPECT_FALSE(log.contains("Server ping timeout"));
        ++id;
    }
}

TEST_F(ConnectionTest, LinksTheServerClosesLeaveNoMemoryBehind) {
    // Bytes the allocator has handed out and not had back, over all its arenas.
    auto heapInUse = [] { return static_cast<long>(mallinfo2().uordblks); };
    if (heapInUse() == 0) GTEST_SKIP() << "the allocator does not count (sanitizer build)";
    testbus::LogCapture log;
    uint16_t id = 100;
    // Each link reaches the hello, then the server ends it; its receive
    // thread logs why and ends.
    auto closedByTheServer = [&](int links) {
        SimulatedServer server;  // its sessions go with it
        ASSERT_TRUE(server.start());
        for (int i = 0; i < links; ++i, ++id) {
            open(id, server.port());
            ASSERT_TRUE(recorder.waitForState(id, 3));
            server.injectFault(static_cast<size_t>(i), SimulatedServer::Fault::GracefulClose);
            ASSERT_TRUE(recorder.waitForState(id, 8));
            connections.clear();
            recorder.clear();
        }
        testbus::pump();
        EXPECT_TRUE(log.contains("remotely disconnected gracefully (rx)"));
        log.lines.clear();
        log.lines.shrink_to_fit();
    };
    closedByTheServer(20);  // the first use of everything, before the count starts
    const long before = heapInUse();
    for (int batch = 0; batch < 5; ++batch) closedByTheServer(100);
    const long grown = heapInUse() - before;
    // Each link the server closed used to leave its receive thread's log state, about 2 kB.
    RecordProperty("bytes_per_link", static_cast<int>(grown / 500));
    EXPECT_LT(grown, 500 * 300) << grown / 500 << " bytes per link";
}

TEST_F(ConnectionTest, TimeRequestIsAnsweredWithTheClientsClock) {
    SimulatedServer server;
    ASSERT_TRUE(server.start());
    open(9, server.port());
    ASSERT_TRUE(recorder.waitForState(9, 3));
    const auto before = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_TRUE(server.send(0, sim::SimMessage::make(kClientTimeRequest)));
    auto reply = server.waitForMessage(kClientTimeReply);
    const auto after = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payloadLength(), 4u);
    EXPECT_GE(reply->u32(33), before);
    EXPECT_LE(reply->u32(33), after);
}

TEST_F(ConnectionTest, RefusedHelloClosesTheLinkWithoutEverShowingItConnected) {
    // Under the fixture's long ping time-out only the refusal can close it
    // within the wait.
    struct Case {
        uint8_t protocolVersion;
        uint32_t helloLength;  // payload bytes
        const char* logged;
    } cases[] = {
        {7, 724, "Protocol version 7 is not handled. You need to upgrade your client AND server. Please visit "},
        {8, 100 - 33, "ServerHello with a payload of 67 bytes is shorter than its"},
    };
    uint16_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        SimulatedServer::Options o;
        o.protocolVersion = c.protocolVersion;
        o.helloLength = c.helloLength;
        SimulatedServer server(o);
        ASSERT_TRUE(server.start());
        testbus::LogCapture log;
        Connection* c10 = open(id, server.port(), "found text");
        ASSERT_TRUE(recorder.waitForState(id, 8, 60s));
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_EQ(recorder.states(id), (std::vector<int>{4, 1, 8}));
        EXPECT_EQ(server.countReceived(kClientReady), 0u);
        EXPECT_EQ(c10->getProtocolHandler(), nullptr);
        // Nothing of the refused hello was taken over.
        EXPECT_EQ(recorder.last(id)->serverSerial, "found text");
        EXPECT_EQ(recorder.last(id)->serverName, "");
        EXPECT_TRUE(server.waitForSessionClosed(0));
        ++id;
    }
}

TEST_F(ConnectionTest, FailedConnectShowsTheErrorThenClosesItself) {
    testbus::LogCapture log;
    const uint16_t port = loopback::closedPort();
    open(11, port);
    ASSERT_TRUE(recorder.waitForState(11, 8));
    auto events = recorder.connectionEvents(11);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].state, ConnectionState::Connecting);
    EXPECT_FALSE(events[0].error);
    EXPECT_EQ(events[1].state, ConnectionState::Connecting);
    EXPECT_TRUE(events[1].error);
    EXPECT_EQ(events[2].state, ConnectionState::Closed);
    EXPECT_TRUE(log.contains(wxString::Format("Could not connect to 127.0.0.1:%d", port).ToStdString()));
}

TEST_F(ConnectionTest, CloseRequestedWhileTheHelloWaitsForItsHandlerEndsCleanly) {
    SimulatedServer server;
    ASSERT_TRUE(server.start());
    Connection* c = open(12, server.port());
    // Without pumping, the hello's request for a handler stays queued.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!c->isWaitingForHandler() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(c->isWaitingForHandler());

    // The close is handled before the queued CreateProtocolHandler.
    wxThreadEvent closeEvent(wxEVT_THREAD, static_cast<int>(EventId::CloseConnection));
    closeEvent.SetExtraLong(12);
    c->handleCloseConnection(closeEvent);
    ASSERT_TRUE(recorder.waitForState(12, 8));
    EXPECT_EQ(c->getProtocolHandler(), nullptr);
    // A late or repeated request makes no handler either.
    bus::postExtraLong(EventId::CreateProtocolHandler, 12);
    testbus::pump();
    EXPECT_EQ(c->getProtocolHandler(), nullptr);
}

TEST_F(ConnectionTest, CloseForAllClosesEveryConnectionOnceAndGoesOn) {
    SimulatedServer a, b;
    ASSERT_TRUE(a.start() && b.start());
    open(13, a.port());
    open(14, b.port());
    ASSERT_TRUE(recorder.waitForState(13, 3) && recorder.waitForState(14, 3));
    close(-1);
    ASSERT_TRUE(recorder.waitForState(13, 8) && recorder.waitForState(14, 8));
    // Every connection let the event go on.
    EXPECT_EQ(recorder.count(EventId::CloseConnection), 1u);

    // A second close of a closed connection changes nothing.
    close(13);
    testbus::pump();
    EXPECT_EQ(recorder.states(13), (std::vector<int>{4, 1, 3, 8}));
}

TEST_F(ConnectionTest, ConfigurationChangeAndDebugLevelReachTheRightConnection) {
    SimulatedServer server;
    ASSERT_TRUE(server.start());
    open(15, server.port());
    ASSERT_TRUE(recorder.waitForState(15, 3));

    std::array<uint8_t, 16> id{};
    id[0] = 0xAB;
    bus::post<EventId::ServerConfigChangedReceived>(
        ServerConfigChangedEvent(99, "Not mine", "X", true, true, id, 1, 1));
    bus::post<EventId::ServerConfigChangedReceived>(
        ServerConfigChangedEvent(15, "Renamed", "NEW-SERIAL", true, false, id, 4242, 7));
    testbus::pump();
    ConnectionEvent e = *recorder.last(15);
    EXPECT_EQ(e.serverName, "Renamed");
    EXPECT_EQ(e.serverSerial, "SIM-0001");  // the serial and the PIN stay those of the hello
    EXPECT_EQ(e.zelvioPin, (std::array<uint8_t, 4>{}));
    EXPECT_TRUE(e.zelvioAvailable);
    EXPECT_FALSE(e.zelvioEnabled);
    EXPECT_EQ(e.zelvioId, id);
    EXPECT_EQ(e.zelvioAuthorized, 7);

    bus::post<EventId::ServerConfigChangedReceived>(
        ServerConfigChangedEvent(15, "", "", false, false, {}, 0, 0));
    testbus::pump();
    EXPECT_EQ(recorder.last(15)->serverName, "");

    const wxString tag(wxString('t', 40));
    bus::post<EventId::SetServerDebugLevel>(SetDebugLevelPayload(1, tag));
    testbus::pump();
    auto debug = server.waitForMessage(kSetDebugLevel);
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->bytes.size(), 66u);
    EXPECT_EQ(debug->u8(33), 1);
    EXPECT_EQ(debug->text(34, 32), std::string(32, 't'));
}

// A send the link refuses (a message whose header lies about its length)
// closes the link at once with the cause, whether the main thread queued it
// or a device thread wrote it itself; nothing queued after it goes out.
TEST_F(ConnectionTest, ASendTheLinkRefusesClosesItAtOnceNamingTheCause) {
    // Under the fixture's long ping time-out only the refused send can
    // close the link within the wait.
    struct Case {
        const char* name;
        bool fromDeviceThread;
    } cases[] = {{"queued by the main thread", false}, {"written by a device thread", true}};
    uint16_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedServer server;
        ASSERT_TRUE(server.start());
        testbus::LogCapture log;
        Connection* connection = open(id, server.port());
        ASSERT_TRUE(recorder.waitForState(id, 3));
        Message lying = Message::create(kServerNotice, 10);
        lying.header().length = 999;
        Message after = Message::create(kSetDebugLevel, 33);
        if (c.fromDeviceThread) {
            std::thread device([&] {
                connection->admitSender();
                connection->sendOrQueueTxMsg(std::move(lying));
                connection->admitSender();
                connection->sendOrQueueTxMsg(std::move(after));
            });
            device.join();
        } else {
            connection->queueTxMsg(std::move(lying));
            connection->queueTxMsg(std::move(after));
        }
        EXPECT_TRUE(recorder.waitForState(id, 8, 60s));
        wxLog::FlushActive();
        EXPECT_TRUE(log.contains(wxString::Format("Shutting down connection %u (Simulated Server): Msg header length 999 "
                                                  "does not match "
                                                  "its 10 payload bytes, not sent",
                                                  id)
                                     .ToStdString()));
        EXPECT_FALSE(log.contains("Server ping timeout"));
        EXPECT_EQ(server.countReceived(kServerNotice), 0u);
        EXPECT_EQ(server.countReceived(kSetDebugLevel), 0u);
        ++id;
    }
}

// A server that stops reading while the client sends 64 KiB messages
// without pause: the client's memory stays bounded (the queue holds at most
// 16 MiB; a main-thread sender is refused, a link thread waits) and the link
// closes with a record naming the send queue. The server goes on sending
// pongs meanwhile, so only the stuck queue can end the link.
TEST_F(ConnectionTest, AServerThatStopsReadingCostsBoundedMemoryAndEndsInAClosedLink) {
    struct Case {
        const char* name;
        bool fromMainThread;
        const char* pingTimeout;  // long where only the full queue may end the link
        const char* record;
    } cases[] = {
        {"main thread, which never waits", true, "600", "the send queue is full ("},
        // Short enough to see the stall end the link, long enough that the
        // pongs keep it from looking silent on a loaded machine.
        {"link thread, which waits for room", false, "5", "the server has taken nothing from the send queue for 5 s ("},
    };
    constexpr int kMessages = 4096;  // 256 MiB, were nothing bounded
    constexpr uint32_t kPayload = 64 * 1024;
    const unsigned seed = testseed::get();
    std::printf("payload seed %u (ORV_TEST_SEED replays it)\n", seed);
    std::mt19937 random(seed);
    std::vector<uint8_t> payload(kPayload);
    for (uint8_t& b : payload) b = static_cast<uint8_t>(random());

    uint16_t id = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedServer server;
        std::mutex mutex;
        std::condition_variable wake;
        bool release = false;
        // The first bulk message stops the server's reader for good.
        server.onMessage(kBulkIntTransfer, [&](sim::SimSession&, const sim::SimMessage&) {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return release; });
        });
        ASSERT_TRUE(server.start());
        testbus::LogCapture log;
        app.values[settings::PingTimeout.key] = c.pingTimeout;
        Connection* connection = open(id, server.port());
        ASSERT_TRUE(recorder.waitForState(id, 3));
        std::thread talker([&] {
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (wake.wait_for(lock, 100ms, [&] { return release; })) return;
                }
                server.send(0, sim::SimMessage::make(kPong));
            }
        });

        const size_t baseline = residentBytes();
        size_t peak = baseline;
        auto sendOne = [&] {
            Message m = Message::createForOverwrite(kBulkIntTransfer, kPayload, 0);
            std::memcpy(m.payload(), payload.data(), kPayload);
            connection->queueTxMsg(std::move(m));
        };
        if (c.fromMainThread) {
            for (int i = 0; i < kMessages; ++i) {
                sendOne();
                if (i % 64 == 63) {
                    peak = std::max(peak, residentBytes());
                    testbus::pump();
                }
            }
        } else {
            std::atomic<int> sent{0};
            std::thread producer([&] {
                for (; sent < kMessages; ++sent) sendOne();
            });
            EXPECT_TRUE(testbus::pumpUntil([&] {
                peak = std::max(peak, residentBytes());
                return sent == kMessages;
            }, 60s));
            producer.join();
        }
        EXPECT_TRUE(recorder.waitForState(id, 8, 60s));
        peak = std::max(peak, residentBytes());
        wxLog::FlushActive();
        const size_t growth = peak > baseline ? peak - baseline : 0;
        std::printf("%s: %d messages of 64 KiB offered, resident memory grew by %.1f MiB (bound %.0f MiB)\n", c.name,
                    kMessages, double(growth) / (1 << 20), double(kStalledLinkBound) / (1 << 20));
        EXPECT_LT(growth, kStalledLinkBound);
        EXPECT_TRUE(log.contains(
            wxString::Format("Shutting down connection %u (Simulated Server): %s", id, c.record).ToStdString()))
            << "no record naming the send queue";
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        wake.notify_all();
        talker.join();
        ++id;
    }
}

}  // namespace
