/*
 * Makes and opens the named pipes and directories of a channel. Each path is opened without
 * following a link and then checked through the descriptor for type and owner, so check and mode
 * change apply to the same object even if the path is replaced meanwhile.
 */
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

Result<OwnedFd, std::string> makeFifo(const std::string& path, mode_t mode) {
    if (auto cleared = sharedpaths::clear(path); !cleared) return Failure(cleared.error());
    // Made with 0600, so other users get no access before fchmod below sets the wanted mode, which
    // unlike this one is not cut by the umask.
    if (::mkfifo(path.c_str(), 0600) != 0) return Failure("mknod " + path + " failed, error " + errorText(errno));
    // Opened without following a link and checked through the descriptor,
    // so the mode goes to the pipe made just now and nothing else.
    OwnedFd fifo(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fifo) return Failure("open " + path + " failed, error " + errorText(errno));
    struct stat st {};
    if (::fstat(fifo.get(), &st) != 0 || !S_ISFIFO(st.st_mode) || !isOurs(st) || ::fchmod(fifo.get(), mode) != 0)
        return Failure(path + " is not the pipe this client made");
    return fifo;
}

OwnedFd openFifoForWriting(const std::string& path) {
    // With O_NONBLOCK the open fails at once with ENXIO when no reader has the pipe open, instead
    // of waiting for one.
    OwnedFd fifo(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fifo) return {};
    struct stat st {};
    if (::fstat(fifo.get(), &st) != 0 || !S_ISFIFO(st.st_mode) || !isOurs(st)) {
        fifo.reset();
        // Set after reset(), since closing the descriptor may change errno.
        errno = EPERM;
        return {};
    }
    return fifo;
}

Result<void, std::string> makeOwnDirectory(const std::string& path, mode_t mode) {
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    // A directory that is already ours is kept with its contents and just gets the mode; anything
    // else at the path is cleared first.
    if (!exists || !S_ISDIR(st.st_mode) || !isOurs(st)) {
        if (exists) {
            if (auto cleared = sharedpaths::clear(path); !cleared) return cleared;
        }
        if (::mkdir(path.c_str(), 0700) != 0) return Failure("mkdir " + path + " failed, error " + errorText(errno));
    }
    const OwnedFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory) return Failure("open " + path + " failed, error " + errorText(errno));
    const int fd = directory.get();
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && isOurs(st) && ::fchmod(fd, mode) == 0;
    if (!ok) return Failure(path + " is not the directory this client made");
    return {};
}

}  // namespace channelfiles
