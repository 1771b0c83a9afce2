#pragma once
// Real TLS peers for tests: a certificate authority, server and client
// certificates made with the openssl command when first needed (never
// committed, so they never expire), and `openssl s_server` / `socat` processes
// listening on loopback.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"

namespace testtls {

// The test PKI, generated once per test program in a temporary folder that is
// removed when the program ends.
struct Pki {
    std::string dir;
    std::string caFile;       // the CA that signs everything below
    std::string otherCaFile;  // an unrelated CA
    std::string serverCert;   // CN=server.test, signed by the CA
    std::string serverKey;
    // Client certificate and key in one file (the form the client reads):
    std::string clientPlain;       // key not protected
    std::string clientLegacy;      // key in the traditional PEM form, AES-256, password kKeyPassword
    std::string clientPkcs8Aes;    // key in OpenSSL 3's default PKCS#8 form (AES), password kKeyPassword
    std::string clientDer;         // DER: the certificate, then the key (PKCS#8, not protected)
    std::string clientDerProtected;  // DER: the certificate, then the key as protected PKCS#8, kKeyPassword
    std::string caDer;             // the CA certificate in DER
    std::string serverRsaCert;     // CN=server.test with an RSA key, signed by the CA
    std::string serverRsaKey;

    static constexpr const char* kKeyPassword = "orv key pass";

    static const Pki& get();
    // A copy of `file` under a new name in the PKI folder (a distinct path for
    // tests of the per-path password cache).
    std::string copyAs(const std::string& file, const std::string& name) const;
};

// A child process with pipes to its standard input and output. The
// destructor ends it (SIGTERM, then SIGKILL) and reaps it.
class Process {
public:
    explicit Process(const std::vector<std::string>& argv);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    int stdinFd() const { return in_; }
    int stdoutFd() const { return out_; }
    void closeStdin();
    // Reads exactly n bytes from the child's output; false on end or time-out.
    bool readOutput(void* buffer, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool writeInput(const void* buffer, size_t n);
    void stop();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

// Waits until a socket listens on 127.0.0.1:port.
bool waitListening(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// `openssl s_server` on 127.0.0.1:port for one connection; what the client
// sends comes out on the process's output, what is written to its input goes
// to the client. `requireClientCert` makes it demand a certificate signed by the CA.
struct ServerOptions {
    bool requireClientCert = false;
    bool rsaCertificate = false;         // the RSA server certificate in place of the EC one
    std::vector<std::string> extraArgs{};  // more s_server options (-cipher, -tls1_2, ...)
    size_t socatBlock = 0;               // socat's transfer size (its -b); 0: its default, 8192
};
std::unique_ptr<Process> startOpensslServer(int port, ServerOptions options = {});

// `socat` terminating TLS on 127.0.0.1:port (any number of connections) and
// forwarding the plain bytes to `target` ("TCP:127.0.0.1:1234", "PIPE" for an echo, ...).
std::unique_ptr<Process> startSocatTls(int port, const std::string& target, ServerOptions options = {});
// The same without TLS, for baselines.
std::unique_ptr<Process> startSocatPlain(int port, const std::string& target);

// A TLS server on loopback for one client that completes the handshake and
// then spoils the session, as no well-behaved server would: every byte passes
// through its hands between the socket and its library (EC certificate of
// the test PKI, no client certificate asked for).
class HostileTlsPeer {
public:
    enum class Spoil {
        CorruptsItsRecord,       // its first record after the handshake arrives with its last byte changed
        AlertsACorruptedRecord,  // changes the last byte of the client's first record: its library
                                 // refuses it and sends the client a fatal alert
        SendsPlainText,          // answers with a line of plain text where a record belongs
        // Ends the session in order (its close notification), before any
        // frame, or after the first part of one.
        SaysGoodbyeBetweenFrames,
        SaysGoodbyeInTheMiddleOfAMessage,
    };
    explicit HostileTlsPeer(Spoil spoil);
    ~HostileTlsPeer();
    HostileTlsPeer(const HostileTlsPeer&) = delete;
    HostileTlsPeer& operator=(const HostileTlsPeer&) = delete;

    uint16_t port() const { return listener.port(); }
    // Waits until it has spoiled the session; false when the handshake or
    // the spoiling did not happen within the limit.
    bool waitSpoiled(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    void serve();

    Spoil spoil;
    loopback::Listener listener;
    std::atomic<int> socket{-1};
    std::atomic<int> outcome{0};  // 1 spoiled, -1 failed
    std::atomic<bool> stopping{false};
    std::thread thread;
};

}  // namespace testtls
