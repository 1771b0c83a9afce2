/*
 * Maps system paths below a root prefix and does plain POSIX file access on the result, so the
 * same callers work on the real tree or on a copy laid out elsewhere. Each operation goes through
 * path(), which prepends the prefix fixed at construction. Reads and writes open the file anew for
 * each call and report failure as a stage plus errno.
 */
#include "KernelFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "OwnedFd.h"
#include "SysfsRoot.h"

KernelFiles::KernelFiles() : rootPrefix(sysfsRoot()) {}

// Joining with an empty path only normalises the root: "/tmp/t/" is kept as "/tmp/t", and "/" as
// "".
KernelFiles::KernelFiles(std::string root) : rootPrefix(sysfsPath(root, "")) {}

std::string KernelFiles::path(const std::string& systemPath) const { return sysfsPath(rootPrefix, systemPath); }

Result<std::string, FileError> KernelFiles::read(const std::string& systemPath, std::size_t maxBytes) {
    const OwnedFd file(::open(path(systemPath).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return Failure(FileError{FileError::OpenFailed, errno});
    std::string out(maxBytes, '\0');
    std::size_t got = 0;
    // A single read may return less than asked, so this goes on until the limit or the end of the
    // file.
    while (got < maxBytes) {
        ssize_t n = ::read(file.get(), out.data() + got, maxBytes - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure(FileError{FileError::IoFailed, errno});
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

Result<void, FileError> KernelFiles::write(const std::string& systemPath, const std::string& text) {
    // Without O_CREAT a missing file is an error instead of a new file; O_NOFOLLOW refuses a
    // symbolic link as the last component.
    const OwnedFd file(::open(path(systemPath).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return Failure(FileError{FileError::OpenFailed, errno});
    ssize_t n;
    do {
        n = ::write(file.get(), text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    // A short write is not continued, because an attribute file would take the rest as a separate
    // request. It sets no errno, hence EIO.
    if (n != static_cast<ssize_t>(text.size())) return Failure(FileError{FileError::IoFailed, n < 0 ? errno : EIO});
    return {};
}

bool KernelFiles::exists(const std::string& systemPath) const {
    struct stat st;
    return ::stat(path(systemPath).c_str(), &st) == 0;
}

bool KernelFiles::accessible(const std::string& systemPath, int mode) const {
    return ::access(path(systemPath).c_str(), mode) == 0;
}

std::vector<std::string> KernelFiles::directories(const std::string& systemPath) const {
    std::vector<std::string> names;
    const std::string dir = path(systemPath);
    const OwnedDir d(::opendir(dir.c_str()));
    if (!d) return names;
    while (dirent* e = ::readdir(d.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
    }
    return names;
}
