// The TLS layer of TCPTransport.
//
// TLS links are not available yet: a secure transport refuses to connect,
// and its TLS reads and writes fail without touching the socket, so a secure
// link can never fall back to carrying plain data.

#include <cerrno>

#include <wx/log.h>

#include "TCPTransport.h"

namespace {
// The TLS library's "feature unavailable" code, so that callers see the kind
// of number a real TLS failure gives.
constexpr int kTLSUnavailable = -0x7080;
}  // namespace

wxString TCPTransport::connectSSL() {
    lastSSLError = kTLSUnavailable;
    return wxString::Format("TLS connection to %s:%d is not supported by this build", host, port);
}

void TCPTransport::setupPassedInSecureSocket() {
    lastSSLError = kTLSUnavailable;
    wxLogError("TLS connection from %s:%d is not supported by this build", host, port);
}

void TCPTransport::sendCloseNotify() {}

void TCPTransport::freeSSL() {}

wxString TCPTransport::getPeerCertificateInfo() { return {}; }

int TCPTransport::recvSSL(void*, int) {
    if (closing) return 0;
    lastSSLError = kTLSUnavailable;
    errno = EPROTONOSUPPORT;
    return -1;
}

int TCPTransport::sendSSL(const void*, int) {
    if (closing) return 0;
    lastSSLError = kTLSUnavailable;
    errno = EPROTONOSUPPORT;
    return -1;
}
