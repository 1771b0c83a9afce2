#include "PosixIPCServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "ChannelFiles.h"
#include "IPCPaths.h"
#include "SharedPaths.h"
#include "StrictUtf8.h"

using channelfiles::errorText;
using Clock = std::chrono::steady_clock;

namespace {

// Anyone may write a request line; only this client reads it. Anyone may
// read the reply; only this client writes it, so nobody can forge one.
constexpr mode_t kRequestPipeMode = 0622;
constexpr mode_t kResponsePipeMode = 0644;
// Anyone may reach the socket; what a caller may run is decided by its user.
constexpr mode_t kSocketDirectoryMode = 0755;
constexpr mode_t kSocketMode = 0666;
// How often the pipe loop looks whether the caller has opened the response pipe.
constexpr std::chrono::milliseconds kResponseOpenStep{10};
// How often a begun pipe line is read for its end without a sign from poll.
constexpr std::chrono::milliseconds kLineEndCheck{50};

std::string overLongReply(std::size_t limit) {
    return "ERROR: Request longer than " + std::to_string(limit) + " bytes";
}

std::string toUTF8(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

}  // namespace

PosixIPCServer::PosixIPCServer(Application& application, bool isService, IPCPathsRecord paths, ChannelLimits limits)
    : IPCServer(application, isService), channelPaths(std::move(paths)), limits(limits) {}

PosixIPCServer::~PosixIPCServer() { PosixIPCServer::stop(); }

Result<> PosixIPCServer::start() {
    if (started) return {};
    // Replies and refusals are written to callers that may have gone.
    ::signal(SIGPIPE, SIG_IGN);
    wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd) {
        const wxString why = wxString::Format("IPC Server eventfd failed, error %s", errorText(errno));
        wxLogError("%s", why);
        return Failure(why);
    }

    auto request = channelfiles::makeFifo(channelPaths.requestPipe, kRequestPipeMode);
    if (!request) {
        const wxString why =
            wxString::Format("IPC Server (mknod server pipe %s) failed: %s", channelPaths.requestPipe, request.error());
        wxLogError("%s", why);
        return Failure(why);
    }
    requestFd = std::move(*request);
    // Made here and closed at once: the caller is the response pipe's reader,
    // and the pipe loop opens it for each reply.
    if (const auto response = channelfiles::makeFifo(channelPaths.responsePipe, kResponsePipeMode); !response) {
        const wxString why = wxString::Format("IPC Server (mknod server response pipe %s) failed: %s",
                                              channelPaths.responsePipe, response.error());
        wxLogError("%s", why);
        requestFd.reset();
        sharedpaths::removeOwn(channelPaths.requestPipe, S_IFIFO);
        return Failure(why);
    }

    started = true;
    fifoThread = std::thread([this] { connectionThreadRoutine(); });
    // The socket side's failures are logged and leave the pipes serving.
    if (openSocket()) socketThread = std::thread([this] { afLocalConnectionThreadRoutine(); });
    return {};
}

bool PosixIPCServer::openSocket() {
    listenSocket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listenSocket) {
        wxLogError("IPC Server AF_UNIX socket create failed, error %s", errorText(errno));
        return false;
    }
    if (const auto made = channelfiles::makeOwnDirectory(channelPaths.socketDirectory, kSocketDirectoryMode); !made) {
        wxLogError("IPC Server bind AF_LOCAL socket failed: %s", made.error());
        listenSocket.reset();
        return false;
    }
    const std::string path = channelPaths.socketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        wxLogError("IPC Server bind AF_LOCAL socket failed: the path %s is too long", path);
        listenSocket.reset();
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The directory is ours and closed to others, so the path is ours too.
    ::unlink(path.c_str());
    if (::bind(listenSocket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), kSocketMode) != 0) {
        wxLogError("IPC Server bind AF_LOCAL socket failed, error %s", errorText(errno));
        listenSocket.reset();
        return false;
    }
    if (::listen(listenSocket.get(), 5) != 0) {
        wxLogError("IPC Server listen AF_LOCAL socket failed, error %s", errorText(errno));
        listenSocket.reset();
        return false;
    }
    return true;
}

