#include "VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "OwnedFd.h"

VirtualDisplay::VirtualDisplay() {
    OwnedFd readEnd, writeEnd;
    if (!OwnedFd::makePipe(readEnd, writeEnd)) return;
    // Made before the fork: the child of a threaded process only execs.
    const std::string fdText = std::to_string(writeEnd.get());
    const char* argv[] = {"Xvfb",   "-displayfd", fdText.c_str(), "-nolisten", "tcp",
                          "-screen", "0",          "1280x1024x24", nullptr};
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        // The write end stays open across exec for Xvfb to report on; what it
        // prints goes nowhere.
        ::fcntl(writeEnd.get(), F_SETFD, 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execv("/usr/bin/Xvfb", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    pid = child;
    writeEnd.reset();
    // Xvfb writes the number once it accepts clients; a loaded machine may
    // take a while.
    std::string number;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        pollfd p{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char c;
        const ssize_t n = ::read(readEnd.get(), &c, 1);
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    if (!number.empty()) display = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::vector<std::string> VirtualDisplay::clientEnvironment() const {
    return {"DISPLAY=" + display, "GDK_BACKEND=x11", "DBUS_SESSION_BUS_ADDRESS=disabled:", "GSETTINGS_BACKEND=memory",
            "NO_AT_BRIDGE=1"};
}
