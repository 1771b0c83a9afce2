#include "IPCClient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "IPCPaths.h"

namespace {

constexpr char kRequestEnd = 0x04;

wxString systemError(const char* format) {
    const int error = errno;
    return wxString::Format(format, static_cast<unsigned long>(error), wxString(std::strerror(error)));
}

class Socket {
public:
    Socket() : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    const int fd;
};

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool sendIPCRequestTo(const std::string& socketPath, const wxString& command, wxString* reply, wxString* error,
                      std::chrono::milliseconds replyLimit) {
    Socket socket;
    if (socket.fd < 0) {
        *error = systemError("IPC client AF_UNIX socket error %lu (%s)");
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = systemError(
            "IPC client AF_UNIX connect error %lu (%s). Make sure the client is already running before calling "
            "the IPC");
        return false;
    }
    // Only a client run by root or by this user is believed; anyone can put
    // a socket of their own in a shared directory.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != 0 && peer.uid != ::geteuid())) {
        *error = wxString::Format("IPC client: the socket %s belongs to user %u, neither root nor you; not used",
                                  socketPath, static_cast<unsigned>(peer.uid));
        return false;
    }

    const wxScopedCharBuffer utf8 = command.utf8_str();
    if (!sendAll(socket.fd, utf8.data(), utf8.length())) {
        *error = systemError("IPC AF_UNIX client write error %lu (%s)");
        return false;
    }
    if (!sendAll(socket.fd, &kRequestEnd, 1)) {
        *error = systemError("IPC AF_UNIX client writing delim error %lu (%s)");
        return false;
    }

    timeval limit{};
    limit.tv_sec = static_cast<time_t>(replyLimit.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((replyLimit.count() % 1000) * 1000);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string bytes;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::recv(socket.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            bytes.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        // A reply cut short is no reply.
        if (errno == EAGAIN || errno == EWOULDBLOCK) errno = ETIMEDOUT;
        *error = systemError("IPC AF_UNIX client read error %lu (%s)");
        return false;
    }
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty()) {
        *error = "IPC AF_UNIX client: the reply is not valid UTF-8";
        return false;
    }
    *reply = text;
    return true;
}

bool sendIPCRequest(const wxString& command, wxString* reply, wxString* error) {
    return sendIPCRequestTo(IPCPaths.socketPath(), command, reply, error);
}