void PosixIPCServer::stop() {
    IPCServer::stop();  // unbinds and answers every request in progress
    if (wakeFd) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd.get(), &one, sizeof one);
    }
    if (socketThread.joinable()) socketThread.join();
    if (fifoThread.joinable()) fifoThread.join();
    reapConnections(true);
    {
        std::lock_guard<std::mutex> lock(unfinishedMutex);
        logPendingUnfinishedLocked();
    }
    listenSocket.reset();
    requestFd.reset();
    wakeFd.reset();
    if (started) {
        sharedpaths::removeOwn(channelPaths.requestPipe, S_IFIFO);
        sharedpaths::removeOwn(channelPaths.responsePipe, S_IFIFO);
        sharedpaths::removeOwn(channelPaths.socketPath(), S_IFSOCK);
        sharedpaths::removeOwn(channelPaths.socketDirectory, S_IFDIR);
        started = false;
    }
}

PosixIPCServer::Wait PosixIPCServer::waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        if (isStopping()) return Wait::Stopped;
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return Wait::TimedOut;
            timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        pollfd fds[2] = {{wakeFd.get(), POLLIN, 0}, {fd, events, 0}};
        const int n = ::poll(fds, fd >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno != EINTR) return Wait::Stopped;
        if (fds[0].revents) return Wait::Stopped;
        if (n > 0 && fds[1].revents) return Wait::Ready;
    }
}

bool PosixIPCServer::pauseUnlessStopped(std::chrono::milliseconds pause) {
    return waitFor(-1, 0, Clock::now() + pause) == Wait::TimedOut;
}

// ---- the pipes ----

std::string PosixIPCServer::answer(const std::string& request, bool privileged) {
    // Text that is not UTF-8 would reach the commands mangled or empty.
    if (!isValidUtf8(request)) {
        wxLogWarning("IPC Server: a request that is not valid UTF-8 refused");
        return "ERROR: Request is not valid UTF-8";
    }
    return toUTF8(processRequest(wxString::FromUTF8(request.data(), request.size()), privileged));
}

void PosixIPCServer::connectionThreadRoutine() {
    while (!isStopping()) {
        std::string line;
        const PipeLine got = readPipeLine(&line);
        // Whatever else the writer sent with its line goes with it, before
        // the reply: once a caller has the reply it may send its next line.
        discardWaitingBytes();
        if (got == PipeLine::TooLong && !isStopping()) {
            // Its head alone would be a request nobody wrote.
            wxLogWarning("IPC Server: a pipe request of more than %zu bytes refused", kPipeLineLimit);
            writeResponse(overLongReply(kPipeLineLimit));
        } else if (got == PipeLine::Complete && !isStopping()) {
            const std::string reply = answer(line, false);
            if (!isStopping()) writeResponse(reply);
        }
        if (!isStopping() && !reopenRequestPipe()) {
            wxLogError("IPC Server failed to open server pipe, error %s", errorText(errno));
            break;
        }
    }
}

