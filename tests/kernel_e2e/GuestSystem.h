#pragma once
// What the whole-client cases in the guest share: reading the kernel's files
// and waiting on them, the simulated server as a process of its own, child
// processes ended in order, and the control channel as a user drives it
// ("orvclient -t").

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ProgramRun.h"
#include "TempDir.h"

namespace guest {

using namespace std::chrono_literals;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

inline bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// How many times longer every wait may take: a sanitizer slows the client
// several times over on top of the software emulation, so the script sets
// ORV_E2E_TIME_SCALE for such builds.
inline int timeScale() {
    static const int scale = [] {
        const char* text = std::getenv("ORV_E2E_TIME_SCALE");
        const int n = text ? std::atoi(text) : 1;
        return n > 0 ? n : 1;
    }();
    return scale;
}

// Polls: the kernel offers nothing to wait on for sysfs and device nodes.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit * timeScale();
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The ports of every virtual host controller, and how many of them a device
// is attached to (status other than 004).
struct PortCount {
    int ports = 0;
    int used = 0;
};
inline PortCount countPorts() {
    PortCount count;
    for (int hc = 0; exists("/sys/devices/platform/vhci_hcd." + std::to_string(hc)); ++hc) {
        std::istringstream lines(readFile("/sys/devices/platform/vhci_hcd." + std::to_string(hc) + "/status"));
        std::string line;
        std::getline(lines, line);  // header
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            std::string hub, port, sta;
            f >> hub >> port >> sta;
            if (sta.empty()) continue;
            ++count.ports;
            if (sta != "004") ++count.used;
        }
    }
    return count;
}

// Every port of every virtual host controller is free (status 004).
inline bool allPortsFree() {
    const PortCount count = countPorts();
    return count.ports > 0 && count.used == 0;
}

inline bool usbDevicePresent(const std::string& product) {
    DIR* d = ::opendir("/sys/bus/usb/devices");
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d))
        if (firstLine(std::string("/sys/bus/usb/devices/") + e->d_name + "/product") == product) found = true;
    ::closedir(d);
    return found;
}

// The exit status of a child (or of a daemon adopted by this process), or -1
// when it had to be killed after `limit`.
inline int waitExit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Asks a child to end (SIGTERM) and reaps it.
inline void endChild(pid_t& pid, std::chrono::milliseconds limit = 10s) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    waitExit(pid, limit);
    pid = -1;
}

// The simulated server (orv_sim_server) as its own process on loopback; its
// trace goes to `trace`.
struct SimServer {
    pid_t pid = -1;
    int port = 0;

    // True once it listens.
    bool start(const TempDir& dir, const std::string& trace) {
        pid = ::fork();
        if (pid == 0) {
            ::execl(ORV_SIM_SERVER_BINARY, ORV_SIM_SERVER_BINARY, dir.file("port").c_str(), trace.c_str(), nullptr);
            ::_exit(127);
        }
        if (pid < 0 || !waitUntil([&] { return exists(dir.file("port")); }, 10s)) return false;
        port = std::atoi(readFile(dir.file("port")).c_str());
        return port > 0;
    }
    ~SimServer() { endChild(pid); }
};

struct Reply {
    int status;
    std::string text;
};

// One control command through the program's own "-t", as a user runs it.
inline Reply control(const TempDir& dir, const std::string& command) {
    const std::string out = dir.file("reply");
    const int status = programrun::runAndWait({ORVCLIENT_BINARY, "-t", command}, "", out);
    return {status, readFile(out)};
}

// Whether LIST shows the device (as "simhost.<address>") in use by this client.
inline bool inUseHere(const std::string& list, const std::string& device) {
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);)
        if (line.find("(" + device + ")") != std::string::npos) return line.find("(In-use by you)") != std::string::npos;
    return false;
}

// USE or STOP USING through the control channel, then the state it asked
// for: the device in use by this client, or no longer. The command answers
// "OK" once the server has; when the answer takes longer than the client's
// fixed answer time (a loaded host under emulation), it answers "FAILED: API
// Timeout". A release goes on then, so only the state decides; a USE that
// answered so leaves nothing held for it (its request is let go), so it is
// made again, as a script would, once the device shows free.
inline void deviceCommand(const TempDir& dir, const std::string& command, uint32_t address) {
    const std::string device = "simhost." + std::to_string(address);
    const bool wanted = command == "USE";
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        const Reply r = control(dir, command + "," + device);
        if (r.text.rfind("FAILED: API Timeout", 0) != 0) {
            ASSERT_EQ(r.status, 0) << r.text;
            EXPECT_EQ(r.text, "OK\n");
            break;
        }
        std::printf("%s %s answered \"%s\" (attempt %d)\n", command.c_str(), device.c_str(),
                    r.text.substr(0, r.text.find('\n')).c_str(), attempt);
        if (!wanted) break;
        ASSERT_LT(attempt, kAttempts) << "every USE ran out of time";
        // What the USE that gave up had asked for is let go before it is asked for again.
        ASSERT_TRUE(waitUntil([&] { return !inUseHere(control(dir, "LIST").text, device); }))
            << "a USE that answered FAILED left the device held: " << control(dir, "LIST").text;
    }
    EXPECT_TRUE(waitUntil([&] { return inUseHere(control(dir, "LIST").text, device) == wanted; }))
        << control(dir, "LIST").text;
}

}  // namespace guest
