#pragma once
// Items handed from thread to thread and handled one at a time, in the order
// they were put: by the consuming thread, or, through putOrRun, by the
// producing thread itself when nothing is queued and nothing is being handled.
// The second spares a thread switch per item on a busy path (two context
// switches and a wake-up's latency), while the consuming thread still takes
// over whenever items pile up, so a slow item never holds a producer that
// only queues.
//
// Every queue has a capacity, counted in what its items cost (one each, or
// their bytes for messages): a consumer that falls behind never makes the
// process grow without bound. An item is admitted while the queue holds less
// than its capacity with it, and always into an empty queue, so one item
// larger than the capacity still passes. A producer that may wait (a link's
// own threads) waits in put or putOrRun until there is room; one that may not
// (the main thread) calls offer, which refuses an item that does not fit, and
// the producer acts on that (a connection closes its link with a record).
// Part of the capacity can be kept for offers: producers that wait stop short
// of it, so a busy but healthy stage, kept full by producers that wait, still
// takes what a producer that cannot wait hands it; only a stage whose consumer
// has stopped fills that part too. Items that cost nothing, the stop signals,
// always go in.
//
// A default-constructed item is the consumer's stop signal. The consumer
// calls finish() after each item it took; one that stops without it leaves
// the queue busy for good, so that nothing is handled after the stop on
// another thread either. halt() ends handling altogether: take() returns
// the stop signal at once, waiting producers return, items put later are
// dropped and whatever was queued is freed. A producer already handling an
// item in putOrRun goes on with it; haltAndWaitForRunners() also waits until
// it has left, so that whatever the handling uses may be freed afterwards.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

template <class T>
class HandOffQueue {
public:
    // What one item counts against the capacity.
    using Cost = std::size_t (*)(const T& item);

    enum class Offer { Taken, Full, Halted };

    // `cost` gives each item's weight; by default every item counts one and
    // the stop signal (an item equal to T{}) nothing. `keptForOffers` of the
    // capacity admit only offers.
    explicit HandOffQueue(std::size_t capacity, Cost cost = &countOne, std::size_t keptForOffers = 0)
        : limit(capacity == 0 ? 1 : capacity),
          waitingLimit(keptForOffers < limit ? limit - keptForOffers : 1),
          costOf(cost) {}
    HandOffQueue(const HandOffQueue&) = delete;
    HandOffQueue& operator=(const HandOffQueue&) = delete;

