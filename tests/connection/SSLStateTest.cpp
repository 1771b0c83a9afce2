// The TLS layer against real peers (openssl s_server, socat) with
// certificates generated for the run.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "BusHarness.h"
#include "EnvironmentLocale.h"
#include "EventBus.h"
#include "FakeApplication.h"
#include "KeyPassword.h"
#include "KeyPasswordScript.h"
#include "Loopback.h"
#include "SSLState.h"
#include "TlsPeers.h"
#include "Settings.h"

namespace {

using testtls::Pki;
using testtls::ScriptedPasswords;

// Runs f on a worker thread while the main thread answers bus events.
template <class F>
auto onWorker(F f) -> decltype(f()) {
    auto result = std::async(std::launch::async, f);
    EXPECT_TRUE(testbus::pumpUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(60)));
    return result.get();
}

class SSLStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        pki = &Pki::get();
        app.values[settings::SSLCAFile.key] = pki->caFile;
    }
    void useClientCert(const std::string& setting) { app.values[settings::SSLClientCert.key] = setting; }

    // Writes all of `data` through the session.
    static bool writeAll(SSLState& s, const void* data, size_t n) {
        const auto* p = static_cast<const char*>(data);
        while (n > 0) {
            int r = s.write(p, static_cast<int>(n));
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    static bool readAll(SSLState& s, void* data, size_t n) {
        auto* p = static_cast<char*>(data);
        while (n > 0) {
            int r = s.read(p, static_cast<int>(n));
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    const Pki* pki = nullptr;
    FakeApplication app;
};

TEST(ClientCertSelectionTest, ChoosesTheEntryOfTheServerElseTheFirstPlainPath) {
    struct Case {
        const char* setting;
        const char* host;
        int port;
        const char* path;  // nullptr: no certificate can be chosen
    } cases[] = {
        {"server1:7575|/certs/a.pem,/certs/b.pem", "server1", 7575, "/certs/a.pem"},
        {"server1:7575|/certs/a.pem,/certs/b.pem", "server2", 7575, "/certs/b.pem"},
        {"server1:7575|/certs/a.pem,/certs/b.pem", "server1", 7574, "/certs/b.pem"},
        {"xserver1:7575|/certs/a.pem", "server1", 7575, nullptr},
        {"/certs/b.pem,xserver1:7575|/x.pem,server1:7575|/certs/a.pem", "server1", 7575, "/certs/a.pem"},
        {"Server1:7575|/certs/a.pem,/certs/b.pem", "server1", 7575, "/certs/b.pem"},  // exact case
        {"/certs/only.pem", "any", 1, "/certs/only.pem"},
        {",/certs/b.pem", "any", 1, nullptr},  // the first piece without "|" is empty
        {"a:1|/x.pem,b:2|/y.pem", "c", 3, nullptr},
        {"a:1|/x.pem,b:2|/y.pem", "b", 2, "/y.pem"},
        {"[::1]:7575|/v6.pem,/v4.pem", "[::1]", 7575, "/v6.pem"},
        // Entries that only look like a server's, before a plain path.
        {"a.pem|host:1,/etc/c.pem,d.pem", "host", 1, "/etc/c.pem"},
        {"a.pem|host:1,b.pem|other", "host", 1, nullptr},
    };
    for (const auto& c : cases) {
        wxString path;
        bool chosen = SSLState::selectAppropriateSSLClientCert(c.setting, c.host, c.port, &path);
        EXPECT_EQ(chosen, c.path != nullptr) << c.setting << " for " << c.host << ":" << c.port;
        if (c.path) {
            EXPECT_EQ(path, wxString(c.path)) << c.setting;
        }
    }
}

TEST_F(SSLStateTest, ExchangesBytesWithOpensslServerThatDemandsAClientCertificate) {
    useClientCert(pki->clientPlain);
    const int port = loopback::closedPort();
    auto server = testtls::startOpensslServer(port, {.requireClientCert = true});
    SSLState tls(&app, "127.0.0.1", port);
    testbus::LogCapture log;
    ASSERT_EQ(tls.connect().error(), wxString());
    EXPECT_TRUE(log.contains("Using ClientSSLCert at " + pki->clientPlain));

    const char ping[] = "ping-from-client";
    ASSERT_TRUE(writeAll(tls, ping, sizeof ping));
    char seen[sizeof ping] = {};
    ASSERT_TRUE(server->readOutput(seen, sizeof seen));
    EXPECT_EQ(0, std::memcmp(seen, ping, sizeof ping));

    const char pong[] = "pong-from-server";
    ASSERT_TRUE(server->writeInput(pong, sizeof pong));
    char got[sizeof pong] = {};
    ASSERT_TRUE(readAll(tls, got, sizeof got));
    EXPECT_EQ(0, std::memcmp(got, pong, sizeof pong));

    // The server's certificate is named by its subject, on one line; no host
    // name check took place (CN=server.test, reached as 127.0.0.1).
    const wxString info = tls.peerCertificateInfo();
    EXPECT_NE(info.find("CN=server.test"), wxString::npos) << info;
    EXPECT_EQ(info.find_first_of("\t\r\n"), wxString::npos);
    tls.close();
}

TEST_F(SSLStateTest, RefusesConfigurationsAndServersThatCannotBeTrusted) {
    const int port = loopback::closedPort();
    const std::string where = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* name;
        std::string caFile;
        bool serverRunning;
        std::string expectedStart;
    } cases[] = {
        {"no CA configured", "", false,
         "You must specify the SSLCAFile in the settings when connecting to " + where +
             ". In the client right click USB Servers->Advanced Settings->Certificate Authority File"},
        {"CA file missing", pki->dir + "/missing.pem", false,
         "Error -0x0002 loading CA certificate when connecting to " + where + ", No such file or directory. Double-check"},
        {"CA file without a certificate", pki->serverKey, false,
         "Error -0x" /* the library's code */},
        {"server signed by another CA", pki->otherCaFile, true,
         "Error -0xa000086 during SSL handshake when connecting to " + where +
             ", certificate verify failed: "},
        {"nothing listening", pki->caFile, false,
         "Error -0x006f calling ssl net connect to " + where + ", Connection refused"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<testtls::Process> server;
        if (c.serverRunning) server = testtls::startOpensslServer(port);
        app.values[settings::SSLCAFile.key] = c.caFile;
        SSLState tls(&app, "127.0.0.1", port);
        const wxString error = tls.connect().error();
        EXPECT_TRUE(error.StartsWith(c.expectedStart)) << c.name << ": " << error;
        if (c.caFile == pki->serverKey) {
            EXPECT_NE(error.find(" loading CA certificate when connecting to " + where), wxString::npos) << error;
        }
        // Nothing passes over a link that failed to come up.
        char byte = 0;
        EXPECT_LT(tls.read(&byte, 1), 0) << c.name;
        EXPECT_LT(tls.write("x", 1), 0) << c.name;
    }
}

TEST_F(SSLStateTest, ProtectedKeyIsOpenedWithThePasswordAskedOnceThenCached) {
    const std::string keyFile = pki->copyAs(pki->clientLegacy, "cached-legacy.pem");
    useClientCert(keyFile);
    ScriptedPasswords passwords({Pki::kKeyPassword});
    const int port = loopback::closedPort();
    {
        auto server = testtls::startOpensslServer(port, {.requireClientCert = true});
        SSLState tls(&app, "127.0.0.1", port);
        EXPECT_EQ(onWorker([&] { return tls.connect().error(); }), wxString());
        EXPECT_EQ(passwords.asked, 1);
        EXPECT_EQ(passwords.prompt, "Enter the SSL certificate password:");
        // The certificate really went to the server: it completed a handshake
        // that demands one, and the link carries data.
        ASSERT_TRUE(writeAll(tls, "x", 1));
        char c = 0;
        ASSERT_TRUE(server->readOutput(&c, 1));
        tls.close();
    }
    // A second link with the same key file is set up without asking.
    SSLState again(&app, "127.0.0.1", port);
    EXPECT_EQ(onWorker([&] { return again.init().error(); }), wxString());
    EXPECT_EQ(passwords.asked, 1);
}

TEST_F(SSLStateTest, KeyPasswordAttemptsEndWithThePartsTexts) {
    const std::string wrong = "wrong";
    struct Case {
        const char* name;
        std::string source;
        std::vector<wxString> answers;
        int asked;
        std::string errorFormat;  // %s: the key file
        const char* logged;
        int loggedTimes;
    } cases[] = {
        {"wrong three times", pki->clientLegacy, {wrong, wrong, wrong}, 3,
         "Error: Password incorrect for client certificate %s", "Invalid password for Client Certificate", 3},
        {"no answer", pki->clientLegacy, {"", "", ""}, 3,
         "Error, password required for certificate %s, but none provided", "Password is required for Client Certificate", 4},
        {"right on the third try", pki->clientLegacy, {"", wrong, Pki::kKeyPassword}, 3, "", nullptr, 0},
        {"PKCS#8 with AES", pki->clientPkcs8Aes, {Pki::kKeyPassword}, 1, "", nullptr, 0},
        {"DER, protected PKCS#8", pki->clientDerProtected, {wrong, Pki::kKeyPassword}, 2, "",
         "Invalid password for Client Certificate", 1},
        // The library's own code and words follow "Error -0x"; the rest is ours.
        {"certificate without its key", pki->serverCert, {}, 0,
         "Error -0x* loading client certificate privatekey (%s) connecting to server1:7575, ", nullptr, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string keyFile = pki->copyAs(c.source, "attempts-" + std::to_string(n++) + ".pem");
        useClientCert(keyFile);
        ScriptedPasswords passwords(c.answers);
        testbus::LogCapture log;
        SSLState tls(&app, "server1", 7575);
        const wxString error = onWorker([&] { return tls.init().error(); });
        wxLog::FlushActive();
        const size_t star = c.errorFormat.find('*');
        if (star != std::string::npos) {
            const wxString tail = wxString::Format(wxString(c.errorFormat.substr(star + 1)), keyFile);
            EXPECT_TRUE(error.StartsWith(c.errorFormat.substr(0, star))) << c.name << ": " << error;
            EXPECT_NE(error.find(tail), wxString::npos) << c.name << ": " << error;
        } else {
            const std::string expected =
                c.errorFormat.empty() ? "" : wxString::Format(wxString(c.errorFormat), keyFile).ToStdString();
            EXPECT_EQ(error.ToStdString(), expected) << c.name;
        }
        EXPECT_EQ(passwords.asked, c.asked) << c.name;
        if (c.logged) {
            // Records carry a time stamp in front.
            const std::string record = std::string(c.logged) + " " + keyFile;
            int times = 0;
            for (const auto& line : log.lines)
                if (line.size() >= record.size() && line.compare(line.size() - record.size(), record.size(), record) == 0)
                    ++times;
            EXPECT_EQ(times, c.loggedTimes) << c.name;
        }
        for (const auto& line : log.lines) EXPECT_EQ(line.find(Pki::kKeyPassword), std::string::npos) << line;
    }
}

// Under a UTF-8 locale and under the C locale alike (where a password outside
// ASCII went as no password), in UTF-8, the 63-byte rule counting its bytes.
TEST(KeyPasswordRequestTest, AnswerIsHandedOverInTheLocaleEncodingWhenItFits) {
    wxString fits, over;
    for (int i = 0; i < 31; ++i) fits += wxUniChar(0xE4);
    over = fits + wxUniChar(0xE4);
    fits += "a";
    struct Case {
        wxString answer;
        std::string expected;
    } cases[] = {
        {wxString(63, 'a'), std::string(63, 'a')},
        {wxString(64, 'a'), ""},
        {wxString::FromUTF8("p\xC3\xA4ss\xE2\x82\xAC"), "p\xC3\xA4ss\xE2\x82\xAC"},
        {fits, fits.utf8_string()},  // 63 bytes
        {over, ""},                   // 64 bytes
        {wxString(), ""},  // a cancelled dialog
    };
    for (const std::string& name : environmentlocale::both()) {
        environmentlocale::Scope locale(name);
        for (const auto& c : cases) {
            SCOPED_TRACE(name + ": " + c.answer.utf8_string());
            ScriptedPasswords passwords({c.answer});
            char buffer[kKeyPasswordBufferSize];
            std::memset(buffer, 'x', sizeof buffer);
            EXPECT_TRUE(onWorker([&] { return getSSLKeyPassword(buffer); }));
            EXPECT_EQ(std::string(buffer), c.expected);
            EXPECT_EQ(buffer[sizeof buffer - 1], '\0');
        }
    }
}

// Reverse links: the server opened the TCP connection and the client takes
// the client role of TLS on the socket it was handed.
TEST_F(SSLStateTest, HandshakeOnAPassedInSocket) {
    const int port = loopback::closedPort();
    auto connectTo = [&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    {
        auto server = testtls::startOpensslServer(port);
        int fd = connectTo();
        SSLState tls(&app, "127.0.0.1", port);
        ASSERT_TRUE(tls.setupPassedInSocket(fd));
        ASSERT_TRUE(writeAll(tls, "rev", 3));
        char seen[3];
        ASSERT_TRUE(server->readOutput(seen, 3));
        EXPECT_EQ(std::string(seen, 3), "rev");
        tls.close();
        ::close(fd);  // the caller's socket
    }
    // A failed handshake is logged; afterwards reads and writes from two threads
    // at once report the failure and never run the handshake again.
    app.values[settings::SSLCAFile.key] = pki->otherCaFile;
    auto server = testtls::startOpensslServer(port);
    int fd = connectTo();
    SSLState tls(&app, "127.0.0.1", port);
    testbus::LogCapture log;
    EXPECT_FALSE(tls.setupPassedInSocket(fd));
    wxLog::FlushActive();
    EXPECT_TRUE(log.contains("Reverse SSL Error -0xa000086 during SSL handshake when connecting to 127.0.0.1:" +
                             std::to_string(port)));
    std::atomic<int> failures{0};
    std::thread reader([&] {
        char b[16];
        for (int i = 0; i < 100; ++i)
            if (tls.read(b, sizeof b) < 0) ++failures;
    });
    for (int i = 0; i < 100; ++i)
        if (tls.write("hello", 5) < 0) ++failures;
    reader.join();
    EXPECT_EQ(failures, 200);
    EXPECT_EQ(tls.lastError(), -0x0A000086);  // the library's "certificate verify failed"
    // What the framing's record of those failures names as their cause.
    EXPECT_TRUE(tls.lastFailure().StartsWith("TLS set-up failed: Reverse SSL Error -0xa000086 during SSL handshake "
                                             "when connecting to 127.0.0.1:" + std::to_string(port) +
                                             ", certificate verify failed: "))
        << tls.lastFailure();
    ::close(fd);
}

// Close from another thread ends a read blocked on an idle link, a write
// blocked on a peer that stopped reading, and a handshake with a silent peer.
TEST_F(SSLStateTest, CloseReleasesEveryBlockedThread) {
    const int port = loopback::closedPort();
    {
        auto server = testtls::startOpensslServer(port);
        SSLState tls(&app, "127.0.0.1", port);
        ASSERT_EQ(tls.connect().error(), wxString());
        auto reader = std::async(std::launch::async, [&] {
            char b[8];
            return tls.read(b, sizeof b);
        });
        // The server never reads its output pipe, so it stops taking data and
        // the socket buffers fill up.
        auto writer = std::async(std::launch::async, [&] {
            std::vector<char> chunk(1 << 16, 'w');
            for (;;) {
                int r = tls.write(chunk.data(), static_cast<int>(chunk.size()));
                if (r <= 0) return r;
            }
        });
        EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        tls.close();
        EXPECT_EQ(reader.get(), 0);
        EXPECT_EQ(writer.get(), 0);
    }
    {
        // A listener that accepts nothing and says nothing.
        loopback::Listener silent;
        ASSERT_TRUE(silent.ok());
        SSLState tls(&app, "127.0.0.1", silent.port());
        auto connecting = std::async(std::launch::async, [&] { return tls.connect().error(); });
        EXPECT_EQ(connecting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        tls.close();
        EXPECT_TRUE(connecting.get().StartsWith("Error -0x007d during SSL handshake")); // ECANCELED
    }
}

// One reader and one writer thread move data both ways at once through an
// echo; every byte comes back in order. socat's echo blocks once its pipe is
// full, so the writer stays at most a window ahead of the reader.
TEST_F(SSLStateTest, ConcurrentReadAndWriteKeepTheStreamIntact) {
    const int port = loopback::closedPort();
    auto echo = testtls::startSocatTls(port, "PIPE");
    SSLState tls(&app, "127.0.0.1", port);
    ASSERT_EQ(tls.connect().error(), wxString());
    std::vector<unsigned char> data(4 << 20);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    constexpr size_t kWindow = 32 * 1024;
    std::mutex mutex;
    std::condition_variable progress;
    size_t received = 0;
    auto writer = std::async(std::launch::async, [&] {
        size_t sent = 0;
        std::uniform_int_distribution<size_t> size(1, 20000);
        while (sent < data.size()) {
            size_t n = std::min({size(rng), data.size() - sent, kWindow});
            {
                std::unique_lock<std::mutex> lock(mutex);
                progress.wait(lock, [&] { return sent + n - received <= kWindow; });
            }
            if (!writeAll(tls, data.data() + sent, n)) return false;
            sent += n;
        }
        return true;
    });
    std::vector<unsigned char> back(data.size());
    bool complete = true;
    while (complete && received < back.size()) {
        int r = tls.read(back.data() + received, static_cast<int>(back.size() - received));
        complete = r > 0;
        std::lock_guard<std::mutex> lock(mutex);
        if (complete) received += static_cast<size_t>(r);
        progress.notify_all();
    }
    EXPECT_TRUE(complete);
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(back == data);
    tls.close();
}

// Certificates in DER: the client's file holds its certificate and then its
// key (plain or protected PKCS#8), the CA file one certificate.
TEST_F(SSLStateTest, ClientCertificateAndCAInDER) {
    app.values[settings::SSLCAFile.key] = pki->caDer;
    struct Case {
        const char* name;
        std::string file;
        std::vector<wxString> answers;
        int asked;
    } cases[] = {
        {"plain key", pki->clientDer, {}, 0},
        {"protected key", pki->copyAs(pki->clientDerProtected, "der-protected.der"), {Pki::kKeyPassword}, 1},
    };
    for (const auto& c : cases) {
        useClientCert(c.file);
        ScriptedPasswords passwords(c.answers);
        const int port = loopback::closedPort();
        auto server = testtls::startOpensslServer(port, {.requireClientCert = true});
        SSLState tls(&app, "127.0.0.1", port);
        ASSERT_EQ(onWorker([&] { return tls.connect().error(); }), wxString()) << c.name;
        EXPECT_EQ(passwords.asked, c.asked) << c.name;
        // The server took the certificate: it completed a handshake that demands one.
        ASSERT_TRUE(writeAll(tls, "d", 1)) << c.name;
        char seen = 0;
        ASSERT_TRUE(server->readOutput(&seen, 1)) << c.name;
        tls.close();
    }
}

// A prompt nobody answers ends the attempts when its time is up: the link's
// set-up does not wait for two more.
TEST_F(SSLStateTest, UnansweredKeyPasswordPromptEndsTheSetUpAfterItsTimeLimit) {
    const std::string keyFile = pki->copyAs(pki->clientLegacy, "unanswered.pem");
    useClientCert(keyFile);
    struct Silent : wxEvtHandler {
        int asked = 0;
        void handle(wxThreadEvent& e) {
            if (bus::payloadIf<GetPasswordPayload>(e)) ++asked;
        }
    } silent;
    bus::Bindings bindings;
    bindings.bind(EventId::GetPassword, &Silent::handle, &silent);
    SSLState tls(&app, "server1", 7575);
    tls.setKeyPasswordLimit(std::chrono::milliseconds(200));
    const wxString error = onWorker([&] { return tls.init().error(); });
    EXPECT_EQ(error, wxString::Format("Error, password required for certificate %s, but none provided", keyFile));
    // The request may still wait in the queue when the set-up has given up.
    EXPECT_TRUE(testbus::pumpUntil([&] { return silent.asked >= 1; }));
    testbus::pump();
    EXPECT_EQ(silent.asked, 1);
}

// Every suite a server may have been set up with: the server allows one
// suite only, and the client must offer it.
TEST_F(SSLStateTest, HandshakesWithServersThatAllowASingleSuite) {
    struct Case {
        const char* suite;
        bool tls13;
        bool rsa;  // the suite needs the server's RSA certificate
    } cases[] = {
        {"TLS_AES_128_GCM_SHA256", true, false},
        {"TLS_AES_256_GCM_SHA384", true, false},
        {"TLS_CHACHA20_POLY1305_SHA256", true, false},
        {"ECDHE-ECDSA-AES128-GCM-SHA256", false, false},
        {"ECDHE-ECDSA-AES256-GCM-SHA384", false, false},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", false, false},
        {"ECDHE-ECDSA-AES256-SHA384", false, false},
        {"ECDHE-ECDSA-AES128-SHA", false, false},
        {"ECDHE-ECDSA-AES128-CCM", false, false},
        {"ECDHE-ECDSA-AES256-CCM8", false, false},
        {"ECDHE-ECDSA-CAMELLIA256-SHA384", false, false},
        {"ECDHE-RSA-AES256-GCM-SHA384", false, true},
        {"ECDHE-RSA-CHACHA20-POLY1305", false, true},
        {"ECDHE-RSA-AES128-SHA256", false, true},
        {"DHE-RSA-AES256-GCM-SHA384", false, true},
        {"DHE-RSA-AES128-CCM", false, true},
        {"DHE-RSA-CAMELLIA128-SHA", false, true},
        {"AES256-GCM-SHA384", false, true},
        {"AES128-SHA", false, true},
        {"AES256-CCM8", false, true},
        {"CAMELLIA256-SHA256", false, true},
    };
    for (const auto& c : cases) {
        const int port = loopback::closedPort();
        std::vector<std::string> only = c.tls13 ? std::vector<std::string>{"-tls1_3", "-ciphersuites", c.suite}
                                                : std::vector<std::string>{"-tls1_2", "-cipher", c.suite};
        auto server = testtls::startOpensslServer(port, {.rsaCertificate = c.rsa, .extraArgs = only});
        SSLState tls(&app, "127.0.0.1", port);
        EXPECT_EQ(tls.connect().error(), wxString()) << c.suite;
        tls.close();
    }
}

// Records that have arrived together reach the session in one receive from
// the socket, straight into the library's buffer: never a header and then a
// body, each a system call of its own. The server writes six full records
// (and TLS 1.3 its session tickets before them); once they are all in the
// client's socket, reading them takes two or three receives, however the
// reads are cut.
TEST_F(SSLStateTest, RecordsThatHaveArrivedAreTakenInOnePiece) {
    class CountingLink : public SocketTlsLink {
    public:
        long receive(uint8_t* buffer, size_t n) override {
            const long r = SocketTlsLink::receive(buffer, n);
            if (r > 0) ++pieces;
            return r;
        }
        std::atomic<int> pieces{0};
    };
    constexpr int kRecords = 6;
    constexpr size_t kRecord = 16384;
    loopback::Listener listener;
    ASSERT_TRUE(listener.ok());
    OwnedFd clientSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int client = clientSocket.get();
    // Room for all six records whatever the system's default window.
    const int room = 1 << 20;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listener.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);

    std::vector<uint8_t> data(kRecords * kRecord);
    std::mt19937 rng(11);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    std::atomic<int> written{0};  // 1: all of it, -1: the server failed
    std::promise<void> done;
    // The server's socket stays open until the client has read; at the end
    // it is shut down, which also ends a server still waiting in a call.
    struct Joined {
        std::promise<void>& done;
        int fd;
        std::thread thread;
        ~Joined() {
            done.set_value();
            ::shutdown(fd, SHUT_RDWR);
            thread.join();
        }
    } server{done, accepted, std::thread([&] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL* ssl = nullptr;
        if (ctx && SSL_CTX_use_certificate_chain_file(ctx, pki->serverCert.c_str()) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, pki->serverKey.c_str(), SSL_FILETYPE_PEM) == 1) {
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, accepted);
            if (SSL_accept(ssl) == 1) {
                bool ok = true;
                for (int i = 0; ok && i < kRecords; ++i) ok = SSL_write(ssl, data.data() + i * kRecord, kRecord) == int(kRecord);
                written = ok ? 1 : -1;
            }
        }
        if (written != 1) written = -1;
        done.get_future().wait();
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(accepted);
    })};

    CountingLink link;
    link.setSocket(client);
    TlsSession session(&app, TlsPeerName{TlsPeerName::Kind::Outgoing, "127.0.0.1", listener.port()}, &link);
    ASSERT_EQ(session.init().error(), wxString());
    ASSERT_EQ(session.handshake(TlsSession::kHandshakeWaitMs).error(), wxString());
    const int handshakePieces = link.pieces;
    // Everything the server wrote is in the client's socket (each record adds
    // at least its header and tag).
    const size_t wire = kRecords * (kRecord + 5 + 16);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int queued = 0;
    while (written >= 0 && (written == 0 || (::ioctl(client, FIONREAD, &queued) == 0 && size_t(queued) < wire)) &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{client, POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    ASSERT_EQ(written, 1);
    ASSERT_GE(size_t(queued), wire);

    std::vector<uint8_t> back(data.size());
    size_t got = 0;
    // A frame's prefix, then the rest, as the framing reads.
    for (const size_t want : {size_t(8), data.size() - 8}) {
        const size_t end = got + want;
        while (got < end) {
            const int r = session.read(back.data() + got, int(end - got));
            ASSERT_GT(r, 0);
            got += size_t(r);
        }
    }
    EXPECT_TRUE(back == data);
    // About 96 KiB: two pieces with a receive buffer of four records; two
    // per record (twelve and more) without reading ahead.
    EXPECT_LE(link.pieces - handshakePieces, 3) << "pieces taken from the socket for " << kRecords << " records";
    session.close();
}

}  // namespace
