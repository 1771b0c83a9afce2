#include "Daemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "OwnedFd.h"
#include "SharedPaths.h"

namespace daemonmode {
namespace {

constexpr std::size_t kPidPathLimit = 254;

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        errno = 0;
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

Result<OwnedFd, std::string> forkWithReadiness() {
    OwnedFd readEnd, writeEnd;
    if (!OwnedFd::makePipe(readEnd, writeEnd))
        return Failure(std::string("Failed to create daemon (pid), ") + std::strerror(errno) + "\n");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return Failure(std::string("Failed to create daemon (pid), ") + std::strerror(errno) + "\n");
    if (pid > 0) {
        writeEnd.reset();
        parentWaitsForChild(readEnd.get(), pid);
    }
    return writeEnd;
}

void endStartUp(OwnedFd& readinessPipe, bool started) {
    if (!readinessPipe) return;
    std::fflush(stderr);
    redirectToDevNull(STDERR_FILENO);
    const unsigned char status = started ? 0 : 1;
    writeAll(readinessPipe.get(), reinterpret_cast<const char*>(&status), 1);
    readinessPipe.reset();
}

Result<void, std::string> detachSession() {
    if (::setsid() < 0) return Failure(std::string("Failed to continue daemon execute, ") + std::strerror(errno) + "\n");
    if (::chdir("/") != 0)
        return Failure(std::string("Failed to set working path in daemon, ") + std::strerror(errno) + "\n");
    return {};
}

void redirectToDevNull(int fd) {
    OwnedFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null) return;
    if (null.get() != fd) {
        ::dup2(null.get(), fd);  // dup2 clears close-on-exec on the target
    } else {
        // The stream's own number: it stays open as the stream.
        ::fcntl(null.release(), F_SETFD, 0);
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
    if (const auto cleared = sharedpaths::clear(path); !cleared) {
        std::fprintf(stderr, "Error creating daemon pid file, %s", cleared.error().c_str());
        return false;
    }
    const OwnedFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    const int fd = file.get();
    if (!file) {
        const int e = errno;
        std::fprintf(stderr, "Error %d creating daemon pid file, %s", e, std::strerror(e));
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        std::fprintf(stderr, "Error creating daemon pid file, %s is not a file of this user", path.c_str());
        return false;
    }
    const std::string text = std::to_string(pid);
    if (!writeAll(fd, text.data(), text.size())) {
        // A full disk or a file size limit: an empty or cut pid file would
        // send an administrator's kill elsewhere, so none is left at all.
        const int e = errno != 0 ? errno : ENOSPC;
        std::fprintf(stderr, "Error %d writing daemon pid file, %s", e, std::strerror(e));
        sharedpaths::removeOwn(path, S_IFREG);
        return false;
    }
    return true;
}

void removePidFile(const std::string& directory, const std::string& shortName) {
    // Only our own file: what another user put there since is left alone.
    sharedpaths::removeOwn(pidFilePath(directory, shortName), S_IFREG);
}

}  // namespace daemonmode
