#include "IPCClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "IPCPaths.h"
#include "OwnedFd.h"

namespace {


Failure<> systemError(const char* format) {
    const int error = errno;
    return Failure(wxString::Format(format, static_cast<unsigned long>(error), wxString(std::strerror(error))));
}

using Clock = std::chrono::steady_clock;

// The time left until `deadline`, at least one millisecond while any is left,
// zero once it has passed.
std::chrono::milliseconds timeLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// Bounds the socket's blocking sends, and its connect: a client whose
// listening queue is full (stuck, or flooded by other callers) would
// otherwise keep the caller in connect for good.
void limitSends(int fd, std::chrono::milliseconds limit) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(limit.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

bool sendAll(int fd, const char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const std::chrono::milliseconds left = timeLeft(deadline);
        if (left.count() == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        limitSends(fd, left);
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // the deadline decides
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Waits for the reply's next bytes until `deadline`: false with errno set
// when none came in time.
bool waitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        const std::chrono::milliseconds left = timeLeft(deadline);
        if (left.count() == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd waiting{fd, POLLIN, 0};
        const int n = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

Result<wxString> sendIPCRequestTo(const std::string& socketPath, const wxString& command,
                                  std::chrono::milliseconds replyLimit) {
    // One limit for the whole exchange: a caller such as a script must get
    // an answer or a failure in that time, however the client behaves.
    const Clock::time_point deadline = Clock::now() + replyLimit;
    const OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (!socket) return systemError("IPC client AF_UNIX socket error %lu (%s)");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    int connected = -1;
    for (;;) {
        limitSends(fd, std::max(timeLeft(deadline), std::chrono::milliseconds(1)));
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // A signal cuts a waiting connect short: try again while time is left.
        if (connected == 0 || errno != EINTR || timeLeft(deadline).count() == 0) break;
    }
    // The listening queue stayed full for the whole limit.
    if (connected != 0 && errno == EAGAIN) errno = ETIMEDOUT;
    if (connected != 0)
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
    if (!sendAll(fd, utf8.data(), utf8.length(), deadline))
        return systemError("IPC AF_UNIX client write error %lu (%s)");
    if (!sendAll(fd, &kControlRequestEnd, 1, deadline))
        return systemError("IPC AF_UNIX client writing delim error %lu (%s)");

    std::string bytes;
    char chunk[512];
    for (;;) {
        // The limit holds for the whole reply, not for each piece of it: a
        // client that sends a byte now and then must not hold the caller.
        if (!waitReadable(fd, deadline)) return systemError("IPC AF_UNIX client read error %lu (%s)");
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        // A reply cut short is no reply.
        return systemError("IPC AF_UNIX client read error %lu (%s)");
    }
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty()) return Failure("IPC AF_UNIX client: the reply is not valid UTF-8");
    return text;
}

Result<wxString> sendIPCRequest(const wxString& command) { return sendIPCRequestTo(IPCPaths.socketPath(), command); }
