#pragma once
// The Transport over one TCP socket, plain or TLS.
//
// Made either without a socket (a server found by lookup or listed by hand:
// `connect` opens the link) or on a socket accepted by a reverse listener
// (ready at once). The TLS layer lives in TCPTransportTLS.cpp.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "LinkSockets.h"
#include "SSLState.h"
#include "Transport.h"

class TCPTransport : public Transport {
public:
    // socket: none for a transport that must connect, else an accepted socket.
    TCPTransport(OwnedFd socket, Application* app, const wxString& host, int port, bool secure);
    ~TCPTransport() override;

    wxString getName() override { return "TCPTransport"; }
    bool needsConnect() override { return socket.load() == -1; }
    Result<> connect() override;
    void close() override;
    LinkIo recv(void* buffer, int n) override;
    LinkIo sendv(const struct iovec* parts, int count, bool more) override;
    std::optional<framing::LinkCounters> linkCounters() override;
    std::optional<sockaddr_storage> peerAddress() override;
    // The TLS side (TCPTransportTLS.cpp).
    wxString getPeerCertificateInfo() override;
    void freeSSL() override;
    LinkIo recvSSL(void* buffer, int n) override;
    LinkIo sendSSL(const void* buffer, int n) override;

    // Plain connect to host and port.
    Result<> connectNormal();

    // How long one address may take to answer a connect.
    static constexpr std::chrono::milliseconds kConnectTimeout{7000};
    // Tests shorten it so that a dead address does not cost 7 s.
    void setConnectTimeout(std::chrono::milliseconds t) { connectTimeout = t; }
    std::chrono::milliseconds getConnectTimeout() const { return connectTimeout; }
    // An outgoing TLS link's wait for the peer in its handshake (see
    // SSLState::setHandshakeWaitLimit); before connect.
    void setHandshakeWaitLimit(std::chrono::milliseconds t) {
        if (tls) tls->setHandshakeWaitLimit(static_cast<int>(t.count()));
    }

    int getSocket() const { return socket.load(); }
    int getRecvFlags() const { return recvFlags; }
    bool isClosing() const { return closing.load(); }

private:
    // Connects one resolved address within the time-out; the connected,
    // blocking descriptor, or none.
    OwnedFd connectAddress(const struct addrinfo* ai);
    // Makes `fd` the link's socket.
    void adoptSocket(OwnedFd fd);

    // TLS layer (TCPTransportTLS.cpp).
    Result<> connectSSL();
    void setupPassedInSecureSocket();
    void sendCloseNotify();

    // The socket, and its number for the threads that use it: set once, by
    // the constructor or the connect, before any thread reads or writes.
    OwnedFd ownedSocket;
    // The socket in the table the SIGTERM backstop shuts links down by;
    // declared after it, so it leaves the table before the socket is closed.
    linksockets::Registration registration;
    std::atomic<int> socket{-1};
    int recvFlags;
    std::atomic<bool> closing{false};
    std::atomic<bool> shutDown{false};
    std::chrono::milliseconds connectTimeout = kConnectTimeout;
    // The TLS state of a secure transport (created with it, so that a close can
    // reach a connect under way); released by freeSSL. tlsMutex guards the
    // pointer against the main thread's certificate query.
    std::mutex tlsMutex;
    std::unique_ptr<SSLState> tls{secure ? std::make_unique<SSLState>(application, host, port) : nullptr};
};
