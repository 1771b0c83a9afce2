// Threads that post to the bus while the main thread starts and ends event
// loops: what the client does at exit (its main loop ends while threads still
// log or post) and what the tests' waiting loop does many times over.

#include <gtest/gtest.h>
#include <wx/evtloop.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BusHarness.h"
#include "EventBus.h"

namespace {

// Counts the wake-ups that reach it, and those that still run once the main
// thread has made another loop (or none) the active one. Each wake-up gives
// the processor away once, as one on a busy machine would.
struct WatchedLoop : wxConsoleEventLoop {
    void WakeUp() override {
        wxConsoleEventLoop::WakeUp();
        std::this_thread::yield();
        ++wakes;
        if (ended) ++afterEnd;
    }
    std::atomic<int> wakes{0};
    std::atomic<bool> ended{false};
    std::atomic<int> afterEnd{0};
};

// Threads that post a burst of events to the bus each time the main thread
// starts a round. (Posting without end would bury the main thread, which
// hands out everything queued before it goes on.)
class Posters {
public:
    explicit Posters(int count) {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                int done = 0;
                std::unique_lock<std::mutex> lock(mutex);
                for (;;) {
                    wake.wait(lock, [&] { return stop || rounds > done; });
                    if (stop) return;
                    done = rounds;
                    lock.unlock();
                    for (int e = 0; e < 20; ++e) bus::post(EventId::DebugFinished);
                    lock.lock();
                    ++finished;
                    wake.notify_all();
                }
            });
    }
    ~Posters() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        for (std::thread& t : threads) t.join();
        testbus::pump();
    }
    void round() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++rounds;
        }
        wake.notify_all();
    }
    // Until every poster has posted its burst of the last round.
    void awaitRound() {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return finished == rounds * static_cast<int>(threads.size()); });
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    int rounds = 0;
    int finished = 0;
    bool stop = false;
    std::vector<std::thread> threads;
};

TEST(WakeSafeAppConsole, NoWakeUpReachesALoopOnceItIsNoLongerActive) {
    Posters posters(2);
    int late = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        WatchedLoop loop;
        {
            wxEventLoopActivator active(&loop);
            posters.round();
            // The posters reach this loop before it ends, and the rest of
            // their burst meets its end.
            ASSERT_TRUE(testbus::pumpUntil([&] { return loop.wakes > 0; })) << "cycle " << cycle;
        }
        loop.ended = true;
        // Once the burst is over nothing can still be waking this loop.
        posters.awaitRound();
        late += loop.afterEnd;
        testbus::pump();
    }
    EXPECT_EQ(late, 0) << "wake-ups that ran on a loop after its end, in 200 loops";
}

// The tests' waiting loop, again and again, while threads post: each wait
// ends with its condition, and no wake-up outlives the loop of the wait it
// came in (what ThreadSanitizer reports when one does).
TEST(WakeSafeAppConsole, WaitingLoopsComeAndGoWhileThreadsPost) {
    struct Counter : wxEvtHandler {
        void handle(wxThreadEvent&) { ++handled; }
        int handled = 0;
        bus::Bindings bindings;
    } counter;
    counter.bindings.bind(EventId::DebugFinished, &Counter::handle, &counter);
    Posters posters(2);
    for (int wait = 0; wait < 50; ++wait) {
        const int before = counter.handled;
        posters.round();
        ASSERT_TRUE(testbus::loopUntil([&] { return counter.handled > before; })) << "wait " << wait;
    }
}

}  // namespace
