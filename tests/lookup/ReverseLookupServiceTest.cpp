// The reverse listeners, each test inside a network namespace of its own:
// simulated servers that connect out (through socat, plain or behind TLS)
// reach the connection manager's hello; peers are named by their address;
// set-up failures are logged; a silent TLS peer holds up nobody; a shortage
// of descriptors does not end the listener.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "ConnectionFixtures.h"
#include "ConnectionManager.h"
#include "FakeApplication.h"
#include "LookupFixtures.h"
#include "Loopback.h"
#include "LookupServices.h"
#include "ReverseLookupService.h"
#include "SimulatedServer.h"
#include "TlsPeers.h"

namespace {

using lookuptest::Found;
using lookuptest::FoundServers;

// A TCP client socket connected to `port` on the IPv4 or IPv6 loopback; -1 on failure.
int connectTo(uint16_t port, bool ipv6 = false) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int r;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t localPort(int fd) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

class ReverseLookupTest : public lookuptest::InNamespace {
protected:
    void SetUp() override {
        InNamespace::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        app.values["/General/AutoFind"] = "0";
        app.values["/General/SSLCAFile"] = testtls::Pki::get().caFile;
        app.values["/General/SSLClientCert"] = testtls::Pki::get().clientPlain;
    }
    void TearDown() override {
        for (auto& s : services) s->unbindEvents();
        services.clear();
        for (int fd : clients) ::close(fd);
        InNamespace::TearDown();
    }
    template <class Service>
    Service& make(LookupOptions options = {}) {
        services.push_back(std::make_unique<Service>(&app, options));
        return static_cast<Service&>(*services.back());
    }
    bool waitForLog(const std::string& text) {
        return testbus::pumpUntil([&] { return log.contains(text); });
    }

    FakeApplication app;
    testbus::LogCapture log;
    std::vector<std::unique_ptr<LookupService>> services;
    std::vector<int> clients;
};

TEST_F(ReverseLookupTest, SimulatedServersConnectingOutReachTheHelloPlainAndTLS) {
    sim::SimulatedServer plainServer, tlsServer;
    ASSERT_TRUE(plainServer.start());
    ASSERT_TRUE(tlsServer.start());
    const uint16_t tlsFront = loopback::closedPort();
    auto front = testtls::startSocatTls(tlsFront, "TCP:127.0.0.1:" + std::to_string(tlsServer.port()));

    // The production finders, both listeners switched on. Their ports are
    // free ones: another test of the suite may hold the default ones at the
    // same time.
    const std::string plainPort = std::to_string(loopback::closedPort());
    const std::string tlsPort = std::to_string(loopback::closedPort());
    app.values["/General/ReverseLookup"] = "1";
    app.values["/General/SSLReverseLookup"] = "1";
    app.values["/General/ReverseLookupPort"] = plainPort;
    app.values["/General/SSLReverseLookupPort"] = tlsPort;
    conntest::EventRecorder recorder{{EventId::ConnectionChanged}};
    auto manager = std::make_unique<ConnectionManager>(&app, nullptr, lookupServiceFactory({}));
    ASSERT_TRUE(waitForLog("ReverseLookupService listening on port " + plainPort));
    ASSERT_TRUE(waitForLog("SSLReverseLookupService listening on port " + tlsPort));

    // Each server opens the connection towards the client, one after the
    // other: both come from 127.0.0.1, the text a found server is known by
    // until its hello names it, and a second server found by the same text
    // before that is taken for the first and turned away.
    testtls::Process plainPeer({"socat", "TCP:127.0.0.1:" + plainPort, "TCP:127.0.0.1:" + std::to_string(plainServer.port())});
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.reached(1, 3); }))
        << ::testing::PrintToString(recorder.states(1)) << "\n" << ::testing::PrintToString(log.lines);
    testtls::Process tlsPeer({"socat", "TCP:127.0.0.1:" + tlsPort, "TCP:127.0.0.1:" + std::to_string(tlsFront)});
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.reached(2, 3); }))
        << ::testing::PrintToString(recorder.states(2)) << "\n" << ::testing::PrintToString(log.lines);
    ASSERT_TRUE(plainServer.waitForMessage(9 /* ClientReady */));
    ASSERT_TRUE(tlsServer.waitForMessage(9 /* ClientReady */));
    bool sawPlain = false, sawTLS = false;
    for (uint16_t id : {1, 2}) {
        const auto c = *recorder.last(id);
        EXPECT_EQ(c.host, "127.0.0.1");
        (c.secure ? sawTLS : sawPlain) = true;
    }
    EXPECT_TRUE(sawPlain && sawTLS);
    manager.reset();
    testbus::pump();
    EXPECT_TRUE(log.contains("ReverseLookupService stopped"));
    EXPECT_TRUE(log.contains("SSLReverseLookupService stopped"));
}

