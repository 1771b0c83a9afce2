#pragma once
// The program itself run as a daemon for a test: under an invocation name of
// its own (so its pid file, /var/run/<name>.pid, is its own), against a
// stand-in sysfs tree and its own control channel under the test's folder,
// driven through `-t` as a second process, and ended (SIGTERM, reaped) when
// this goes unless it ended before. Needs root, as the pid file does.
//
//   DaemonRun daemon(dir, "hook");
//   ASSERT_TRUE(daemon.start({"-e", "-l", daemon.logFile(), "-c", dir.file("orvui.ini")}));
//   ASSERT_TRUE(daemon.lists("--> Sim Device (simhost.65537)"));
//   EXPECT_EQ(daemon.control("VERSION"), 0);
//   EXPECT_EQ(daemon.exit(), 0);

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AppStandIns.h"
#include "ProgramRun.h"
#include "SimulatedServer.h"

// A device of the simulated server that another client holds: a daemon may
// still ask for its release (an EVT of StopUsingDevice), which runs the
// device's before-unbind hooks.
inline sim::SimulatedServer::Device deviceAnotherClientHolds(uint32_t address) {
    sim::SimulatedServer::Device held = sim::SimulatedServer::Device::make(address, 0x1234, 0x5678);
    held.state = 3;
    held.boundUuid.fill(0x77);
    return held;
}

class DaemonRun {
public:
    // `environment` ("NAME=value" each) is the daemon's and its callers'.
    DaemonRun(const standins::TempDir& dir, const std::string& tag, std::vector<std::string> environment = {})
        : root(dir.file("root")),
          name("orvclient-" + tag + "-" + std::to_string(::getpid())),
          program(dir.file(name)),
          pidFile("/var/run/" + name + ".pid"),
          log(dir.file("client.log")),
          out(dir.file("control.out")),
          environment(std::move(environment)) {
        programrun::layOutVhciSysfs(root);
        linked = ::symlink(ORVCLIENT_BINARY, program.c_str()) == 0;
    }
    ~DaemonRun() {
        if (pid > 0 && ::kill(pid, SIGTERM) == 0) ::waitpid(pid, nullptr, 0);
    }
    DaemonRun(const DaemonRun&) = delete;
    DaemonRun& operator=(const DaemonRun&) = delete;

    // Starts it with `-n` and `options`; whether it started and wrote its
    // pid file (the starter reports only once the start-up has finished).
    bool start(const std::vector<std::string>& options) {
        if (!linked) return false;
        std::vector<std::string> args = {program, "-n"};
        args.insert(args.end(), options.begin(), options.end());
        if (programrun::waitForProgram(programrun::startProgram(args, root, "", "", environment)) != 0) return false;
        try {
            pid = static_cast<pid_t>(std::stol(standins::readFile(pidFile)));
        } catch (...) {
            pid = -1;
        }
        return pid > 0;
    }

    // `-t command`: its exit status; what it printed in output().
    int control(const std::string& command) {
        return programrun::waitForProgram(programrun::startProgram({program, "-t", command}, root, out, "", environment));
    }
    std::string output() const { return standins::readFile(out); }

    // Waits until LIST names `text`: the daemon goes by its own record of a
    // device, which a server sends once the link is ready.
    bool lists(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
        for (const auto end = std::chrono::steady_clock::now() + limit;;) {
            if (control("LIST") == 0 && output().find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Asks it to end (EXIT) and reaps it: the status it ended with, -1 when it
    // did not end by itself.
    int exit() {
        if (control("EXIT") != 0 || pid <= 0) return -1;
        int status = 0;
        const bool reaped = ::waitpid(pid, &status, 0) == pid;
        pid = -1;
        return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t daemonPid() const { return pid; }
    const std::string& programPath() const { return program; }
    const std::string& logFile() const { return log; }

private:
    programrun::Subreaper reaper;
    const std::string root, name, program, pidFile, log, out;
    const std::vector<std::string> environment;
    bool linked = false;
    pid_t pid = -1;
};
