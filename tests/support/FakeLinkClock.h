#pragma once
// A clock for a KVM viewer's target link whose time passes only as far as
// the test allows.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "KVMTargetLink.h"

// Time that passes only as far as the test allows: a sleep returns at once
// (moving the clock by its length) while it ends within the allowed time,
// and waits otherwise.
class FakeLinkClock : public KVMLinkClock {
public:
    static constexpr auto kStart = std::chrono::seconds(1000);

    TimePoint now() override {
        std::lock_guard<std::mutex> lock(mutex);
        return current;
    }
    bool sleepFor(std::chrono::milliseconds duration, StopSignal& stop) override {
        std::unique_lock<std::mutex> lock(mutex);
        const TimePoint target = current + duration;
        for (;;) {
            if (stop.isSet()) return true;
            if (target <= limit) {
                current = target;
                changed.notify_all();
                return false;
            }
            const auto waiting = pending.insert(target);
            changed.notify_all();
            changed.wait_for(lock, std::chrono::milliseconds(5));
            pending.erase(waiting);
        }
    }
    // Lets the sleepers go on until the clock reads the start plus `offset`.
    void allow(std::chrono::milliseconds offset) {
        std::lock_guard<std::mutex> lock(mutex);
        limit = TimePoint(kStart) + offset;
        changed.notify_all();
    }
    // Waits until `sleepers` threads wait for time not yet allowed (a sleep
    // the last allow() let end does not count, even before it noticed).
    bool waitBlocked(int sleepers = 1) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::count_if(pending.begin(), pending.end(), [&](TimePoint t) { return t > limit; }) >= sleepers;
        });
    }
    // Seconds since the start.
    double elapsed() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::chrono::duration<double>(current - TimePoint(kStart)).count();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    TimePoint current{kStart};
    TimePoint limit{kStart};
    std::multiset<TimePoint> pending;  // the ends of the sleeps now waiting
};

