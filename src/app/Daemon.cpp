#include "Daemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SharedPaths.h"

namespace daemonmode {
namespace {

constexpr std::size_t kPidPathLimit = 254;

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void parentWaitsForChild(int readFd, pid_t child) {
    unsigned char status = 1;
    ssize_t n;
    do {
        n = ::read(readFd, &status, 1);
    } while (n < 0 && errno == EINTR);
    // End of file without a report: the child ended before its start-up did.
    if (n != 1) status = 1;
    // A child that failed its start-up ends right after its report; reap it so
    // the caller sees a settled state.
    if (status != 0) ::waitpid(child, nullptr, 0);
    ::_exit(status == 0 ? 0 : 1);
}

}  // namespace

bool forkWithReadiness(int* readinessFd, std::string* error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("Failed to create daemon (pid), ") + std::strerror(errno) + "\n";
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("Failed to create daemon (pid), ") + std::strerror(errno) + "\n";
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid > 0) {
        ::close(fds[1]);
        parentWaitsForChild(fds[0], pid);
    }
    ::close(fds[0]);
    *readinessFd = fds[1];
    return true;
}

void reportReadiness(int* readinessFd, bool started) {
    if (*readinessFd < 0) return;
    const unsigned char status = started ? 0 : 1;
    writeAll(*readinessFd, reinterpret_cast<const char*>(&status), 1);
    ::close(*readinessFd);
    *readinessFd = -1;
}

bool detachSession(std::string* error) {
    if (::setsid() < 0) {
        *error = std::string("Failed to continue daemon execute, ") + std::strerror(errno) + "\n";
        return false;
    }
    if (::chdir("/") != 0) {
        *error = std::string("Failed to set working path in daemon, ") + std::strerror(errno) + "\n";
        return false;
    }
    return true;
}

void redirectToDevNull(int fd) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    if (null != fd) {
        ::dup2(null, fd);  // dup2 clears close-on-exec on the target
        ::close(null);
    } else {
        ::fcntl(fd, F_SETFD, 0);
    }
}

std::string pidFilePath(const std::string& directory, const std::string& shortName) {
    std::string path = directory + "/" + shortName + ".pid";
    if (path.size() > kPidPathLimit) path.resize(kPidPathLimit);
    return path;
}

bool writePidFile(const std::string& directory, const std::string& shortName, long pid) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const std::string path = pidFilePath(directory, shortName);
    // Made afresh: a file another user left there would hold our pid for an
    // administrator's kill of their choosing, and a pipe would block the
    // write for good. Whatever is there goes first, unfollowed.
    std::string error;
    if (!sharedpaths::clear(path, &error)) {
        std::fprintf(stderr, "Error creating daemon pid file, %s", error.c_str());
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int e = errno;
        std::fprintf(stderr, "Error %d creating daemon pid file, %s", e, std::strerror(e));
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        std::fprintf(stderr, "Error creating daemon pid file, %s is not a file of this user", path.c_str());
        ::close(fd);
        return false;
    }
    const std::string text = std::to_string(pid);
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n != static_cast<ssize_t>(text.size())) {
        const int e = errno;
        std::fprintf(stderr, "Error %d writing daemon pid file, %s", e, std::strerror(e));
    }
    ::close(fd);
    return true;
}

void removePidFile(const std::string& directory, const std::string& shortName) {
    // Only our own file: what another user put there since is left alone.
    sharedpaths::removeOwn(pidFilePath(directory, shortName), S_IFREG);
}

}  // namespace daemonmode
