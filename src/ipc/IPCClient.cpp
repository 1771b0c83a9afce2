#include "IPCClient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "IPCPaths.h"
#include "OwnedFd.h"

namespace {

constexpr char kRequestEnd = 0x04;

Failure<> systemError(const char* format) {
    const int error = errno;
    return Failure(wxString::Format(format, static_cast<unsigned long>(error), wxString(std::strerror(error))));
}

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

Result<wxString> sendIPCRequestTo(const std::string& socketPath, const wxString& command,
                                  std::chrono::milliseconds replyLimit) {
    const OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (!socket) return systemError("IPC client AF_UNIX socket error %lu (%s)");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return systemError(
            "IPC client AF_UNIX connect error %lu (%s). Make sure the client is already running before calling "
            "the IPC");
    // Only a client run by root or by this user is believed; anyone can put
    // a socket of their own in a shared directory.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != 0 && peer.uid != ::geteuid()))
        return Failure(wxString::Format("IPC client: the socket %s belongs to user %u, neither root nor you; not used",
                                        socketPath, static_cast<unsigned>(peer.uid)));

    const wxScopedCharBuffer utf8 = command.utf8_str();
    if (!sendAll(fd, utf8.data(), utf8.length())) return systemError("IPC AF_UNIX client write error %lu (%s)");
    if (!sendAll(fd, &kRequestEnd, 1)) return systemError("IPC AF_UNIX client writing delim error %lu (%s)");

    timeval limit{};
    limit.tv_sec = static_cast<time_t>(replyLimit.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((replyLimit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string bytes;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            bytes.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        // A reply cut short is no reply.
        if (errno == EAGAIN || errno == EWOULDBLOCK) errno = ETIMEDOUT;
        return systemError("IPC AF_UNIX client read error %lu (%s)");
    }
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty()) return Failure("IPC AF_UNIX client: the reply is not valid UTF-8");
    return text;
}

Result<wxString> sendIPCRequest(const wxString& command) { return sendIPCRequestTo(IPCPaths.socketPath(), command); }
