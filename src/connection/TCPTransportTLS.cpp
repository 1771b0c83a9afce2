// The TLS layer of TCPTransport: the transport's side of SSLState.

#include <cerrno>

#include "TCPTransport.h"

Result<> TCPTransport::connectSSL() {
    Result<> connected = tls->connect();
    // The TLS socket becomes the transport's own, so that close() shuts it
    // down and the destructor closes it exactly as a plain one.
    OwnedFd fd = tls->takeSocket();
    if (fd) adoptSocket(std::move(fd));
    if (!connected) lastSSLError = tls->lastError();
    return connected;
}

void TCPTransport::setupPassedInSecureSocket() {
    if (!tls->setupPassedInSocket(socket.load())) lastSSLError = tls->lastError();
}

// close() and freeSSL() both run on the connection's close thread, so close
// needs no tlsMutex (which would make a certificate query on the main thread
// wait for the close notification).
void TCPTransport::sendCloseNotify() {
    if (tls) tls->close();
}

void TCPTransport::freeSSL() {
    std::unique_ptr<SSLState> released;
    {
        std::lock_guard<std::mutex> lock(tlsMutex);
        released = std::move(tls);
    }
}

wxString TCPTransport::getPeerCertificateInfo() {
    std::lock_guard<std::mutex> lock(tlsMutex);
    return tls ? tls->peerCertificateInfo() : wxString();
}

// The receive and send threads are joined before freeSSL runs, so they find
// the state in place without taking tlsMutex on every call.
LinkIo TCPTransport::recvSSL(void* buffer, int n) {
    if (!tls) return closing ? LinkIo::ended() : LinkIo::failed(EPROTO);
    const int r = tls->read(buffer, n);
    const int err = errno;
    if (r < 0) {
        lastSSLError = r;
        keepTlsFailure(tls->lastFailure());
    }
    return LinkIo::ofCall(r, err);
}

LinkIo TCPTransport::sendSSL(const void* buffer, int n) {
    if (!tls) return closing ? LinkIo::ended() : LinkIo::failed(EPROTO);
    const int r = tls->write(buffer, n);
    const int err = errno;
    if (r < 0) {
        lastSSLError = r;
        keepTlsFailure(tls->lastFailure());
    }
    return LinkIo::ofCall(r, err);
}