TEST_F(ReverseLookupTest, PeersAreNamedByTheirAddressOnTheDualStackSocket) {
    app.values["/General/ReverseLookupPort"] = "7600";
    auto& listener = make<ReverseLookupService>(LookupOptions{true, {}});
    FoundServers found;
    listener.start();
    listener.start();  // started already: nothing changes
    ASSERT_TRUE(waitForLog("ReverseLookupService listening on port 7600 (IPv6 dual-stack)"));
    EXPECT_TRUE(listener.isStarted());

    clients.push_back(connectTo(7600));
    ASSERT_GE(clients.back(), 0);
    ASSERT_TRUE(found.waitFor(1));
    EXPECT_EQ(found.found[0], (Found{"127.0.0.1", localPort(clients.back()), false, "127.0.0.1"}));
    EXPECT_FALSE(found.found[0].needsConnect);
    EXPECT_EQ(found.found[0].finder, "Reverse");

    clients.push_back(connectTo(7600, true));
    ASSERT_GE(clients.back(), 0);
    ASSERT_TRUE(found.waitFor(2));
    EXPECT_EQ(found.found[1], (Found{"::1", localPort(clients.back()), false, "::1"}));

    listener.stop();
    EXPECT_FALSE(listener.isStarted());
    testbus::pump();
    EXPECT_TRUE(log.contains("ReverseLookupService stopped"));
    listener.stop();  // stopped already
    EXPECT_LT(connectTo(7600), 0);
}

TEST_F(ReverseLookupTest, NamesOfPeersInUpperCaseWithoutTheMappedPrefix) {
    EXPECT_EQ(ReverseLookupService::peerHostName("::ffff:10.0.0.7"), "10.0.0.7");
    EXPECT_EQ(ReverseLookupService::peerHostName("fd00::ab"), "FD00::AB");
    EXPECT_EQ(ReverseLookupService::peerHostName("10.0.0.7"), "10.0.0.7");
}

TEST_F(ReverseLookupTest, SetUpFailuresAreLoggedAndTheListenerStaysStarted) {
    app.values["/General/ReverseLookupPort"] = "0";
    auto& plain = make<ReverseLookupService>();
    plain.start();
    ASSERT_TRUE(waitForLog("trying to getaddrinfo for reverse socket server"));
    EXPECT_TRUE(plain.isStarted());
    plain.stop();

    // Both on one port: the second cannot listen.
    app.values["/General/ReverseLookupPort"] = "7601";
    app.values["/General/SSLReverseLookupPort"] = "7601";
    plain.start();
    ASSERT_TRUE(waitForLog("ReverseLookupService listening on port 7601"));
    auto& tls = make<SSLReverseLookupService>();
    tls.start();
    ASSERT_TRUE(waitForLog("Failed to initialize the SSLReverseLookupService due to an error"));
    EXPECT_TRUE(tls.isStarted());
}

TEST_F(ReverseLookupTest, ASilentTLSPeerHoldsUpNobodyAndStopEndsItsHandshake) {
    sim::SimulatedServer server;
    ASSERT_TRUE(server.start());
    const uint16_t tlsFront = loopback::closedPort();
    auto front = testtls::startSocatTls(tlsFront, "TCP:127.0.0.1:" + std::to_string(server.port()));
    // A port of its own: the test of both listeners may run at the same time.
    app.values["/General/SSLReverseLookupPort"] = "7603";
    auto& tls = make<SSLReverseLookupService>();
    FoundServers found;
    tls.start();
    ASSERT_TRUE(waitForLog("SSLReverseLookupService listening on port 7603"));

    clients.push_back(connectTo(7603));  // connects and says nothing
    ASSERT_GE(clients.back(), 0);
    testtls::Process peer({"socat", "TCP:127.0.0.1:7603", "TCP:127.0.0.1:" + std::to_string(tlsFront)});
    ASSERT_TRUE(found.waitFor(1));
    EXPECT_TRUE(found.found[0].secure);
    EXPECT_EQ(found.found[0].host, "127.0.0.1");

    // The silent peer's handshake is still waiting; stop does not wait it out.
    const auto before = std::chrono::steady_clock::now();
    tls.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
    found.settle();
    EXPECT_EQ(found.found.size(), 1u);
}

TEST_F(ReverseLookupTest, RunningOutOfDescriptorsDoesNotEndTheListener) {
    app.values["/General/ReverseLookupPort"] = "7602";
    auto& listener = make<ReverseLookupService>();
    FoundServers found;
    listener.start();
    ASSERT_TRUE(waitForLog("ReverseLookupService listening on port 7602"));

    // No descriptor left for the accept: the lowest free number becomes the
    // limit. The client's socket exists before and connects after, so the
    // listener cannot take the connection while descriptors are still there.
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    clients.push_back(client);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(7602);
    const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (connected != 0) setrlimit(RLIMIT_NOFILE, &original);
    ASSERT_EQ(connected, 0);
    const bool refused = testbus::pumpUntil([&] { return log.contains("Error 24 for reverse socket accept"); });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_TRUE(refused);

    // Descriptors again: the waiting connection comes through, and later ones too.
    ASSERT_TRUE(found.waitFor(1));
    clients.push_back(connectTo(7602));
    ASSERT_TRUE(found.waitFor(2));
    EXPECT_TRUE(listener.isStarted());
}

}  // namespace
