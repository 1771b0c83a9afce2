#pragma once
// Runs the client program itself for end-to-end tests: a stand-in sysfs tree
// of the virtual host controller, so the start-up finds its files, and a
// start in daemon mode whose daemon this process can reap.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace programrun {

// The files of the virtual host controller the start-up looks at, under `root`.
void layOutVhciSysfs(const std::string& root);

// Makes this process the reaper of the daemon its child leaves behind, so the
// daemon's exit status can be read, while it lives.
class Subreaper {
public:
    Subreaper();
    ~Subreaper();
};

// Runs the program under `root` (its stand-in sysfs tree and its own control
// channel, apart from any other client on the machine) and waits for it; its
// exit status, or -1. Its standard output goes to `output` when given. An
// empty `root` runs it against the machine's own sysfs and control channel.
int runAndWait(const std::vector<std::string>& args, const std::string& root, const std::string& output = "");

// Starts the program as runAndWait does, without waiting for it; its standard
// error goes to `errors` when given, and `environment` ("NAME=value" each)
// is set in its environment in place of this process's values of those
// names. A `runDirectory` (needs root) is the program's /run, and so its
// /var/run: it runs in a mount namespace of its own with that directory
// bound there, so that its pid file and its driver's machine-wide lock are
// its own, apart from every other client on the machine. Its pid, or -1.
pid_t startProgram(const std::vector<std::string>& args, const std::string& root, const std::string& output = "",
                   const std::string& errors = "", const std::vector<std::string>& environment = {},
                   const std::string& runDirectory = "");
// Waits for a started program to end: its exit status, or -1 (also when it
// ended by a signal).
int waitForProgram(pid_t pid);
// Without waiting: nothing while the program runs, else its exit status as
// waitForProgram gives it (it is reaped).
std::optional<int> endedWith(pid_t pid);
// Ends a started program that a test has stopped waiting for, and reaps it.
void killProgram(pid_t pid);
// The processor time the program's main thread has had so far, in ns, or -1:
// the window's own work, which a loaded machine stretches over a longer
// wait but does not make more of.
long long mainThreadWorkNs(pid_t pid);

}  // namespace programrun
