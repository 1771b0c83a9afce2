#pragma once
// TLS over one TCP socket: the TLS session of a TCPTransport, on an outgoing
// link (connect with a time-out, then the handshake) or on a socket a server
// opened towards us (the handshake as client on it).
//
// The socket is driven without blocking underneath the session, and read in
// large pieces: the session reads ahead, so one receive takes every record
// that has arrived (up to the session's buffer) straight into the library's
// buffer, and a record is never read as a header and then a body with a wait
// between.

#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "OwnedFd.h"
#include "Result.h"
#include "TlsSession.h"

class Application;

// A TCP socket under a TLS session, with an eventfd that wakes every wait.
class SocketTlsLink : public TlsLink {
public:
    SocketTlsLink();
    void setSocket(int fd) { socket.store(fd); }
    int getSocket() const { return socket.load(); }
    int wakeDescriptor() const { return wakeFd.get(); }

    long receive(uint8_t* buffer, size_t n) override;
    long transmit(const uint8_t* data, size_t n, bool more) override;
    Wait wait(bool forReading, int timeoutMs) override;
    void wake() override;

private:
    std::atomic<int> socket{-1};
    OwnedFd wakeFd;
    std::atomic<bool> woken{false};
};

class SSLState {
public:
    // How long one wait for the peer may last during the handshake.
    static constexpr int kReadTimeoutMs = TlsSession::kHandshakeWaitMs;
    // The connect time-out of an outgoing TLS link.
    static constexpr uint32_t kConnectTimeoutMs = 7000;

    // `host` and `port` name the server (for an accepted socket: where it came from).
    SSLState(Application* app, const wxString& host, int port);
    ~SSLState();
    SSLState(const SSLState&) = delete;
    SSLState& operator=(const SSLState&) = delete;

    // Prepares the client certificate, its key and the CA chain from the
    // settings. May ask the user for the key's password (on this thread,
    // waiting for the main thread).
    Result<> init() { return session->init(); }

    // Outgoing link: init, connect with a time-out, handshake.
    Result<> connect();

    // Accepted socket: init and handshake as client; failures are logged (they
    // have nowhere else to go). The socket stays the caller's to close.
    // Returns true when the link is ready.
    bool setupPassedInSocket(int socketFd);

    // See TlsSession::read and write.
    int read(void* buffer, int n) { return session->read(buffer, n); }
    int write(const void* buffer, int n, bool more = false) { return session->write(buffer, n, more); }

    // Close thread: the session's close (notification, wakes), then the
    // socket is shut down. Safe while the other threads are inside read or write.
    void close();

    wxString peerCertificateInfo() { return session->peerCertificateInfo(); }
    int lastError() const { return session->lastError(); }
    wxString lastFailure() const { return session->lastFailure(); }
    bool isClosing() const { return session->isClosing(); }
    bool isReady() const { return session->isReady(); }
    // The TLS socket (-1 when there is none).
    int socketFd() const { return link.getSocket(); }
    // Hands the socket of an outgoing link to the caller, who keeps it open
    // until this object is gone; none when there is none.
    OwnedFd takeSocket();
    void setKeyPasswordLimit(std::chrono::milliseconds limit) { session->setKeyPasswordLimit(limit); }
    // How long one wait for the peer may last in an outgoing handshake
    // (kReadTimeoutMs unless changed; -1 no limit). Tests whose peers a
    // loaded machine may hold back for longer set it out of their way.
    void setHandshakeWaitLimit(int ms) { handshakeWaitMs = ms; }

    // Pure choice of the client certificate path (TlsSession::selectClientCertificate).
    static bool selectAppropriateSSLClientCert(const wxString& setting, const wxString& host, int port,
                                               wxString* path) {
        return TlsSession::selectClientCertificate(setting, host, port, path);
    }

private:
    wxString host;
    int port;
    SocketTlsLink link;
    std::unique_ptr<TlsSession> session;
    // The socket of an outgoing link until the transport takes it.
    OwnedFd ownSocket;
    int handshakeWaitMs = kReadTimeoutMs;
};

// The socket connect with a time-out under an outgoing TLS link: resolves
// `host`, tries each address with a non-blocking connect that waits at most
// `timeoutMs`, and gives a connected socket (TCP_NODELAY set), or why not. A
// signal on `wakeFd` (when not -1) abandons the wait.
Result<OwnedFd, TlsError> netConnectWithTimeout(const char* host, const char* port, uint32_t timeoutMs,
                                                int wakeFd = -1);
