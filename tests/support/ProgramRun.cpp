#include "ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

namespace programrun {

void layOutVhciSysfs(const std::string& root) {
    for (const char* d : {"/sys/bus/platform/drivers/vhci_hcd", "/sys/devices/platform/vhci_hcd",
                          "/sys/devices/platform/vhci_hcd.0"})
        std::filesystem::create_directories(root + d);
    // The control channel's paths live under the same root in these runs.
    std::filesystem::create_directories(root + "/tmp");
    for (const char* f : {"attach", "detach"}) {
        std::ofstream(root + "/sys/devices/platform/vhci_hcd/" + f);
        std::ofstream(root + "/sys/devices/platform/vhci_hcd.0/" + f);
    }
    const char* status = "hub port sta spd dev      sockfd local_busid\nhs  0000 004 000 00000000 000000 0-0\n";
    std::ofstream(root + "/sys/devices/platform/vhci_hcd/status") << status;
    std::ofstream(root + "/sys/devices/platform/vhci_hcd.0/status") << status;
}

Subreaper::Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
Subreaper::~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

pid_t startProgram(const std::vector<std::string>& args, const std::string& root, const std::string& output,
                   const std::string& errors) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!root.empty()) {
            ::setenv("ORVCLIENT_SYSFS_ROOT", root.c_str(), 1);
            ::setenv("ORVCLIENT_IPC_ROOT", root.c_str(), 1);
        }
        // As from a terminal, whatever this test run's caller ignores.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        for (const auto& [path, stream] : {std::pair{output, STDOUT_FILENO}, std::pair{errors, STDERR_FILENO}}) {
            if (path.empty()) continue;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, stream);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int waitForProgram(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runAndWait(const std::vector<std::string>& args, const std::string& root, const std::string& output) {
    return waitForProgram(startProgram(args, root, output));
}

}  // namespace programrun
