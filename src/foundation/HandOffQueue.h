#pragma once
// Items handed from thread to thread and handled one at a time, in the order
// they were put: by the consuming thread, or, through putOrRun, by the
// producing thread itself when nothing is queued and nothing is being handled.
// The second spares a thread switch per item on a busy path (two context
// switches and a wake-up's latency), while the consuming thread still takes
// over whenever items pile up, so a slow item never holds a producer that
// only queues.
//
// A default-constructed item is the consumer's stop signal. The consumer
// calls finish() after each item it took; one that stops without it leaves
// the queue busy for good, so that nothing is handled after the stop on
// another thread either. halt() ends handling altogether: take() returns
// the stop signal at once and items put later are dropped.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

template <class T>
class HandOffQueue {
public:
    HandOffQueue() = default;
    HandOffQueue(const HandOffQueue&) = delete;
    HandOffQueue& operator=(const HandOffQueue&) = delete;

    // Appends (ownership passes to the queue) and wakes the consumer.
    void put(T item) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (halted) return;
            list.push_back(std::move(item));
        }
        condition.notify_one();
    }

    // Handles the item here with run(item) when the queue is idle, else
    // queues it. run returns false when handling failed for good: the queue
    // halts.
    template <class Run>
    void putOrRun(T item, Run&& run) {
        std::unique_lock<std::mutex> lock(mutex);
        if (halted) return;
        if (busy || !list.empty()) {
            list.push_back(std::move(item));
            lock.unlock();
            condition.notify_one();
            return;
        }
        busy = true;
        lock.unlock();
        const bool ok = run(item);
        lock.lock();
        busy = false;
        if (!ok) haltLocked();
        const bool wake = halted || !list.empty();
        lock.unlock();
        // The consumer waits while an item is handled here; it is woken only
        // when it has work or must end.
        if (wake) condition.notify_one();
    }

    // Consumer: waits for the first entry while no producer handles one, and
    // takes it; `more` tells whether further entries wait behind it. The
    // queue is busy until finish().
    T take(bool* more = nullptr) {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return halted || (!busy && !list.empty()); });
        if (halted) return T{};
        T first = std::move(list.front());
        list.pop_front();
        if (more) *more = !list.empty();
        busy = true;
        return first;
    }

    // Consumer: done with the item it took.
    void finish() {
        std::lock_guard<std::mutex> lock(mutex);
        busy = false;
    }

    // Nothing more is handled: take() gives the stop signal, puts are dropped.
    void halt() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            haltLocked();
        }
        condition.notify_all();
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }

    // Frees whatever is still queued.
    void clear() {
        std::deque<T> dropped;
        std::lock_guard<std::mutex> lock(mutex);
        dropped.swap(list);
    }

private:
    void haltLocked() {
        halted = true;
        std::deque<T> dropped;
        dropped.swap(list);
    }

    mutable std::mutex mutex;
    std::condition_variable condition;
    std::deque<T> list;
    bool busy = false;
    bool halted = false;
};
