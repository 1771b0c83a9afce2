// Loaded into the program itself (LD_PRELOAD) by end-to-end tests, to make it
// hold what a test needs held, with no hook in the program for it:
//
// - Its main thread. SIGUSR2 holds it, wherever it is, as a toolkit call that
//   never returns would: the handler sleeps on the main thread until SIGUSR1
//   lets it go (a SIGUSR2 that reaches another thread is sent on to the main
//   thread). The other threads run on, and every other signal is delivered as
//   before, to the held thread too. Once held, the file ORV_HOLD_MARK names
//   (if any) is created, for the test to wait on.
// - With ORV_HOLD_LINK_COPIES naming a file, copies of its network sockets
//   (the links to its servers among them), in another process, as a child
//   that inherited them would hold them: the first hold of the main thread
//   starts a process that keeps every IP socket the program has open then,
//   and nothing else, until it is killed (or ten minutes on), and writes its
//   pid to that file before the hold is marked. A server then sees a link
//   end only when it is shut down, not when the program's own descriptor is
//   closed.
// - The links of the devices it attaches, as the kernel's virtual host
//   controller holds them. Writing an attach line ("port sockfd devid speed")
//   to a stand-in sysfs file hands the kernel nothing, so the driver's end of
//   the device's link would close at once and the device would be let go; a
//   copy of the socket named in the line is kept here instead, for as long as
//   the process lives.
//
// Everything here runs in signal handlers or inside write(): only calls that
// are safe there, and no allocation.

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

volatile sig_atomic_t letGo = 0;
char markPath[4096];
char copiesPath[4096];
bool copiesKept = false;
// The write this one stands in front of (a sanitizer's, or the C library's).
using WriteCall = ssize_t (*)(int, const void*, size_t);
WriteCall nextWrite = nullptr;

bool sameThreadAsMain() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

// `value` in decimal at `text`; the length.
size_t decimal(unsigned long value, char* text) {
    char reversed[24];
    size_t n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (size_t i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
    return n;
}

// In the copy's process: keeps the IP sockets, closes everything else.
[[noreturn]] void keepNetworkSockets() {
    for (int fd = 0; fd < 65536; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const bool network = S_ISSOCK(st.st_mode) &&
                             ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                             (address.ss_family == AF_INET || address.ss_family == AF_INET6);
        if (!network) ::close(fd);
    }
    for (int tick = 0; tick < 10 * 60 * 10; ++tick) {
        const timespec pause{0, 100 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    ::_exit(0);
}

// Starts the process that keeps the copies (once) and writes its pid.
void keepLinkCopies() {
    if (copiesPath[0] == '\0' || copiesKept) return;
    copiesKept = true;
    // _Fork: no fork handlers, which may not run in a signal handler.
    const pid_t keeper = ::_Fork();
    if (keeper == 0) keepNetworkSockets();
    if (keeper < 0) return;
    const int fd = ::open(copiesPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char text[24];
    const size_t length = decimal(static_cast<unsigned long>(keeper), text);
    (void)!::syscall(SYS_write, fd, text, length);
    ::close(fd);
}

extern "C" void hold(int) {
    const int saved = errno;
    if (!sameThreadAsMain()) {
        ::syscall(SYS_tgkill, ::getpid(), ::getpid(), SIGUSR2);
        errno = saved;
        return;
    }
    letGo = 0;
    keepLinkCopies();
    if (markPath[0] != '\0') {
        const int fd = ::open(markPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    while (!letGo) {
        const timespec tick{0, 10 * 1000 * 1000};
        ::nanosleep(&tick, nullptr);
    }
    errno = saved;
}

extern "C" void release(int) { letGo = 1; }

// "<unsigned> <int> <unsigned> <unsigned>" and nothing else (a line end
// aside): the socket's number, or -1.
int attachedSocket(const char* text, size_t size) {
    int fields = 0;
    long values[4] = {};
    size_t i = 0;
    while (i < size && fields < 4) {
        if (text[i] < '0' || text[i] > '9') return -1;
        long value = 0;
        while (i < size && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            if (value > 0x7fffffff) return -1;
            ++i;
        }
        values[fields++] = value;
        if (i < size && text[i] == ' ' && fields < 4) ++i;
    }
    if (i < size && text[i] == '\n') ++i;
    return fields == 4 && i == size ? static_cast<int>(values[1]) : -1;
}

bool isAttachFile(int fd) {
    char link[64] = "/proc/self/fd/";
    const size_t at = std::strlen(link);
    link[at + decimal(static_cast<unsigned>(fd), link + at)] = '\0';
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length < 7) return false;
    return std::memcmp(target + length - 7, "/attach", 7) == 0;
}

__attribute__((constructor)) void setUp() {
    nextWrite = reinterpret_cast<WriteCall>(::dlsym(RTLD_NEXT, "write"));
    if (const char* mark = std::getenv("ORV_HOLD_MARK")) {
        std::strncpy(markPath, mark, sizeof markPath - 1);
    }
    if (const char* copies = std::getenv("ORV_HOLD_LINK_COPIES")) {
        std::strncpy(copiesPath, copies, sizeof copiesPath - 1);
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = hold;
    ::sigaction(SIGUSR2, &action, nullptr);
    action.sa_handler = release;
    ::sigaction(SIGUSR1, &action, nullptr);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    const ssize_t written = nextWrite ? nextWrite(fd, data, size) : ::syscall(SYS_write, fd, data, size);
    if (written == static_cast<ssize_t>(size) && size >= 7 && size < 64) {
        const int saved = errno;
        const int socket = attachedSocket(static_cast<const char*>(data), size);
        if (socket >= 0 && isAttachFile(fd)) (void)::fcntl(socket, F_DUPFD_CLOEXEC, 0);
        errno = saved;
    }
    return written;
}
