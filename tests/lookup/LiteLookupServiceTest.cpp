// Auto-find on real sockets, between two network namespaces joined by a veth
// pair (nothing leaves the machine): a scripted responder answers the query
// with a table of datagrams, hostile ones among them; a real avahi-daemon
// publishes a simulated server that the connection manager then reaches.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "ConnectionFixtures.h"
#include "ConnectionManager.h"
#include "DnsPacket.h"
#include "FakeApplication.h"
#include "LiteLookupService.h"
#include "LookupFixtures.h"
#include "LookupServices.h"
#include "MdnsMessage.h"
#include "SimulatedServer.h"
#include "TempDir.h"
#include "TlsPeers.h"

namespace {

using dnstest::Packet;
using lookuptest::Found;
using lookuptest::FoundServers;

constexpr const char* kFinderAddress = "10.77.0.2/24";
constexpr const char* kPeerAddress = "10.77.0.1/24";
constexpr const char* kPeerHost = "10.77.0.1";
using dnstest::kPlain;

// Answers every datagram that reaches the multicast DNS port in the peer's
// namespace with the datagrams of its table, sent back to the asker.
class ScriptedResponder {
public:
    ScriptedResponder(const netns::Namespace& ns, std::vector<std::vector<uint8_t>> table)
        : replies(std::move(table)), thread([this, &ns] { run(ns); }) {}
    ~ScriptedResponder() {
        stopping = true;
        thread.join();
    }
    std::vector<std::vector<uint8_t>> queries() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

private:
    void run(const netns::Namespace& ns) {
        netns::Entered here(ns);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(mdns::kPort);
        ip_mreq group{};
        inet_pton(AF_INET, mdns::kGroup, &group.imr_multiaddr);
        inet_pton(AF_INET, kPeerHost, &group.imr_interface);
        if (!here.ok() || ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
            setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
            ADD_FAILURE() << "the scripted responder cannot listen";
        while (!stopping) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) continue;
            uint8_t buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) continue;
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen.emplace_back(buffer, buffer + n);
            }
            for (const auto& reply : replies)
                ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
        ::close(fd);
    }

    std::vector<std::vector<uint8_t>> replies;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> seen;
    std::thread thread;
};

class AutoFindTest : public lookuptest::InNamespace {
protected:
    void SetUp() override {
        InNamespace::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        peer = std::make_unique<netns::Namespace>("peer");
        ASSERT_TRUE(peer->ok());
        ASSERT_TRUE(netns::linkPair(*ns, kFinderAddress, *peer, kPeerAddress));
        app.values["/General/AutoFind"] = "1";
        app.values["/General/BonjourLookupTimeout"] = "1";
    }
    void TearDown() override {
        if (finder) finder->unbindEvents();
        finder.reset();
        InNamespace::TearDown();
        peer.reset();
    }

    FakeApplication app;
    std::unique_ptr<netns::Namespace> peer;
    std::unique_ptr<LiteLookupService> finder;
};

TEST_F(AutoFindTest, AScriptedResponderTableGivesEachServerOnceAndRefusesTheRest) {
    std::vector<std::vector<uint8_t>> table;
    {
        Packet p;  // several instances in one reply
        p.service(kPlain, "Hub A._orvusb._tcp.local.", "Server A", 7001, "box.local.", "10.77.0.10");
        p.service(kPlain, "SSL Hub B._orvusb._tcp.local.", "Server B", 7002, "box.local.", "10.77.0.10");
        table.push_back(p.bytes);
    }
    {
        Packet p;  // a compression loop in an owner name
        p.counts(0, 1);
        p.labels("a.").pointer(12);
        table.push_back(p.bytes);
    }
    {
        Packet p;  // a PTR target pointing out of the packet, then an oversize label
        p.record(kPlain, 12, {0xC0, 0xFF});
        p.u8(64).raw(std::vector<uint8_t>(64, 'x')).u8(0);
        p.counts(0, 2);
        table.push_back(p.bytes);
    }
    {
        Packet p;  // truncated in the middle of a record
        p.service(kPlain, "Hub C._orvusb._tcp.local.", "Server C", 7003, "c.local.", "10.77.0.11");
        p.bytes.resize(p.bytes.size() - 3);
        table.push_back(p.bytes);
    }
    {
        Packet p;  // a name of more than 255 bytes
        const std::string l63(63, 'x');
        p.service(kPlain, l63 + "." + l63 + "." + l63 + "." + l63 + "._orvusb._tcp.local.", "Long", 7004, "d.local.",
                  "10.77.0.12");
        table.push_back(p.bytes);
    }
    table.push_back({0, 0, 0});  // shorter than a header
    {
        Packet p;  // a complete single answer of another server
        p.service(kPlain, "Hub D._orvusb._tcp.local.", "Server D", 7005, "e.local.", "10.77.0.13");
        table.push_back(p.bytes);
    }
    {
        Packet p;  // a server name that is no UTF-8: found by it, never by an empty one
        p.service(kPlain, "Hub E._orvusb._tcp.local.", "Server \xFF", 7006, "f.local.", "10.77.0.14");
        table.push_back(p.bytes);
    }
    ScriptedResponder responder(*peer, table);

    FoundServers found;
    testbus::LogCapture log;
    conntest::EventRecorder labels{{EventId::SetRootLabel}};
    bus::post(EventId::SearchProgressRequest);
    finder = std::make_unique<LiteLookupService>(&app, "Bonjour", "Bonjour", "_orvusb._tcp", LookupOptions{});
    testbus::pump();
    ASSERT_TRUE(finder->isStarted());
    EXPECT_TRUE(log.contains("Auto-find (Bonjour) on"));

    // The cycle ends on its own after one idle second and clears the searching text.
    ASSERT_TRUE(testbus::pumpUntil([&] { return labels.count(EventId::SetRootLabel) == 2; }));
    const auto texts = labels.of(EventId::SetRootLabel);
    EXPECT_FALSE(texts[0]->GetString().empty());
    EXPECT_TRUE(texts[1]->GetString().empty());
    found.settle();
    const std::vector<Found> expected = {{"10.77.0.10", 7001, false, "Server A"},
                                         {"10.77.0.10", 7002, true, "Server B"},
                                         {"10.77.0.13", 7005, false, "Server D"},
                                         {"10.77.0.14", 7006, false,
                                          wxString("Server ") + wxUniChar(0xFFFD) + wxUniChar(0xE01EF)}};
    EXPECT_EQ(found.found, expected);
    const auto queries = responder.queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0], mdns::buildQuery(kPlain, true));

    // A refresh asks again; stop ends a long cycle at once (about a second
    // at most), far sooner than the 30 s the cycle would run: the bound
    // leaves room for a busy machine.
    app.values["/General/BonjourLookupTimeout"] = "30";
    finder->unbindEvents();
    finder = std::make_unique<LiteLookupService>(&app, "Bonjour", "Bonjour", "_orvusb._tcp", LookupOptions{});
    ASSERT_TRUE(found.waitFor(8));
    const auto before = std::chrono::steady_clock::now();
    finder->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_FALSE(finder->isStarted());
    testbus::pump();
    EXPECT_TRUE(log.contains("Auto-find (Bonjour) stopped"));
    // Stopped: a refresh runs no cycle.
    finder->refresh();
    EXPECT_EQ(responder.queries().size(), 2u);
}

