// TCPTransport with TLS: framed messages against openssl s_server, outgoing
// and on an accepted socket (a reverse link).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <future>

#include "FakeApplication.h"
#include "Loopback.h"
#include "MessageCatalogue.h"
#include "TCPTransport.h"
#include "TlsPeers.h"
#include "Settings.h"

namespace {

using testtls::Pki;

// A frame as the server writes it: prefix {0, size}, then a bare header.
std::vector<uint8_t> bareFrame(MsgType type) {
    std::vector<uint8_t> f(8 + kMsgHeaderSize, 0);
    f[4] = kMsgHeaderSize;
    f[8] = typeByte(type);
    return f;
}

bool noDelay(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on == 1;
}

class TCPTransportTLS : public ::testing::Test {
protected:
    void SetUp() override {
        app.values[settings::SSLCAFile.key] = Pki::get().caFile;
        app.values[settings::SSLClientCert.key] = Pki::get().clientPlain;
        owner.state = ConnectionState::Connected;
    }
    // Sends a Ping and checks the server received exactly its frame.
    void pingReaches(TCPTransport& t, testtls::Process& server) {
        Message ping = Message::create(typeByte(MsgType::Ping));
        ASSERT_TRUE(t.sendMsg(ping, false));
        std::vector<uint8_t> seen(8 + kMsgHeaderSize);
        ASSERT_TRUE(server.readOutput(seen.data(), seen.size()));
        EXPECT_EQ(seen, bareFrame(MsgType::Ping));
    }
    FakeApplication app;
    TransportOwner owner;
};

TEST_F(TCPTransportTLS, OutgoingLinkCarriesFramesAndCloseEndsABlockedRead) {
    const uint16_t port = loopback::closedPort();
    auto server = testtls::startOpensslServer(port, {.requireClientCert = true});
    TCPTransport t(OwnedFd(), &app, "127.0.0.1", port, true);
    t.setOwner(&owner);
    ASSERT_TRUE(t.needsConnect());
    ASSERT_EQ(t.connect().error(), "");
    EXPECT_FALSE(t.needsConnect());

    // A small message must not wait for the peer's delayed acknowledgement.
    EXPECT_TRUE(noDelay(t.getSocket()));
    EXPECT_EQ(t.getPeerIPAsString(), "127.0.0.1");
    EXPECT_NE(t.getPeerCertificateInfo().find("CN=server.test"), wxString::npos);

    pingReaches(t, *server);
    const auto pong = bareFrame(MsgType::Pong);
    ASSERT_TRUE(server->writeInput(pong.data(), pong.size()));
    Message answer = t.readMsg();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.type(), typeByte(MsgType::Pong));

    auto blocked = std::async(std::launch::async, [&] { return t.readMsg(); });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    t.close();
    EXPECT_FALSE(blocked.get());
    t.freeSSL();
    EXPECT_EQ(t.getPeerCertificateInfo(), "");
}

// The server opened the TCP connection (here through a socat bridge from the
// client's listener to s_server) and the client runs TLS as client on the
// accepted socket.
TEST_F(TCPTransportTLS, AcceptedSocketRunsTheClientSideOfTLS) {
    const uint16_t serverPort = loopback::closedPort();
    auto server = testtls::startOpensslServer(serverPort, {.requireClientCert = true});
    loopback::Listener listener;
    ASSERT_TRUE(listener.ok());
    testtls::Process bridge({"socat", "TCP:127.0.0.1:" + std::to_string(listener.port()),
                             "TCP:127.0.0.1:" + std::to_string(serverPort)});
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    TCPTransport t(OwnedFd(accepted), &app, "127.0.0.1", 0, true);
    t.setOwner(&owner);
    EXPECT_FALSE(t.needsConnect());
    EXPECT_TRUE(noDelay(accepted));
    pingReaches(t, *server);
    t.close();
    t.freeSSL();
}

}  // namespace
