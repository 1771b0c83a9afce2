/*
 * Turns a moment in a device's life into configuration keys, runs shell commands as child
 * processes with a deadline, and queues them for one worker thread. Runner::run appends a job
 * under the mutex and wakes threadRoutine, which passes each command through execute to runCommand
 * and then calls the job's continuation. The mutex guards the queue, the running count, the limit
 * and the stopping flag, and it is released while a command or a continuation runs. Setting
 * stopping ends the loop, and through the cancel callback also the command in progress.
 */
#include "ClientHooks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/log.h>

#include <cerrno>
#include <string>

#include "LocaleText.h"
#include "OwnedFd.h"
#include "SettingKeys.h"

extern char** environ;

namespace hooks {

const char* hookName(Moment moment) {
    switch (moment) {
        case Moment::BeforeBind: return "onClientBeforeBind";
        case Moment::AfterBind: return "onClientAfterBind";
        case Moment::BeforeUnbind: return "onClientBeforeUnbind";
        case Moment::AfterUnbind: return "onClientAfterUnbind";
    }
    return "";
}

wxString stem(Moment moment) { return settings::hookKey(hookName(moment)); }

std::vector<wxString> keysFor(Moment moment, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                              const wxString& serverKey) {
    return settings::hookKeys(hookName(moment), idVendor, idProduct, address, serverKey);
}

wxString shellQuote(const wxString& text) {
    wxString quoted = text;
    // Single quotes cannot be escaped inside single quotes, so each one closes the word, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'. Empty text becomes '', which is still
    // one argument.
    quoted.Replace("'", "'\\''");
    return "'" + quoted + "'";
}

namespace {

// A descriptor that becomes readable when the child ends; none where the
// kernel has none (before 5.3), and the wait then polls.
OwnedFd openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return OwnedFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return {};
#endif
}

}  // namespace

Outcome runCommand(const wxString& command, std::chrono::milliseconds limit, const std::function<bool()>& cancel) {
    // Starts with status -1 and timedOut false, which is what the caller gets when the spawn
    // fails.
    Outcome outcome;
    // The shell gets the command in the locale's encoding, or in UTF-8 where
    // the locale cannot write it: never an empty command for one that is not.
    std::string text = localeBytes(command);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that the time limit ends what it started too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child the leader of a new group whose id is its own pid, which is why the
    // kill below can address -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, defaults;
    // Blocked and ignored signals survive an exec, so the command starts with nothing blocked and
    // with SIGPIPE and SIGTERM at their default action, whatever the client has set for itself.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, text.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return outcome;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    const OwnedFd pidFd = openPidFd(pid);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // An interrupted call is tried again on the next round; after any other error there is no
        // status to collect, so -1 is reported.
        if (done < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (cancel && cancel())) {
            // A cancelled command counts as timed out only if its deadline has passed as well.
            outcome.timedOut = now >= deadline;
            ::kill(-pid, SIGKILL);
            // The killed shell must still be reaped, or it would stay a zombie; status then holds
            // the signal that ended it.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        // Wake when the child ends, and at least every 100 ms to look at
        // the cancel flag.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The cast drops fractions of a millisecond, so one is added to keep the last wait from
        // being zero and spinning: 0.4 ms left waits 1 ms, 30 ms waits 31, and 2500 ms is capped
        // at 100.
        const int slice = static_cast<int>(std::min<long long>(left.count() + 1, 100));
        if (pidFd) {
            pollfd p{pidFd.get(), POLLIN, 0};
            ::poll(&p, 1, slice);
        } else {
            ::usleep(static_cast<useconds_t>(std::min(slice, 10)) * 1000);
        }
    }
    outcome.status = status;
    return outcome;
}

// The thread starts in the constructor body, when every member it uses has been initialised.
Runner::Runner(std::chrono::milliseconds limit) : limit(limit) { thread = std::thread(&Runner::threadRoutine, this); }

Runner::~Runner() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        // Dropped jobs lose their continuations too: neither their commands nor what was to follow
        // them will run.
        jobs.clear();
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

void Runner::setLimit(std::chrono::milliseconds l) {
    std::lock_guard<std::mutex> lock(mutex);
    limit = l;
}

void Runner::run(Commands commands, std::function<void()> then) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return;
        // A job without commands still queues behind earlier work, so its continuation cannot
        // overtake theirs.
        if (!commands.empty() || !jobs.empty() || running > 0) {
            jobs.push_back(Job{std::move(commands), std::move(then)});
            wake.notify_one();
            return;
        }
    }
    // Called with the mutex released, so the continuation may itself call run or pending.
    if (then) then();
}

std::size_t Runner::pending() {
    std::lock_guard<std::mutex> lock(mutex);
    return jobs.size() + running;
}

void Runner::threadRoutine() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        // Counted under the same lock that took the job off the queue, so run and pending never
        // see an idle runner in between.
        ++running;
        lock.unlock();
        for (const Command& c : job.commands) {
            execute(c);
            std::lock_guard<std::mutex> check(mutex);
            if (stopping) break;
        }
        bool stopped;
        {
            std::lock_guard<std::mutex> check(mutex);
            stopped = stopping;
        }
        // What follows the hooks runs before the job counts as done.
        if (!stopped && job.then) job.then();
        lock.lock();
        --running;
        if (stopping) return;
    }
}

void Runner::execute(const Command& c) {
    std::chrono::milliseconds l;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Copied once per command: a new limit applies from the next command on, not to the one
        // running.
        l = limit;
    }
    // The callback locks the mutex, so execute must be called without holding it.
    const Outcome outcome = runCommand(c.command, l, [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    });
    if (outcome.timedOut)
        wxLogError("Client hook %s did not end within %lld s and was stopped", c.key,
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(l).count()));
    if (wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
        wxLogMessage("Executed %s \"%s\" returned %d", c.key, c.command, outcome.status);
}

}  // namespace hooks
