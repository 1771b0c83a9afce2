#include "ProgramRun.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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
                   const std::string& errors, const std::vector<std::string>& extra, const std::string& runDirectory) {
    // Everything the child needs is made before the fork: between fork and
    // exec a child of a threaded process may only make calls that take no
    // lock another thread could have held (no allocation, no setenv).
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto givenHere = [&](const std::string& entry) {
        for (const std::string& given : extra) {
            const std::size_t name = given.find('=');
            if (name != std::string::npos && entry.compare(0, name + 1, given, 0, name + 1) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (!root.empty() && (entry.rfind("ORVCLIENT_SYSFS_ROOT=", 0) == 0 || entry.rfind("ORVCLIENT_IPC_ROOT=", 0) == 0))
            continue;
        if (givenHere(entry)) continue;
        environment.push_back(entry);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    if (!root.empty()) {
        environment.push_back("ORVCLIENT_SYSFS_ROOT=" + root);
        environment.push_back("ORVCLIENT_IPC_ROOT=" + root);
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int outputFd = output.empty() ? -1 : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errorsFd = errors.empty() ? -1 : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // As from a terminal, whatever this test run's caller ignores.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(SIGINT, &byDefault, nullptr);
        ::sigaction(SIGTERM, &byDefault, nullptr);
        // dup2 leaves the copy open across exec.
        if (outputFd >= 0) ::dup2(outputFd, STDOUT_FILENO);
        if (errorsFd >= 0) ::dup2(errorsFd, STDERR_FILENO);
        // A namespace of its own, whose mounts this process's do not see.
        if (!runDirectory.empty() &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount(runDirectory.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (outputFd >= 0) ::close(outputFd);
    if (errorsFd >= 0) ::close(errorsFd);
    return pid;
}

int waitForProgram(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> endedWith(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == 0) return std::nullopt;
    if (reaped != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void killProgram(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

long long mainThreadWorkNs(pid_t pid) {
    if (pid <= 0) return -1;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    // The scheduler's own count, in ns, where the kernel keeps it...
    long long ns = -1;
    if (std::ifstream(task + "/schedstat") >> ns) return ns;
    // ...else user and system time in clock ticks, fields 14 and 15 after
    // the name, which may itself hold blanks and parentheses.
    std::ifstream stat(task + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) return -1;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    long long user = 0, system = 0;
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    if (!(fields >> user >> system)) return -1;
    return (user + system) * (1000000000LL / ::sysconf(_SC_CLK_TCK));
}

int runAndWait(const std::vector<std::string>& args, const std::string& root, const std::string& output) {
    return waitForProgram(startProgram(args, root, output));
}

}  // namespace programrun