    // Appends (ownership passes to the queue) and wakes the consumer; waits
    // while the queue is full. False, and the item dropped, once halted.
    bool put(T item) {
        const std::size_t cost = costOf(item);
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!waitForRoom(lock, cost)) return false;
            pushLocked(std::move(item), cost);
        }
        condition.notify_all();
        return true;
    }

    // Appends when the item fits now; otherwise leaves it with the caller.
    Offer offer(T& item) {
        const std::size_t cost = costOf(item);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (halted) return Offer::Halted;
            if (!fitsLocked(cost, limit)) return Offer::Full;
            pushLocked(std::move(item), cost);
        }
        condition.notify_all();
        return Offer::Taken;
    }

    // Appends whatever the queue holds: for the few small notices a producer
    // that cannot wait must never lose (a driver's release of a device), whose
    // number the producer bounds itself. Dropped only once halted.
    void putAlways(T item) {
        const std::size_t cost = costOf(item);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (halted) return;
            pushLocked(std::move(item), cost);
        }
        condition.notify_all();
    }

    // Handles the item here with run(item) when the queue is idle, else
    // queues it (waiting while the queue is full). run returns false when
    // handling failed for good: the queue halts. False when the item was
    // dropped (halted, or run failed).
    template <class Run>
    bool putOrRun(T item, Run&& run) {
        const std::size_t cost = costOf(item);
        std::unique_lock<std::mutex> lock(mutex);
        if (halted) return false;
        if (busy || !list.empty()) {
            if (!waitForRoom(lock, cost)) return false;
            // The queue may have gone idle while this producer waited: the
            // item is queued all the same, and the consumer takes it.
            pushLocked(std::move(item), cost);
            lock.unlock();
            condition.notify_all();
            return true;
        }
        busy = true;
        producerRunning = true;
        lock.unlock();
        const bool ok = run(item);
        lock.lock();
        busy = false;
        producerRunning = false;
        if (!ok) haltLocked();
        const bool wake = halted || !list.empty();
        lock.unlock();
        // The consumer waits while an item is handled here; it is woken only
        // when it has work or must end (a halt that waits for this producer too).
        if (wake) condition.notify_all();
        return ok;
    }

    // Consumer: waits for the first entry while no producer handles one, and
    // takes it; `more` tells whether further entries wait behind it. The
    // queue is busy until finish().
    T take(bool* more = nullptr) {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return halted || (!busy && !list.empty()); });
        if (halted) return T{};
        Entry first = std::move(list.front());
        list.pop_front();
        used -= first.cost;
        if (more) *more = !list.empty();
        busy = true;
        lock.unlock();
        // Room for the producers that wait.
        condition.notify_all();
        return std::move(first.item);
    }

    // Consumer: done with the item it took.
    void finish() {
        std::lock_guard<std::mutex> lock(mutex);
        busy = false;
    }

    // Nothing more is handled: take() gives the stop signal, waiting and
    // later producers return with their items dropped.
    void halt() {
        std::deque<Entry> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            halted = true;
            dropped.swap(list);
            used = 0;
        }
        condition.notify_all();
    }

    // halt(), then waits for a producer that is handling an item in putOrRun
    // to return from it; none starts one afterwards. The caller makes sure
    // that handling ends (a link closed first makes its writes return), and
    // must not itself be that producer.
    void haltAndWaitForRunners() {
        halt();
        std::unique_lock<std::mutex> lock(mutex);
        runnerAwaited = true;
        condition.wait(lock, [this] { return !producerRunning; });
        runnerAwaited = false;
    }
    // Whether a haltAndWaitForRunners() waits for a producer right now.
    bool waitsForRunner() const {
        std::lock_guard<std::mutex> lock(mutex);
        return runnerAwaited && producerRunning;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }
    // What the queued items cost together, and what the queue admits.
    std::size_t held() const {
        std::lock_guard<std::mutex> lock(mutex);
        return used;
    }
    std::size_t capacity() const { return limit; }

    // Frees whatever is still queued.
    void clear() {
        std::deque<Entry> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            dropped.swap(list);
            used = 0;
        }
        condition.notify_all();
    }

    static std::size_t countOne(const T& item) { return item == T{} ? 0 : 1; }

private:
    struct Entry {
        T item;
        std::size_t cost;
    };

    bool fitsLocked(std::size_t cost, std::size_t upTo) const { return cost == 0 || used == 0 || used + cost <= upTo; }

    // Waits until the item fits below the part kept for offers; false when
    // the queue halted meanwhile.
    bool waitForRoom(std::unique_lock<std::mutex>& lock, std::size_t cost) {
        condition.wait(lock, [&] { return halted || fitsLocked(cost, waitingLimit); });
        return !halted;
    }

    void pushLocked(T item, std::size_t cost) {
        list.push_back(Entry{std::move(item), cost});
        used += cost;
    }

    void haltLocked() {
        halted = true;
        std::deque<Entry> dropped;
        dropped.swap(list);
        used = 0;
    }

    const std::size_t limit;
    const std::size_t waitingLimit;  // what producers that wait may fill
    const Cost costOf;
    mutable std::mutex mutex;
    // One condition for both sides: consumers wait for items, producers for
    // room; every change wakes all, and each looks at its own predicate.
    std::condition_variable condition;
    std::deque<Entry> list;
    std::size_t used = 0;
    bool busy = false;
    bool halted = false;
    bool producerRunning = false;  // a producer handles an item in putOrRun
    bool runnerAwaited = false;    // haltAndWaitForRunners() waits for it
};
