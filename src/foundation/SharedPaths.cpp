#include "SharedPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "OwnedFd.h"

namespace sharedpaths {

namespace {

std::string errorText(int error) { return std::to_string(error) + " (" + std::strerror(error) + ")"; }

// How deep and how much a moved-aside directory is emptied: its owner may
// keep adding to it while it goes.
constexpr int kMaxDepth = 32;
constexpr int kMaxPasses = 4;

// Removes the entry `name` of the directory open as `parentFd`; a directory
// is emptied first, every step relative to a descriptor opened without
// following links, so a link swapped in midway is removed, never followed.
// `budget` counts the entries still allowed.
bool removeEntry(int parentFd, const char* name, int depth, long& budget) {
    if (--budget < 0) return false;
    if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR || depth >= kMaxDepth) return false;
    OwnedFd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT;
    // The directory stream owns the descriptor from here on.
    OwnedDir dir(::fdopendir(fd.get()));
    if (!dir) return false;
    fd.release();
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        std::vector<std::string> names;
        ::rewinddir(dir.get());
        while (const dirent* entry = ::readdir(dir.get())) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        if (names.empty()) break;
        for (const std::string& child : names) removeEntry(::dirfd(dir.get()), child.c_str(), depth + 1, budget);
        if (budget < 0) break;
    }
    dir.reset();
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// A fresh name in the folder of `path`, one nobody can take first: a name
// known in advance could be filled to make the move fail.
std::string asideName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random ^= ::getpid();
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".removed.%016llx.%u", static_cast<unsigned long long>(random),
                  counter++);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + base + suffix;
}

}  // namespace

Result<void, std::string> clear(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return Failure("lstat " + path + " failed, error " + errorText(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
        return Failure("cannot remove " + path + " left by user " + std::to_string(st.st_uid) + ", error " +
                       errorText(errno));
    }
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
    // Not empty: out of the way first, then emptied.
    std::string aside;
    int renamed = -1;
    for (int attempt = 0; attempt < 8 && renamed != 0; ++attempt) {
        aside = asideName(path);
        renamed = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && errno != EEXIST) break;
    }
    if (renamed != 0) {
        if (errno == ENOENT) return {};
        return Failure("cannot remove " + path + " left by user " + std::to_string(st.st_uid) + ", error " +
                       errorText(errno));
    }
    long budget = 100000;
    const size_t slash = aside.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : aside.substr(0, slash);
    const std::string name = slash == std::string::npos ? aside : aside.substr(slash + 1);
    const OwnedFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd) removeEntry(folderFd.get(), name.c_str(), 0, budget);
    // What could not be removed stays under its new name; the path is free.
    return {};
}

void removeOwn(const std::string& path, mode_t type) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != type || st.st_uid != ::geteuid()) return;
    if (type == S_IFDIR)
        ::rmdir(path.c_str());
    else
        ::unlink(path.c_str());
}

}  // namespace sharedpaths
