// Connections over TLS: socat terminates TLS in front of the simulated server
// and demands a client certificate, whose key is protected by a password.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>

#include "BusHarness.h"
#include "Connection.h"
#include "ConnectionFixtures.h"
#include "FakeApplication.h"
#include "KeyPasswordScript.h"
#include "Loopback.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "TlsPeers.h"
#include "Settings.h"

namespace {

using sim::SimulatedServer;
using testtls::Pki;

constexpr uint8_t kClientReadyType = 9;

class ConnectionTLSTest : public ::testing::Test {
protected:
    void SetUp() override {
        testbus::pump();
        ASSERT_TRUE(server.start());
        frontPort = loopback::closedPort();
        front = testtls::startSocatTls(frontPort, "TCP:127.0.0.1:" + std::to_string(server.port()) + ",nodelay",
                                       {.requireClientCert = true});
        app.values[settings::PingInterval.key] = "1";
        app.values[settings::SSLCAFile.key] = Pki::get().caFile;
    }
    void TearDown() override {
        connections.clear();
        testbus::pump();
    }
    Connection* open(uint16_t id) {
        connections.push_back(std::make_unique<Connection>(
            id, "found", std::make_unique<TCPTransport>(OwnedFd(), &app, "127.0.0.1", frontPort, true), &app, nullptr));
        connections.back()->start();
        return connections.back().get();
    }

    SimulatedServer server;
    uint16_t frontPort = 0;
    std::unique_ptr<testtls::Process> front;
    FakeApplication app;
    conntest::EventRecorder recorder{{EventId::ConnectionChanged, EventId::LatencyMeasured}};
    std::vector<std::unique_ptr<Connection>> connections;
};

TEST_F(ConnectionTLSTest, HelloPingsAndCloseOverTLSWithAProtectedClientKey) {
    app.values[settings::SSLClientCert.key] = Pki::get().copyAs(Pki::get().clientLegacy, "connection-key.pem");
    testtls::ScriptedPasswords passwords({Pki::kKeyPassword});

    Connection* c = open(5);
    ASSERT_TRUE(recorder.waitForState(5, 3));
    EXPECT_EQ(recorder.states(5), (std::vector<int>{4, 1, 3}));
    EXPECT_TRUE(recorder.last(5)->secure);
    EXPECT_EQ(recorder.last(5)->serverSerial, "SIM-0001");
    EXPECT_EQ(passwords.asked, 1);
    ASSERT_TRUE(server.waitForMessage(kClientReadyType));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.count(EventId::LatencyMeasured) > 0; }));
    EXPECT_NE(c->getTransport()->getPeerCertificateInfo().find("CN=server.test"), wxString::npos);

    // A second link with the same key comes up without asking again, and
    // closing both ends every thread.
    open(6);
    ASSERT_TRUE(recorder.waitForState(6, 3));
    EXPECT_EQ(passwords.asked, 1);
    bus::postExtraLong(EventId::CloseConnection, -1);
    ASSERT_TRUE(recorder.waitForState(5, 8));
    ASSERT_TRUE(recorder.waitForState(6, 8));
}

TEST_F(ConnectionTLSTest, ServerFromAnotherCAIsRefusedWithTheHandshakeRecord) {
    app.values[settings::SSLCAFile.key] = Pki::get().otherCaFile;
    app.values[settings::SSLClientCert.key] = Pki::get().clientPlain;
    testbus::LogCapture log;
    open(7);
    ASSERT_TRUE(recorder.waitForState(7, 8));
    wxLog::FlushActive();
    EXPECT_TRUE(log.contains("Error -0xa000086 during SSL handshake when connecting to 127.0.0.1:" +
                             std::to_string(frontPort) + ", certificate verify failed: "));
    EXPECT_TRUE(recorder.last(7)->error);
    EXPECT_EQ(server.received().size(), 0u);
}

// A server that spoils the session after the handshake: the connection
// closes at once, and the record of why names the library's reason, whether
// the receive thread met the spoiled record first or the send thread met the
// session it ended.
TEST_F(ConnectionTLSTest, ASessionSpoiledAfterTheHandshakeClosesWithTheLibrarysReason) {
    testtls::HostileTlsPeer peer(testtls::HostileTlsPeer::Spoil::CorruptsItsRecord);
    testbus::LogCapture log;
    connections.push_back(std::make_unique<Connection>(
        9, "found", std::make_unique<TCPTransport>(OwnedFd(), &app, "127.0.0.1", peer.port(), true), &app, nullptr));
    connections.back()->start();
    ASSERT_TRUE(recorder.waitForState(9, 8, std::chrono::seconds(60)));
    wxLog::FlushActive();
    const std::string reason = ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC));
    bool found = false;
    for (const std::string& line : log.lines)
        found = found || (line.find("Shutting down connection 9: Connection 9 ") != std::string::npos &&
                          line.find(" didnt complete due to error ") != std::string::npos &&
                          line.find(", Protocol error (TLS read failed: SSL_ERROR_SSL, error:") != std::string::npos &&
                          line.find(":SSL routines::" + reason + ")") != std::string::npos);
    EXPECT_TRUE(found) << ::testing::PrintToString(log.lines);
}

// A server that ends its session in order, with its close notification,
// says goodbye between frames; one that does so after part of a frame has
// cut that message short, and the record says so.
TEST_F(ConnectionTLSTest, AnOrderlyEndInTheMiddleOfAMessageIsRecordedAsAMessageCutShort) {
    using Spoil = testtls::HostileTlsPeer::Spoil;
    struct Case {
        Spoil spoil;
        const char* record;
    } cases[] = {
        {Spoil::SaysGoodbyeBetweenFrames, "Connection 20 remotely disconnected gracefully (rx)"},
        {Spoil::SaysGoodbyeInTheMiddleOfAMessage,
         "Connection 21 remotely disconnected in the middle of a message, which was cut short (rx)"},
    };
    uint16_t id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        testtls::HostileTlsPeer peer(c.spoil);
        testbus::LogCapture log;
        connections.push_back(std::make_unique<Connection>(
            id, "found", std::make_unique<TCPTransport>(OwnedFd(), &app, "127.0.0.1", peer.port(), true), &app,
            nullptr));
        connections.back()->start();
        ASSERT_TRUE(recorder.waitForState(id, 8, std::chrono::seconds(60)));
        wxLog::FlushActive();
        EXPECT_TRUE(log.contains(c.record)) << ::testing::PrintToString(log.lines);
        ++id;
    }
}

}  // namespace
