// TCPTransport on real loopback sockets.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BusHarness.h"
#include "EnvironmentLocale.h"
#include "FakeApplication.h"
#include "Loopback.h"
#include "MessageCatalogue.h"
#include "Netns.h"
#include "TCPTransport.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

Message numbered(uint8_t type, uint32_t payload, uint8_t seed) {
    Message m = Message::create(type, payload, seed);
    for (uint32_t i = 0; i < payload; ++i) m.payload()[i] = static_cast<uint8_t>(seed + i * (i % 5));
    return m;
}

TEST(TCPTransport, ConnectsAndCarriesMessagesBothWays) {
    FakeApplication app;
    loopback::Listener listener;
    ASSERT_TRUE(listener.ok());
    TCPTransport client(OwnedFd(), &app, "127.0.0.1", listener.port(), false);
    EXPECT_EQ(client.getName(), "TCPTransport");
    EXPECT_TRUE(client.needsConnect());
    EXPECT_EQ(client.connect().error(), "");
    EXPECT_FALSE(client.needsConnect());

    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(getsockopt(client.getSocket(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_EQ(nodelay, 1);
    EXPECT_EQ(client.getRecvFlags(), MSG_WAITALL);

    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    // A transport on an accepted socket (a reverse connection) is ready at once.
    TCPTransport server(OwnedFd(accepted), &app, "127.0.0.1", 0, false);
    EXPECT_FALSE(server.needsConnect());

    std::thread writer([&] {
        for (uint32_t size : {0u, 100u, 352u, 5000u, 200000u}) {
            Message m = numbered(18, size, static_cast<uint8_t>(size));
            ASSERT_TRUE(client.sendMsg(m, size != 200000u));
        }
    });
    for (uint32_t size : {0u, 100u, 352u, 5000u, 200000u}) {
        Message m = server.readMsg();
        ASSERT_TRUE(m);
        Message expected = numbered(18, size, static_cast<uint8_t>(size));
        ASSERT_EQ(m.size(), expected.size());
        EXPECT_EQ(std::memcmp(m.data(), expected.data(), m.size()), 0) << size;
    }
    writer.join();

    Message answer = numbered(19, 40, 3);
    ASSERT_TRUE(server.sendMsg(answer, false));
    Message got = client.readMsg();
    ASSERT_TRUE(got);
    EXPECT_EQ(got.type(), 19);
}

TEST(TCPTransport, PeerAddressOnlyWhileTheLinkIsUp) {
    int clientEnd, serverEnd;
    ASSERT_TRUE(loopback::connectedPair(clientEnd, serverEnd));
    ::close(serverEnd);
    TCPTransport t(OwnedFd(clientEnd), nullptr, "127.0.0.1", 0, false);
    EXPECT_FALSE(t.peerAddress()) << "no owner yet";
    TransportOwner owner;
    t.setOwner(&owner);
    owner.state = ConnectionState::Connecting;
    EXPECT_FALSE(t.peerAddress());
    EXPECT_EQ(t.getPeerIPAsString(), "");
    owner.state = ConnectionState::HelloAccepted;
    EXPECT_EQ(t.getPeerIPAsString(), "127.0.0.1");
}

TEST(TCPTransport, ConnectFailureTexts) {
    FakeApplication app;
    testbus::LogCapture log;
    {
        TCPTransport t(OwnedFd(), &app, "00:11:22:33:44:55", 7575, false);
        EXPECT_EQ(t.connect().error(), "Error 'MAC error' getaddrinfo failed for 00:11:22:33:44:55:7575");
        wxLog::FlushActive();
        EXPECT_TRUE(log.contains("Looking up server by MAC not yet supported on this platform"));
        EXPECT_TRUE(t.needsConnect());
    }
    {
        // 16 characters: not a hardware address, so it is looked up (and fails).
        TCPTransport t(OwnedFd(), &app, "00:11:22:33:44:5", 7575, false);
        const wxString text = t.connect().error();
        EXPECT_TRUE(text.StartsWith("Error '")) << text;
        EXPECT_FALSE(text.Contains("MAC error"));
    }
    {
        TCPTransport t(OwnedFd(), &app, "no-such-host.invalid", 7575, false);
        const wxString text = t.connect().error();
        EXPECT_TRUE(text.StartsWith("Error '")) << text;
        EXPECT_TRUE(text.EndsWith("' getaddrinfo failed for no-such-host.invalid:7575")) << text;
    }
    {
        TCPTransport t(OwnedFd(), &app, "fe80::1%nosuchif", 7575, false);
        const wxString text = t.connect().error();
        EXPECT_TRUE(text.Contains("failed for fe80::1%nosuchif:7575")) << text;
    }
    {
        const uint16_t port = loopback::closedPort();
        TCPTransport t(OwnedFd(), &app, "127.0.0.1", port, false);
        EXPECT_EQ(t.connect().error(), wxString::Format("Could not connect to 127.0.0.1:%d", port));
        EXPECT_TRUE(t.needsConnect());
    }
}

// A host name outside ASCII goes to the resolver in the locale's encoding,
// or in UTF-8 where the locale cannot write it, and is found: in the C
// locale it went as an empty name, which names no host. Each lookup runs in
// a child with a hosts file of its own (a mount namespace's), which names
// the host for this machine's loopback, where the test listens.
TEST(TCPTransport, AHostNameOutsideAsciiIsLookedUpAsItIsUnderEveryLocale) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
    loopback::Listener listener;
    ASSERT_TRUE(listener.ok());
    TempDir dir;
    const std::string hosts = dir.file("hosts");
    std::ofstream(hosts) << "127.0.0.1 ger\xC3\xA4t.test\n";
    for (const std::string& name : environmentlocale::both()) {
        SCOPED_TRACE(name);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
                ::_exit(90);
            environmentlocale::Scope locale(name);
            TCPTransport t(OwnedFd(), nullptr, wxString::FromUTF8("ger\xC3\xA4t.test"), listener.port(), false);
            const wxString error = t.connect().error();
            std::fprintf(stderr, "%s\n", error.utf8_str().data());
            ::_exit(error.empty() ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not found or not connected, 90: no namespace";
        const int accepted = listener.accept();
        EXPECT_GE(accepted, 0) << "the link reached the listener";
        if (accepted >= 0) ::close(accepted);
    }
}

TEST(TCPTransport, ConnectGivesUpOnAServerThatNeverAnswers) {
    loopback::StalledListener stalled;
    ASSERT_TRUE(stalled.ok());
    TCPTransport t(OwnedFd(), nullptr, "127.0.0.1", stalled.port(), false);
    EXPECT_EQ(t.getConnectTimeout(), 7000ms);
    t.setConnectTimeout(300ms);
    EXPECT_EQ(t.connect().error(), wxString::Format("Could not connect to 127.0.0.1:%d", stalled.port()));
    EXPECT_TRUE(t.needsConnect());
}

TEST(TCPTransport, DefaultConnectTimeOutAgainstAServerThatNeverAnswers) {
    loopback::StalledListener stalled;
    ASSERT_TRUE(stalled.ok());
    TCPTransport t(OwnedFd(), nullptr, "127.0.0.1", stalled.port(), false);
    EXPECT_EQ(t.connect().error(), wxString::Format("Could not connect to 127.0.0.1:%d", stalled.port()));
}

// A link slower than compression that only ever has one transfer in flight
// (shaped here to 1 MB/s, as a slow line would be): the stack's own delivery
// rate calls it fast for good, yet it is the link's pace that decides and
// compressible data goes out compressed.
//
// The link is made slow by a token bucket on the loopback of a namespace of
// its own, with packets of an Ethernet's size and a bucket of three of them:
// every byte past those waits for the rate, however slowly the sender hands
// them over. (Pacing the socket alone is not that: a burst after a pause
// leaves at once, so a sender slowed down by a sanitizer, pausing after each
// message, saw a fast link.) The sender still times its compression on the
// clock, where a loaded machine's preemption only ever makes it look slower:
// at this rate it would have to look a hundred times slower than it is
// before it stopped paying.
TEST(TCPTransport, CompressesOnASlowLinkWithOneTransferInFlight) {
    std::string why;
    if (!netns::available(&why)) GTEST_SKIP() << why;
    const uint64_t pace = 1'000'000;
    netns::Namespace shaped("slowlink");
    ASSERT_TRUE(shaped.ok());
    ASSERT_EQ(netns::run(shaped.exec({"ip", "link", "set", "lo", "mtu", "1500"})), 0);
    ASSERT_EQ(netns::run(shaped.exec({"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate",
                                      std::to_string(pace * 8 / 1000) + "kbit", "burst", "4500", "limit", "4mb"})),
              0);
    int clientEnd, serverEnd;
    {
        netns::Entered inside(shaped);
        ASSERT_TRUE(inside.ok());
        ASSERT_TRUE(loopback::connectedPair(clientEnd, serverEnd));
    }
    FakeApplication app;
    TCPTransport client(OwnedFd(clientEnd), &app, "127.0.0.1", 0, false);
    OwnedFd peer(serverEnd);
    const auto countersBefore = client.linkCounters();
    ASSERT_TRUE(countersBefore);

    // The peer takes each frame whole, notes whether it came compressed and
    // answers with one byte; the next message leaves after the answer.
    constexpr int kMessages = 60;
    constexpr uint32_t kPayload = 65536 - kMsgHeaderSize;
    std::vector<bool> packed;
    std::thread reader([&] {
        std::vector<uint8_t> body(kPayload + kMsgHeaderSize);
        for (int i = 0; i < kMessages; ++i) {
            uint8_t prefix[framing::kPrefixSize];
            if (::recv(peer.get(), prefix, sizeof prefix, MSG_WAITALL) != ssize_t(sizeof prefix)) return;
            const framing::Prefix p = framing::readPrefix(prefix);
            const uint32_t n = p.compressedSize ? p.compressedSize : p.uncompressedSize;
            if (n > body.size() || ::recv(peer.get(), body.data(), n, MSG_WAITALL) != ssize_t(n)) return;
            packed.push_back(p.compressedSize != 0);
            const char answer = 'a';
            if (::send(peer.get(), &answer, 1, MSG_NOSIGNAL) != 1) return;
        }
    });
    // Text of words from a small vocabulary: LZ4 takes about half of it away.
    uint32_t x = 2463534242u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::vector<std::string> words(256);
    for (std::string& w : words)
        for (uint32_t n = 3 + next() % 8; n > 0; --n) w += char('a' + next() % 26);
    for (int i = 0; i < kMessages; ++i) {
        Message m = Message::create(18, kPayload, 0);
        for (uint32_t k = 0; k < kPayload;) {
            const std::string& w = words[next() % words.size()];
            for (size_t c = 0; c <= w.size() && k < kPayload; ++c) m.payload()[k++] = uint8_t(c < w.size() ? w[c] : ' ');
        }
        ASSERT_TRUE(client.sendMsg(m, false));
        char answer = 0;
        ASSERT_EQ(::recv(clientEnd, &answer, 1, MSG_WAITALL), 1) << i;
    }
    reader.join();
    ASSERT_EQ(packed.size(), size_t(kMessages));
    // Without the link's time the sender compresses only a probe now and
    // then; measured, a slow link keeps frames compressed stretch after
    // stretch. How long each stretch lasts is the machine's to decide: the
    // way not in use is measured again after some windows of the link's busy
    // time, and a busy machine adds to that time, so windows close sooner;
    // where the processor is what limits, not the link, the measure may
    // rightly end compression early.
    std::string pattern;  // c compressed, . as it was
    size_t run = 0, longest = 0;
    for (bool b : packed) {
        pattern += b ? 'c' : '.';
        run = b ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, 6u) << "a stretch of compressed frames: " << pattern;

    // The stack's counters show the pace, whatever the load on this machine
    // adds to it: no faster than twice the shaped rate.
    const auto countersAfter = client.linkCounters();
    ASSERT_TRUE(countersAfter);
    framing::LinkPace measure;
    measure.update(*countersBefore);
    const std::optional<double> secondsPerByte = measure.update(*countersAfter);
    ASSERT_TRUE(secondsPerByte) << "the link's busy time did not reach one window";
    EXPECT_GE(*secondsPerByte, 1 / (2.0 * double(pace)));
}

TEST(TCPTransport, CloseReleasesABlockedRead) {
    int clientEnd, serverEnd;
    ASSERT_TRUE(loopback::connectedPair(clientEnd, serverEnd));
    TransportOwner owner;
    owner.connectionId = 4;
    TCPTransport t(OwnedFd(clientEnd), nullptr, "127.0.0.1", 0, false);
    t.setOwner(&owner);
    testbus::LogCapture log;
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        Message m = t.readMsg();
        EXPECT_FALSE(m);
        returned = true;
    });
    t.close();
    reader.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(t.isClosing());
    wxLog::FlushActive();
    EXPECT_TRUE(log.contains("Connection 4 remotely disconnected gracefully (rx)"));
    // A write after the close fails instead of raising SIGPIPE.
    Message m = Message::create(10);
    EXPECT_FALSE(t.sendMsg(m, false));
    ::close(serverEnd);
}

}  // namespace
