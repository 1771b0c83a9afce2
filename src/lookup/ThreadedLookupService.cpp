/*
 * Keeps to one worker thread at a time by joining the old one before the stop flag is cleared for
 * the next.
 */
#include "ThreadedLookupService.h"

ThreadedLookupService::~ThreadedLookupService() {
    std::lock_guard<std::mutex> lock(stateMutex);
    stopWorker();
}

void ThreadedLookupService::startWorker(std::function<void()> routine) {
    stopWorker();
    stopRequested = false;
    worker = std::thread(std::move(routine));
}

void ThreadedLookupService::stopWorker() {
    stopRequested.exchange(true);
    if (worker.joinable()) worker.join();
}
