#pragma once
// Ends a test, or a test program, that stops making progress, saying where it
// stood first.
//
// A hang inside the program under test never reaches the test's own bounded
// waits; left alone it ends at CTest's time-out, whose record shows nothing
// of the seed or the step that would replay it, nor what held the program.
// HangWatchdog prints what the test last reported (its seed, its step),
// every thread's stack where gdb is at hand, and aborts. watchTheEnd() does
// the same for a program whose tests have all run but which does not end.

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testwatch {

// A shell command that writes to standard error what process `pid` runs and
// holds: every thread's stack (gdb), or where there is no gdb, each thread's
// name and where the kernel has it wait; its open descriptors; and the
// processes it started that still run, with theirs.
inline std::string reportCommand(pid_t pid) {
    // The report's own shell, a child of the process, is left out of its
    // children.
    return "pid=" + std::to_string(pid) + R"sh(; exec 1>&2
echo "-- threads"
if command -v gdb >/dev/null 2>&1; then
    timeout 120 gdb -p "$pid" -batch -nx -ex 'info threads' -ex 'thread apply all bt' </dev/null 2>&1 |
        grep -v '^\[New LWP' || echo "(no stacks from gdb)"
else
    for task in /proc/"$pid"/task/*; do
        echo "$(cat "$task/comm") (${task##*/}) waits in $(cat "$task/wchan")"
    done
fi
echo "-- open descriptors"
for fd in /proc/"$pid"/fd/*; do echo "${fd##*/} -> $(readlink "$fd")"; done
echo "-- processes it started that still run"
children() {
    local child
    for child in $(ps -o pid= --ppid "$1"); do
        [ "$child" != "$$" ] && [ "$child" != "$PPID" ] || continue
        ps -o pid=,ppid=,pgid=,stat=,args= -p "$child"
        for fd in /proc/"$child"/fd/*; do echo "    ${fd##*/} -> $(readlink "$fd")"; done
        children "$child"
    done
}
children "$pid"
)sh";
}

// Lets a debugger started by this process look at it, where the kernel lets a
// process be traced only by its ancestors.
inline void letDebuggersAttach() { ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0); }

// How long a test program may take to end once its tests have run:
// ORV_TEST_EXIT_LIMIT seconds, 15 by default. In the sanitizer's pass of the
// whole suite, on 8 cores loaded one and a half times over, the 1,185
// programs took 1.2 s or less to end but for a few, the longest 3.6 s.
inline std::chrono::seconds exitLimit() {
    const char* text = std::getenv("ORV_TEST_EXIT_LIMIT");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 15);
}

// The exit status of a test program that did not end.
inline constexpr int kDidNotEnd = 124;

// Called once the tests have run (`testsStatus` is what they gave): a program
// that has not ended `limit` later (a thread its exit waits for, an event
// loop left running, a child it waits for) prints that, what it runs and
// holds (reportCommand), and exits with kDidNotEnd.
inline void watchTheEnd(int testsStatus, std::chrono::seconds limit = exitLimit()) {
    struct Due {
        std::string heading;
        std::string report;
    };
    // Made now, and kept for good: when it is due, the program may be held
    // anywhere, inside the allocator too.
    static const Due* due = new Due{
        "\nThe tests have run (status " + std::to_string(testsStatus) + ") but the program had not ended " +
            std::to_string(limit.count()) + " s later. What it runs and holds:\n",
        reportCommand(::getpid())};
    std::thread([limit] {
        std::this_thread::sleep_for(limit);
        (void)!::write(STDERR_FILENO, due->heading.data(), due->heading.size());
        letDebuggersAttach();
        (void)!std::system(due->report.c_str());
        ::_exit(kDidNotEnd);
    }).detach();
}

class HangWatchdog {
public:
    // Fires when `limit` passes without a call to progress().
    HangWatchdog(std::string where, std::chrono::seconds limit) : state(std::move(where)), limit(limit) {
        thread = std::thread([this] { watch(); });
    }
    ~HangWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        changed.notify_all();
        thread.join();
    }
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

    // The test has moved on; `where` says where it now stands.
    void progress(std::string where) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            state = std::move(where);
            ++steps;
        }
        changed.notify_all();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            const unsigned long seen = steps;
            if (changed.wait_for(lock, limit, [&] { return stopped || steps != seen; })) {
                if (stopped) return;
                continue;
            }
            std::fprintf(stderr, "\nHang watchdog: no progress for %lld s; %s\n",
                         static_cast<long long>(limit.count()), state.c_str());
            std::fflush(stderr);
            dumpStacks();
            std::abort();
        }
    }

    static void dumpStacks() {
        letDebuggersAttach();
        (void)!std::system(reportCommand(::getpid()).c_str());
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::string state;
    unsigned long steps = 0;
    bool stopped = false;
    const std::chrono::seconds limit;
    std::thread thread;
};

}  // namespace testwatch
