// TCPTransport with TLS: framed messages against openssl s_server, outgoing
// and on an accepted socket (a reverse link).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstring>
#include <future>

#include "BusHarness.h"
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

// The library's words for one of its reasons, as its error queue gives them.
std::string sslReason(int reason) {
    // Its strings are loaded with the library's first session, which a test
    // run alone has not made yet.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    const char* text = ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, reason));
    return text ? text : "?";
}

// A server that spoils the session after the handshake: the read that meets
// it fails, and its record says what failed and why in the library's own
// words, after the framing's text; a write after it names the same cause.
TEST_F(TCPTransportTLS, AFailureAfterTheHandshakeIsRecordedWithTheLibrarysReason) {
    using Spoil = testtls::HostileTlsPeer::Spoil;
    struct Case {
        const char* name;
        Spoil spoil;
        std::string reason;  // in the library's words
    } cases[] = {
        {"a record changed on the way", Spoil::CorruptsItsRecord, sslReason(SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC)},
        {"the server's fatal alert", Spoil::AlertsACorruptedRecord, sslReason(SSL_R_SSLV3_ALERT_BAD_RECORD_MAC)},
        {"plain text where a record belongs", Spoil::SendsPlainText, sslReason(SSL_R_WRONG_VERSION_NUMBER)},
    };
    app.values[settings::SSLClientCert.key] = "";
    owner.connectionId = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testtls::HostileTlsPeer peer(c.spoil);
        TCPTransport t(OwnedFd(), &app, "127.0.0.1", peer.port(), true);
        t.setOwner(&owner);
        ASSERT_EQ(t.connect().error(), "");
        testbus::LogCapture log;
        if (c.spoil == Spoil::AlertsACorruptedRecord) {
            Message ping = Message::create(typeByte(MsgType::Ping));
            ASSERT_TRUE(t.sendMsg(ping, false));
        }
        ASSERT_TRUE(peer.waitSpoiled());
        EXPECT_FALSE(t.readMsg());
        const std::string read = t.lastReadFailure().ToStdString();
        const std::string start = "Connection 7 receiving msg size didnt complete due to error " +
                                  std::to_string(t.getLastSSLError()) + ", Protocol error (TLS read failed: SSL_ERROR_SSL, error:";
        EXPECT_EQ(read.substr(0, start.size()), start) << read;
        EXPECT_NE(read.find(":SSL routines::" + c.reason), std::string::npos) << read;
        EXPECT_EQ(read.back(), ')') << read;

        Message ping = Message::create(typeByte(MsgType::Ping));
        const Result<> sent = t.sendMsg(ping, false);
        ASSERT_FALSE(sent);
        const std::string write = sent.error().ToStdString();
        EXPECT_EQ(write.substr(0, 50), "Connection 7 sending msg size didnt complete due t") << write;
        EXPECT_EQ(write.substr(write.find(" (TLS read failed")), read.substr(read.find(" (TLS read failed")));
        wxLog::FlushActive();
        EXPECT_TRUE(log.contains(read));
        EXPECT_TRUE(log.contains(write));
        t.close();
        t.freeSSL();
    }
}

}  // namespace