TEST_F(AutoFindTest, SettingsOfTheCycle) {
    app.values["/General/AutoFind"] = "0";
    app.values["/General/BonjourLookupTimeout"] = "260";
    LiteLookupService quiet(&app, "Bonjour", "Bonjour", "_orvusb._tcp", LookupOptions{});
    EXPECT_FALSE(quiet.isStarted());
    EXPECT_EQ(quiet.getLookupTimeout(), 4);
    EXPECT_EQ(quiet.queryName(), kPlain);
    // Auto-find off: refresh does nothing even for a started finder.
    quiet.start();
    EXPECT_TRUE(quiet.isStarted());
    quiet.refresh();
    quiet.stop();
    quiet.unbindEvents();
}

// --- A real avahi-daemon --------------------------------------------------

bool waitForText(const std::string& file, const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        if (all.str().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        testbus::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_F(AutoFindTest, AServerPublishedByAvahiIsFoundAndReachesTheHello) {
    // The simulated server listens on the peer's address inside its namespace.
    sim::SimulatedServer::Options options;
    options.bindAddress = kPeerHost;
    sim::SimulatedServer server(options);
    bool started = false;
    std::thread([&] {
        netns::Entered here(*peer);
        started = here.ok() && server.start();
    }).join();
    ASSERT_TRUE(started);

    // avahi-daemon with its own configuration, service folder and run folder
    // (mounted over the system's, for its process alone).
    TempDir dir("orv-avahi");
    ASSERT_FALSE(dir.path.empty());
    ::mkdir(dir.file("services").c_str(), 0755);
    std::ofstream(dir.file("avahi.conf")) << "[server]\nhost-name=orvtest\nuse-ipv4=yes\nuse-ipv6=no\n"
                                             "allow-interfaces=orv0\nenable-dbus=no\n"
                                             "[wide-area]\nenable-wide-area=no\n"
                                             "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    std::ofstream(dir.file("services/sim.service"))
        << "<?xml version=\"1.0\" standalone='no'?>\n<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
           "<service-group><name>Sim Hub</name><service><type>_orvusb._tcp</type><port>"
        << server.port() << "</port><txt-record>Simulated Hub</txt-record></service></service-group>\n";
    const std::string script = "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && mount --bind " +
                               dir.file("services") + " /etc/avahi/services && exec avahi-daemon -f " +
                               dir.file("avahi.conf") + " --no-drop-root --no-chroot --no-rlimits 2>" +
                               dir.file("avahi.log");
    testtls::Process avahi(peer->exec({"sh", "-c", script}));
    ASSERT_TRUE(waitForText(dir.file("avahi.log"), "successfully established", std::chrono::seconds(20)))
        << "avahi-daemon did not publish the service";

    // The client's finders as the program makes them, in the finder's namespace.
    app.values["/General/BonjourLookupTimeout"] = "2";
    conntest::EventRecorder recorder{{EventId::ConnectionChanged}};
    auto manager = std::make_unique<ConnectionManager>(&app, nullptr, lookupServiceFactory({}));
    auto lastAsk = std::chrono::steady_clock::now();
    const bool hello = testbus::pumpUntil(
        [&] {
            if (recorder.reached(1, 3)) return true;
            // avahi may still be announcing: ask again now and then.
            if (std::chrono::steady_clock::now() - lastAsk > std::chrono::seconds(3)) {
                lastAsk = std::chrono::steady_clock::now();
                bus::post(EventId::AutoRefreshLookups);
            }
            return false;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(hello) << ::testing::PrintToString(recorder.states(1));
    const auto connection = *recorder.last(1);
    EXPECT_EQ(connection.host, kPeerHost);
    EXPECT_EQ(connection.port, server.port());
    EXPECT_FALSE(connection.secure);
    ASSERT_TRUE(server.waitForMessage(9 /* ClientReady */));
    manager.reset();
    server.stop();
}

}  // namespace