bool PosixIPCServer::reopenRequestPipe() {
    // The new opening is made before the old one closes: a request written
    // after the reply and before this point is in the pipe, which the old
    // opening alone would take with it.
    OwnedFd fresh(::open(channelPaths.requestPipe.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fresh && (::fstat(fresh.get(), &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid())) {
        fresh.reset();
        errno = EPERM;
    }
    requestFd = std::move(fresh);
    return static_cast<bool>(requestFd);
}

void PosixIPCServer::discardWaitingBytes() {
    char scratch[4096];
    ssize_t n;
    while ((n = ::read(requestFd.get(), scratch, sizeof scratch)) > 0 || (n < 0 && errno == EINTR)) {
    }
}

PosixIPCServer::PipeLine PosixIPCServer::readPipeLine(std::string* line) {
    // No limit until a writer has started: the pipe may stay quiet for hours.
    auto deadline = Clock::time_point::max();
    // One byte more than a line may hold tells an over-long line from a full one.
    char chunk[kPipeLineLimit + 1];
    while (line->size() <= kPipeLineLimit) {
        // Once a line has begun, its end is also looked for by a read now
        // and then: a writer that opened the pipe before this opening was
        // made raises no hang-up when it closes, only a read sees the end.
        const auto until =
            deadline == Clock::time_point::max() ? deadline : std::min(deadline, Clock::now() + kLineEndCheck);
        const Wait wait = waitFor(requestFd.get(), POLLIN, until);
        if (wait == Wait::Stopped) return PipeLine::Nothing;
        if (wait == Wait::TimedOut && Clock::now() >= deadline) {
            wxLogMessage("IPC Server: a request on the pipe was not finished within %lld ms; dropped",
                         static_cast<long long>(limits.readTimeout.count()));
            return PipeLine::Nothing;
        }
        const ssize_t n = ::read(requestFd.get(), chunk, kPipeLineLimit + 1 - line->size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            wxLogMessage("IPC Server fgets failed, error %s", errorText(errno));
            return PipeLine::Nothing;
        }
        if (n == 0) return line->empty() ? PipeLine::Nothing : PipeLine::Complete;  // every writer has closed
        if (deadline == Clock::time_point::max()) deadline = Clock::now() + limits.readTimeout;
        const char* end = static_cast<const char*>(std::memchr(chunk, '\n', static_cast<size_t>(n)));
        line->append(chunk, end ? static_cast<size_t>(end - chunk + 1) : static_cast<size_t>(n));
        if (end) break;
    }
    return line->size() > kPipeLineLimit ? PipeLine::TooLong : PipeLine::Complete;
}

void PosixIPCServer::writeResponse(const std::string& reply) {
    // The caller opens the response pipe once it has written its line; it
    // may not have done so yet, and it may never do so.
    const auto deadline = Clock::now() + limits.writeTimeout;
    OwnedFd pipe;
    while (!(pipe = channelfiles::openFifoForWriting(channelPaths.responsePipe))) {
        if (errno != ENXIO || Clock::now() >= deadline) {
            wxLogMessage("IPC Server failed to open client pipe, error %s", errorText(errno));
            return;
        }
        if (!pauseUnlessStopped(kResponseOpenStep)) return;
    }
    if (!sendAll(pipe.get(), reply, false))
        wxLogMessage("IPC Server fwrite failed (%zu bytes expected), error %s", reply.size(), errorText(errno));
}

bool PosixIPCServer::sendAll(int fd, const std::string& bytes, bool socket) {
    const auto deadline = Clock::now() + limits.writeTimeout;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = socket ? ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        const Wait wait = waitFor(fd, POLLOUT, deadline);
        if (wait != Wait::Ready) {
            errno = wait == Wait::TimedOut ? ETIMEDOUT : ECANCELED;
            return false;
        }
    }
    return true;
}

// ---- the socket ----

void PosixIPCServer::afLocalConnectionThreadRoutine() {
    while (!isStopping()) {
        if (waitFor(listenSocket.get(), POLLIN, Clock::time_point::max()) != Wait::Ready) break;
        OwnedFd accepted(::accept4(listenSocket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!accepted) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            wxLogMessage("IPC Server accept AF_LOCAL socket failed, error %s", errorText(errno));
            // Out of descriptors and the like: give the others time to finish.
            if (!pauseUnlessStopped(std::chrono::milliseconds(100))) break;
            continue;
        }
        // Who calls decides what may run and from which allowance it is served.
        ucred peer{};
        socklen_t length = sizeof peer;
        const bool known = ::getsockopt(accepted.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
        const uid_t uid = known ? peer.uid : static_cast<uid_t>(-1);
        const bool privileged = known && (uid == 0 || uid == ::geteuid());
        reapConnections(false);
        std::lock_guard<std::mutex> lock(connectionsMutex);
        if (!roomFor(privileged, uid)) {
            noteRefusal(privileged, uid);
            static const std::string busy = "ERROR: Too many control requests at once, try again";
            [[maybe_unused]] const ssize_t n = ::send(accepted.get(), busy.data(), busy.size(), MSG_NOSIGNAL);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->privileged = privileged;
        connection->uid = uid;
        Connection* self = connection.get();
        connection->thread = std::thread([this, socket = std::move(accepted), self]() mutable {
            afSocketHandlerThreadRoutine(std::move(socket), self->privileged);
            self->finished = true;
        });
        connections.push_back(std::move(connection));
    }
    logPendingRefusals();
}

bool PosixIPCServer::roomFor(bool privileged, uid_t uid) const {
    std::size_t sameAllowance = 0, sameUser = 0;
    for (const auto& c : connections) {
        sameAllowance += c->privileged == privileged;
        sameUser += c->uid == uid;
    }
    if (privileged) return sameAllowance < limits.maxOwnerConnections;
    return sameAllowance < limits.maxConnections && sameUser < limits.maxConnectionsPerUser;
}

void PosixIPCServer::noteRefusal(bool privileged, uid_t uid) {
    // A caller that keeps reconnecting must not fill the log: one record per
    // interval says how many were refused.
    ++refusalsNotLogged;
    lastRefusedUid = uid;
    lastRefusedPrivileged = privileged;
    if (Clock::now() >= nextRefusalRecord) logPendingRefusals();
}

void PosixIPCServer::logPendingRefusals() {
    if (refusalsNotLogged == 0) return;
    wxLogWarning("IPC Server: %zu request(s) refused, too many in progress at once (the last from user %ld, %s)",
                 refusalsNotLogged, static_cast<long>(lastRefusedUid),
                 lastRefusedPrivileged ? "root or the client's user" : "another user");
    refusalsNotLogged = 0;
    nextRefusalRecord = Clock::now() + limits.refusalLogInterval;
}

void PosixIPCServer::noteUnfinishedRequest() {
    // A caller may hold many connections open without a word, each for the
    // whole read time-out, again and again: one record per interval.
    std::lock_guard<std::mutex> lock(unfinishedMutex);
    ++unfinishedNotLogged;
    if (Clock::now() >= nextUnfinishedRecord) logPendingUnfinishedLocked();
}

void PosixIPCServer::logPendingUnfinishedLocked() {
    if (unfinishedNotLogged == 0) return;
    wxLogMessage("IPC Server: %zu connection(s) closed without a complete request within %lld ms",
                 unfinishedNotLogged, static_cast<long long>(limits.readTimeout.count()));
    unfinishedNotLogged = 0;
    nextUnfinishedRecord = Clock::now() + limits.refusalLogInterval;
}

void PosixIPCServer::reapConnections(bool all) {
    std::list<std::unique_ptr<Connection>> done;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();) {
            if (all || (*it)->finished) {
                done.push_back(std::move(*it));
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : done) connection->thread.join();
}

std::size_t PosixIPCServer::connectionsInProgress() {
    std::lock_guard<std::mutex> lock(connectionsMutex);
    return static_cast<std::size_t>(
        std::count_if(connections.begin(), connections.end(), [](const auto& c) { return !c->finished; }));
}

void PosixIPCServer::afSocketHandlerThreadRoutine(OwnedFd socket, bool privileged) {
    const int fd = socket.get();
    const auto deadline = Clock::now() + limits.readTimeout;
    std::string request;
    bool complete = false;
    char chunk[1024];
    while (!complete && request.size() <= limits.maxRequestBytes) {
        const Wait wait = waitFor(fd, POLLIN, deadline);
        if (wait == Wait::TimedOut) noteUnfinishedRequest();
        if (wait != Wait::Ready) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;  // closed (or failed) before the end of the request: nothing runs
        const char* end = static_cast<const char*>(std::memchr(chunk, kControlRequestEnd, static_cast<size_t>(n)));
        request.append(chunk, end ? static_cast<size_t>(end - chunk) : static_cast<size_t>(n));
        complete = end != nullptr;
    }

    std::string reply;
    if (request.size() > limits.maxRequestBytes) {
        wxLogWarning("IPC Server: a request of more than %zu bytes refused", limits.maxRequestBytes);
        reply = overLongReply(limits.maxRequestBytes);
    } else if (complete) {
        reply = answer(request, privileged);
    } else {
        return;
    }
    if (!sendAll(fd, reply, true)) wxLogMessage("Failed to write ipc local response, %s", errorText(errno));
}
