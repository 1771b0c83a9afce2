/*
 * Builds isolated networks by running the ip command, and moves threads into them with setns.
 * run() forks and waits for each command, and its callers take exit status 0 as success. A
 * Namespace owns a name that linkPair, exec and Entered look up later, so it has to stay alive
 * while they use it.
 */
#include "Netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace netns {

int run(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC closes the child's original pipe ends at exec, while the copies made by dup2 stay
    // open as its standard output and error.
    if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int sink = output ? pipeFds[1] : ::open("/dev/null", O_WRONLY);
        ::dup2(sink, 1);
        ::dup2(sink, 2);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // The parent must drop its own write end or read would never see the end of the output.
    // Reading it all before waitpid also keeps a program that fills the pipe from blocking
    // forever.
    if (output) {
        ::close(pipeFds[1]);
        char buffer[512];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(n));
        ::close(pipeFds[0]);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A program that cannot be executed gives 127, from the child's _exit; one killed by a signal
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool available(std::string* why) {
    if (::geteuid() != 0) {
        *why = "network namespaces need root";
        return false;
    }
    // Tries the real operation, since root alone may not be enough; the probe is deleted again on
    // return.
    Namespace probe("probe");
    if (!probe.ok()) {
        *why = "this machine cannot create network namespaces (ip netns add failed)";
        return false;
    }
    return true;
}

Namespace::Namespace(const std::string& tag) {
    static std::atomic<int> counter{0};
    nsName = "orvt-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    created = run({"ip", "netns", "add", nsName}) == 0;
    if (created) created = run({"ip", "-n", nsName, "link", "set", "lo", "up"}) == 0;
}

Namespace::~Namespace() {
    // Goes by the name rather than by created, so a namespace whose loopback failed to come up is
    // deleted as well.
    if (!nsName.empty()) run({"ip", "netns", "delete", nsName});
}

std::vector<std::string> Namespace::exec(const std::vector<std::string>& argv) const {
    std::vector<std::string> all = {"ip", "netns", "exec", nsName};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

bool linkPair(const Namespace& a, const std::string& addressA, const Namespace& b, const std::string& addressB) {
    const std::string& na = a.name();
    const std::string& nb = b.name();
    // The order matters: both ends must exist before they get addresses, and a route is refused on
    // a device that is still down. The first failing command stops the chain.
    return run({"ip", "-n", na, "link", "add", "orv0", "type", "veth", "peer", "name", "orv0", "netns", nb}) == 0 &&
           run({"ip", "-n", na, "addr", "add", addressA, "dev", "orv0"}) == 0 &&
           run({"ip", "-n", nb, "addr", "add", addressB, "dev", "orv0"}) == 0 &&
           run({"ip", "-n", na, "link", "set", "orv0", "up"}) == 0 &&
           run({"ip", "-n", nb, "link", "set", "orv0", "up"}) == 0 &&
           run({"ip", "-n", na, "route", "add", "224.0.0.0/4", "dev", "orv0"}) == 0 &&
           run({"ip", "-n", nb, "route", "add", "224.0.0.0/4", "dev", "orv0"}) == 0;
}

Entered::Entered(const Namespace& ns) {
    // Network namespaces belong to threads, so thread-self is needed; /proc/self would give the
    // main thread's.
    previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    entered = previous >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
}

Entered::~Entered() {
    // setns acts on the calling thread, so this object must be destroyed on the thread that
    // created it.
    if (entered) ::setns(previous, CLONE_NEWNET);
    if (previous >= 0) ::close(previous);
}

}  // namespace netns
