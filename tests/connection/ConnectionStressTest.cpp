// Many connect/close cycles through the manager against the simulated
// server (plain, and over TLS through socat in front of it), each closed at
// another moment: while connecting (over TLS: in the handshake), while the
// hello waits for its handler, just as the handler is asked for, and under
// traffic in both directions. Meant to run under ThreadSanitizer and AddressSanitizer
// as well: every cycle must end with the connection gone and every thread of
// it joined.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "BusHarness.h"
#include "HangWatchdog.h"
#include "ClientMessages.h"
#include "ConnectionFixtures.h"
#include "ConnectionManager.h"
#include "FakeApplication.h"
#include "Loopback.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "TlsPeers.h"
#include "Settings.h"
#include "TestSeed.h"

namespace {

using namespace std::chrono_literals;

// Bounds every wait of a cycle. A loaded machine may hold the server and its
// TLS front back for seconds; the product's own limits that would then end a
// connection by themselves (the handshake's wait for the server, the ping
// time-out) are set out of the way, so that each wait ends when its state
// comes, and only a hang reaches this.
constexpr auto kPatience = 120s;

enum class Moment { WhileConnecting, WhenConnected, BeforeHandlerCreation, AfterHandlerCreation, UnderTraffic };
constexpr int kMoments = 5;

// Closes a connection in one of the ways a client does.
void requestClose(std::mt19937& rng, uint16_t id, uint16_t port) {
    switch (rng() % 3) {
    case 0: bus::postExtraLong(EventId::CloseConnection, id); break;
    case 1: bus::post(EventId::CloseAllConnections); break;
    default: bus::post<EventId::RemoveManualHub>(HostPortPayload("127.0.0.1", port)); break;
    }
}

// Turns the handler request of one connection around: the close is queued
// first and the request after it, as happens when a close arrives just
// while the hello waits. Bound after the connection, so it runs first.
class HandlerRequestDelay {
public:
    explicit HandlerRequestDelay(uint16_t id, std::mt19937& rng, uint16_t port) : id(id), rng(rng), port(port) {
        bindings.bind(EventId::CreateProtocolHandler, &HandlerRequestDelay::handle, this);
    }

private:
    void handle(wxThreadEvent& event) {
        if (event.GetExtraLong() != id || delayed) {
            event.Skip();
            return;
        }
        delayed = true;
        requestClose(rng, id, port);
        bus::postExtraLong(EventId::CreateProtocolHandler, id);
    }
    uint16_t id;
    std::mt19937& rng;
    uint16_t port;
    bool delayed = false;
    bus::Bindings bindings;
};

void connectAndCloseAtRandomMoments(bool secure, int cycles) {
    const unsigned seed = testseed::get();
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " (ORV_TEST_SEED replays it)");
    std::printf("seed %u (ORV_TEST_SEED replays it)\n", seed);
    std::fflush(stdout);
    std::mt19937 rng(seed);
    // A hang inside the connection never reaches the bounded waits below:
    // the watchdog names the seed and the cycle before the run is ended.
    const auto where = [seed](int cycle, int moment) {
        return "seed " + std::to_string(seed) + " (ORV_TEST_SEED replays it), cycle " + std::to_string(cycle) +
               ", moment " + std::to_string(moment);
    };
    testwatch::HangWatchdog watchdog(where(-1, -1) + " (setting up)", kPatience + 60s);

    FakeApplication app;
    app.values[settings::AutoRefreshLookupPeriod.key] = "0";
    app.values[settings::PingTimeout.key] = "3600";
    sim::SimulatedServer::Options options;
    options.compressReplies = true;
    sim::SimulatedServer server(options);
    // A server that takes a varying moment to answer the hello, so the
    // closes below meet the hello at every stage.
    std::mt19937 serverRng(seed + 1);
    std::mutex serverRngMutex;
    // Holds the hello back while a test step binds its hooks, so the answer
    // cannot overtake them.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool helloHeld = false;
    server.onMessage(0, [&](sim::SimSession& s, const sim::SimMessage&) {
        {
            std::unique_lock<std::mutex> lock(gateMutex);
            gateChanged.wait_for(lock, kPatience, [&] { return !helloHeld; });
        }
        std::chrono::microseconds pause;
        {
            std::lock_guard<std::mutex> lock(serverRngMutex);
            pause = std::chrono::microseconds(serverRng() % 1000);
        }
        // Spun on the clock, not counted in yields: on a loaded machine each
        // yield gives a whole time slice away, and 2000 of them held the
        // hello back past every wait of the test.
        const auto until = std::chrono::steady_clock::now() + pause;
        while (std::chrono::steady_clock::now() < until) {
        }
        s.send(server.serverHello(s));
    });
    ASSERT_TRUE(server.start());
    uint16_t port = server.port();
    std::unique_ptr<testtls::Process> tlsFront;
    if (secure) {
        app.values[settings::SSLCAFile.key] = testtls::Pki::get().caFile;
        port = loopback::closedPort();
        tlsFront = testtls::startSocatTls(port, "TCP:127.0.0.1:" + std::to_string(server.port()));
    }

