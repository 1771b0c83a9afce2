#pragma once
// Ends a test that stops making progress, saying where it stood first.
//
// A hang inside the program under test never reaches the test's own bounded
// waits; left alone it ends at CTest's time-out, whose record shows nothing
// of the seed or the step that would replay it. The watchdog prints what the
// test last reported (its seed, its step), every thread's stack where gdb is
// at hand, and aborts.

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
        if (std::system("command -v gdb >/dev/null 2>&1") != 0) return;
        const std::string command = "timeout 120 gdb -p " + std::to_string(::getpid()) +
                                    " -batch -nx -ex 'thread apply all bt' </dev/null 1>&2";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "Hang watchdog: no stacks from gdb\n");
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
