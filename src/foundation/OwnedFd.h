#pragma once
// One open file descriptor and its one owner. Every descriptor the client
// opens (sockets, files, pipes, event descriptors) lives in an OwnedFd from
// the call that opened it on, so it is closed exactly once: when its owner
// goes, or earlier through reset(). Moving hands the descriptor on; a
// descriptor given to someone who closes it by other means (a library, the
// kernel through exec) leaves through release().

#include <dirent.h>

#include <cstdio>
#include <memory>
#include <utility>

class OwnedFd {
public:
    OwnedFd() noexcept = default;
    explicit OwnedFd(int fd) noexcept : descriptor(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : descriptor(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    int get() const noexcept { return descriptor; }
    bool valid() const noexcept { return descriptor >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(descriptor, -1); }
    // Closes the descriptor held (if any) and takes `fd` in its place.
    void reset(int fd = -1) noexcept;
    // Closes now and returns 0, or the errno of a failed close: for a file
    // whose written data may only show a failure there.
    int closeReportingError() noexcept;

    // Both ends of a new pipe (O_CLOEXEC); false with errno set on failure.
    static bool makePipe(OwnedFd& readEnd, OwnedFd& writeEnd) noexcept;
    // Both ends of a new connected socket pair; false with errno set on failure.
    static bool makeSocketPair(int domain, int type, OwnedFd& first, OwnedFd& second) noexcept;

private:
    int descriptor = -1;
};

// The same for a C stream, closed with its descriptor when it goes.
struct StreamCloser {
    void operator()(std::FILE* stream) const noexcept;
};
using OwnedStream = std::unique_ptr<std::FILE, StreamCloser>;

// The same for a directory stream: the stream and the descriptor it reads
// (one fdopendir took over, too) close when it goes.
struct DirCloser {
    void operator()(DIR* directory) const noexcept;
};
using OwnedDir = std::unique_ptr<DIR, DirCloser>;
