#include "ChannelFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SharedPaths.h"

namespace channelfiles {

namespace {

bool isOurs(const struct stat& st) { return st.st_uid == ::geteuid(); }

}  // namespace

std::string errorText(int error) { return std::to_string(error) + " (" + std::strerror(error) + ")"; }

int makeFifo(const std::string& path, mode_t mode, std::string* error) {
    if (!sharedpaths::clear(path, error)) return -1;
    if (::mkfifo(path.c_str(), 0600) != 0) {
        *error = "mknod " + path + " failed, error " + errorText(errno);
        return -1;
    }
    // Opened without following a link and checked through the descriptor,
    // so the mode goes to the pipe made just now and nothing else.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = "open " + path + " failed, error " + errorText(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || !isOurs(st) || ::fchmod(fd, mode) != 0) {
        *error = path + " is not the pipe this client made";
        ::close(fd);
        return -1;
    }
    return fd;
}

int openFifoForWriting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || !isOurs(st)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool makeOwnDirectory(const std::string& path, mode_t mode, std::string* error) {
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists || !S_ISDIR(st.st_mode) || !isOurs(st)) {
        if (exists && !sharedpaths::clear(path, error)) return false;
        if (::mkdir(path.c_str(), 0700) != 0) {
            *error = "mkdir " + path + " failed, error " + errorText(errno);
            return false;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = "open " + path + " failed, error " + errorText(errno);
        return false;
    }
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && isOurs(st) && ::fchmod(fd, mode) == 0;
    ::close(fd);
    if (!ok) *error = path + " is not the directory this client made";
    return ok;
}

}  // namespace channelfiles
