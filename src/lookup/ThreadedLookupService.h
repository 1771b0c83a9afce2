#pragma once
// A finder that runs one worker thread while it is started (the multicast
// DNS finder's query cycle, a reverse listener's accept loop).
//
// start, stop and refresh run on the main thread under stateMutex, the join
// included; the worker never takes it and sees a stop only through
// stopRequested, which it reads at least once a second.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "LookupService.h"

class ThreadedLookupService : public LookupService {
public:
    using LookupService::LookupService;
    // Stops the worker if the owner has not (a finder never outlives its thread).
    ~ThreadedLookupService() override;

    bool isStarted() const { return state.load() == kStarted; }

protected:
    static constexpr int kStarted = 0;
    static constexpr int kStopped = 1;

    // Caller holds stateMutex. Clears stopRequested and runs `routine` on a
    // new worker; a finished worker left from before is joined first.
    void startWorker(std::function<void()> routine);
    // Caller holds stateMutex. Asks the worker to stop and joins it.
    void stopWorker();

    std::atomic<int> state{kStopped};
    std::mutex stateMutex;
    std::thread worker;
    std::atomic<bool> stopRequested{false};
};
