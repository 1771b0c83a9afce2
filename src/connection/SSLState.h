#pragma once
// The TLS layer of one TCPTransport: mbed TLS objects, the client certificate
// chosen per server, the CA chain, the handshake in the client role (on an
// outgoing link or on a socket a server opened towards us), and the reads and
// writes of the connection's receive and send threads.
//
// mbed TLS contexts are not safe for concurrent use, so every call into the
// session runs under one mutex. The socket is driven non-blocking underneath
// (MSG_DONTWAIT) and the waits for readiness happen outside the mutex, so a
// writer stuck on a full socket never keeps the reader from draining the
// other direction. An eventfd wakes every wait when the link is closed.

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "OwnedFd.h"
#include "Result.h"

class Application;

class SSLState {
public:
    // How long one wait for the peer may last during the handshake; after the
    // handshake it is how often a blocked read looks at the closing flag.
    static constexpr int kReadTimeoutMs = 5000;
    // The connect time-out of an outgoing TLS link.
    static constexpr uint32_t kConnectTimeoutMs = 7000;
    // How long close() tries to get the close notification out.
    static constexpr int kCloseNotifyLimitMs = 1000;

    // `host` and `port` name the server (for an accepted socket: where it came from).
    SSLState(Application* app, const wxString& host, int port);
    ~SSLState();
    SSLState(const SSLState&) = delete;
    SSLState& operator=(const SSLState&) = delete;

    // Prepares the client certificate, its key and the CA chain from the
    // settings. May ask the user for the key's password (on this thread,
    // waiting for the main thread).
    Result<> init();

    // Outgoing link: init, connect with a time-out, handshake.
    Result<> connect();

    // Accepted socket: init and handshake as client; failures are logged (they
    // have nowhere else to go). The socket stays the caller's to close.
    // Returns true when the link is ready.
    bool setupPassedInSocket(int socketFd);

    // Receive thread: >0 bytes read, 0 end of stream or closing, <0 the TLS error
    // (also kept in lastError()). errno is the socket's error, or EPROTO for a
    // failure of the TLS layer itself.
    int read(void* buffer, int n);
    // Send thread: bytes accepted (at most one record's worth), 0 when closing, <0 error.
    int write(const void* buffer, int n);

    // Close thread: sets the closing flag, sends the close notification (bounded
    // in time, serialised with the writer), shuts the socket down and wakes every
    // wait. Safe while the other threads are still inside read or write.
    void close();

    // The server's certificate as one line of text; empty when there is none.
    wxString peerCertificateInfo();

    int lastError() const { return lastSSLError.load(); }
    bool isClosing() const { return closing.load(); }
    bool isReady() const { return ready.load(); }
    // The TLS socket (-1 when there is none).
    int socketFd() const { return sockFd.load(); }
    // Hands the socket of an outgoing link to the caller, who keeps it open
    // until this object is gone; none when there is none.
    OwnedFd takeSocket();

    // Pure choice of the client certificate path for `host`:`port` from the
    // SSLClientCert setting; false when the setting names none.
    static bool selectAppropriateSSLClientCert(const wxString& setting, const wxString& host, int port,
                                               wxString* path);

    // The library's description of a code (at most 254 characters).
    static wxString errorText(int code);

private:
    enum class Wait { Read, Write, Either };
    enum class WaitResult { Ready, TimedOut, Closed };

    Result<> loadClientCertificate(const wxString& setting);
    Result<> loadPrivateKey(const wxString& path);
    Result<> loadCA();
    // Seed, blocking socket, configuration, session, handshake; `prefix` is put
    // before every error text.
    Result<> handshake(const wxString& prefix);
    Failure<> failure(const wxString& prefix, int code, const char* what);

    // Waits until the socket can do `what`, the link is closed or `timeoutMs`
    // passes (-1: no limit).
    WaitResult waitFor(Wait what, int timeoutMs);
    void wake();
    void recordFatal(int code);
    int failWithErrno(int code);
    static int bioSend(void* ctx, const unsigned char* buf, size_t len);
    static int bioRecv(void* ctx, unsigned char* buf, size_t len);

    Application* app;
    wxString host;
    int port;

    mbedtls_net_context net;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_pk_context key;
    mbedtls_x509_crt clientCert;
    mbedtls_x509_crt caChain;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    bool haveClientCert = false;
    // The socket of an outgoing link until the transport takes it. `net`
    // only ever refers to a socket: the library never closes one.
    OwnedFd ownSocket;

    std::mutex sessionMutex;
    // The writer's record is in the session's output buffer but not yet all on
    // the socket; the library expects the same write to be repeated.
    bool writePending = false;
    int pendingLength = 0;
    // Fatal error of the session: later calls report it without touching the
    // library (which would otherwise re-enter the handshake).
    int fatalError = 0;
    int socketErrno = 0;

    OwnedFd wakeFd;
    std::atomic<int> sockFd{-1};
    std::atomic<bool> closing{false};
    std::atomic<bool> ready{false};
    std::atomic<int> lastSSLError{0};
};

// The socket connect with a time-out under an outgoing TLS link: resolves
// `host`, tries each address with a non-blocking connect that waits at most
// `timeoutMs`, and leaves a connected blocking socket (TCP_NODELAY set for TCP)
// in `socket`. 0 on success, else a negative mbed TLS network code. A signal
// on `wakeFd` (when not -1) abandons the wait.
int netConnectWithTimeout(OwnedFd& socket, const char* host, const char* port, int proto, uint32_t timeoutMs,
                          int wakeFd = -1);