    conntest::EventRecorder recorder({EventId::ConnectionChanged});
    ConnectionManager manager(&app, nullptr);

    // Traffic from another thread, the way the driver sends: to whatever id
    // is current, whether or not that connection still exists.
    std::atomic<bool> running{true};
    std::atomic<uint16_t> trafficTarget{0};
    std::atomic<unsigned long> queued{0};
    std::thread traffic([&] {
        std::mt19937 local(seed + 2);
        while (running) {
            const uint16_t id = trafficTarget;
            if (!id) {
                std::this_thread::yield();
                continue;
            }
            // Names long enough that some frames are compressed.
            Message m = buildRenameServer(wxString('n', 1 + local() % 600));
            if (manager.queueMsgToConnection(id, m)) ++queued;
            if (local() % 8 == 0) {
                Message ping = makeMessage(MsgType::Ping);
                manager.queueMsgToConnection(id, ping);
            }
            std::this_thread::yield();
        }
    });
    // Ended and joined on every way out, a failed assertion's too.
    struct StopTraffic {
        std::atomic<bool>& running;
        std::thread& thread;
        ~StopTraffic() {
            running = false;
            if (thread.joinable()) thread.join();
        }
    } stopTraffic{running, traffic};

    int moments[kMoments] = {};
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const uint16_t id = static_cast<uint16_t>(cycle + 1);
        const auto moment = static_cast<Moment>(rng() % kMoments);
        ++moments[static_cast<int>(moment)];
        watchdog.progress(where(cycle, static_cast<int>(moment)));
        SCOPED_TRACE(::testing::Message() << "cycle " << cycle << " moment " << static_cast<int>(moment));

        if (moment == Moment::BeforeHandlerCreation) {
            std::lock_guard<std::mutex> lock(gateMutex);
            helloHeld = true;
        }
        auto transport = std::make_unique<TCPTransport>(OwnedFd(), &app, "127.0.0.1", port, secure);
        transport->setHandshakeWaitLimit(-1ms);
        bus::post<EventId::ServerFound>(LookupStateChangePayload(std::move(transport), nullptr, "sim"));
        std::unique_ptr<HandlerRequestDelay> delay;
        switch (moment) {
        case Moment::WhileConnecting:
            requestClose(rng, id, port);
            break;
        case Moment::WhenConnected:
            ASSERT_TRUE(recorder.waitForState(id, 1, kPatience));
            requestClose(rng, id, port);
            break;
        case Moment::BeforeHandlerCreation:
            // The connection exists and has bound its handlers; its handler
            // request cannot come before the hello is let through.
            ASSERT_TRUE(testbus::pumpUntil([&] { return manager.connectionCount() == 1; }, kPatience));
            delay = std::make_unique<HandlerRequestDelay>(id, rng, port);
            {
                std::lock_guard<std::mutex> lock(gateMutex);
                helloHeld = false;
            }
            gateChanged.notify_all();
            break;
        case Moment::AfterHandlerCreation:
            ASSERT_TRUE(recorder.waitForState(id, 3, kPatience));
            requestClose(rng, id, port);
            break;
        case Moment::UnderTraffic: {
            trafficTarget = id;
            ASSERT_TRUE(recorder.waitForState(id, 3, kPatience));
            const unsigned long before = queued;
            ASSERT_TRUE(testbus::pumpUntil([&] { return queued > before + 20; }, kPatience));
            requestClose(rng, id, port);
            break;
        }
        }
        // The connection is gone once the manager deleted it, which joins its
        // close thread and so every thread of it.
        ASSERT_TRUE(recorder.waitForState(id, 8, kPatience));
        ASSERT_TRUE(testbus::pumpUntil([&] { return manager.connectionCount() == 0; }, kPatience));
        trafficTarget = 0;
        recorder.clear();
    }
    running = false;
    traffic.join();
    for (int m = 0; m < kMoments; ++m) EXPECT_GT(moments[m], 0) << "moment " << m;
    // A close under traffic may cut the frame being written; anything else
    // the server could not read would be a framing fault.
    for (const auto& e : server.codecErrors())
        if (e.find("frame cut short") == std::string::npos) ADD_FAILURE() << e;
}

TEST(ConnectionStress, ConnectAndCloseAtRandomMoments) { connectAndCloseAtRandomMoments(false, 200); }

TEST(ConnectionStress, ConnectAndCloseAtRandomMomentsOverTLS) { connectAndCloseAtRandomMoments(true, 50); }

}  // namespace
