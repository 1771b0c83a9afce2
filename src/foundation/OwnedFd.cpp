#include "OwnedFd.h"

#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>

void OwnedFd::reset(int fd) noexcept {
    const int old = std::exchange(descriptor, fd);
    // Never retried on EINTR: on Linux the descriptor is gone whatever close
    // returns, and a retry could close a number another thread just got.
    if (old >= 0 && old != fd) ::close(old);
}

int OwnedFd::closeReportingError() noexcept {
    const int old = release();
    if (old < 0) return 0;
    return ::close(old) == 0 ? 0 : errno;
}

bool OwnedFd::makePipe(OwnedFd& readEnd, OwnedFd& writeEnd) noexcept {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return true;
}

bool OwnedFd::makeSocketPair(int domain, int type, OwnedFd& first, OwnedFd& second) noexcept {
    int ends[2];
    if (::socketpair(domain, type, 0, ends) != 0) return false;
    first.reset(ends[0]);
    second.reset(ends[1]);
    return true;
}

void StreamCloser::operator()(std::FILE* stream) const noexcept {
    if (stream) std::fclose(stream);
}

void DirCloser::operator()(DIR* directory) const noexcept {
    if (directory) ::closedir(directory);
}
