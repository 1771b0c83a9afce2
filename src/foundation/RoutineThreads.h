#pragma once
// Short routines that an object runs on threads of their own (a port
// restart, a button press, a power cycle, a rendezvous attempt) and joins
// before it is freed, so that none of them ever runs on a freed object. The
// owner makes the routines' waits interruptible and ends them before calling
// joinAll().

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class RoutineThreads {
public:
    RoutineThreads() = default;
    RoutineThreads(const RoutineThreads&) = delete;
    RoutineThreads& operator=(const RoutineThreads&) = delete;
    ~RoutineThreads() { joinAll(); }

    // Runs `work` (any callable, also one that owns what it works on) on a
    // new thread; threads that have finished are joined on the way. False,
    // and nothing started, once joinAll() has been called; a thread that
    // cannot be started throws std::system_error, as std::thread does.
    template <class Work>
    bool start(Work work) {
        std::lock_guard<std::mutex> lock(mutex);
        if (ended) return false;
        for (auto it = running.begin(); it != running.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([work = std::move(work), done]() mutable {
            work();
            done->store(true);
        });
        running.push_back(Routine{std::move(thread), std::move(done)});
        return true;
    }

    // Refuses later starts and waits for every running routine to end.
    void joinAll() {
        std::list<Routine> all;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            all.swap(running);
        }
        for (Routine& routine : all)
            if (routine.thread.joinable()) routine.thread.join();
    }

private:
    struct Routine {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex;
    bool ended = false;
    std::list<Routine> running;
};
