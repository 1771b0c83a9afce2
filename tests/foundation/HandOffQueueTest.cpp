#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "HandOffQueue.h"

namespace {

// An item: who put it and its number among that producer's items; null
// (no pointer) is the stop signal.
using Item = std::unique_ptr<std::pair<int, int>>;

// Handles items one at a time and records the order per producer.
struct Recorder {
    explicit Recorder(int producers) : next(size_t(producers), 0) {}
    bool run(Item& item) {
        if (inside.exchange(true)) overlaps++;
        auto [producer, n] = *item;
        if (next[size_t(producer)] != n) outOfOrder++;
        next[size_t(producer)] = n + 1;
        handled++;
        inside = false;
        return true;
    }
    std::vector<int> next;  // touched only inside run, which never overlaps itself
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0}, outOfOrder{0}, handled{0};
};

}  // namespace

// Producers that handle items themselves when the queue is idle and a
// consumer that takes the rest: every item handled once, never two at a
// time, and each producer's items in the order it put them.
TEST(HandOffQueue, ItemsRunOneAtATimeInTheOrderTheyWerePut) {
    constexpr int kProducers = 4, kEach = 20000;
    HandOffQueue<Item> queue(kProducers * kEach);
    Recorder recorder(kProducers);
    std::atomic<int> byConsumer{0};
    std::thread consumer([&] {
        for (;;) {
            Item item = queue.take();
            if (!item) return;
            recorder.run(item);
            byConsumer++;
            queue.finish();
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                Item item = std::make_unique<std::pair<int, int>>(p, i);
                // Every third item only queued, as the main thread does.
                if (i % 3 == 0)
                    queue.put(std::move(item));
                else
                    queue.putOrRun(std::move(item), [&](Item& it) { return recorder.run(it); });
            }
        });
    for (auto& t : producers) t.join();
    queue.put(Item());
    consumer.join();
    EXPECT_EQ(recorder.handled.load(), kProducers * kEach);
    EXPECT_EQ(recorder.overlaps.load(), 0);
    EXPECT_EQ(recorder.outOfOrder.load(), 0);
    EXPECT_GT(byConsumer.load(), 0);
    EXPECT_EQ(queue.size(), 0u);

    // After the consumer stopped nothing runs on a producer's thread any more.
    bool ran = false;
    queue.putOrRun(std::make_unique<std::pair<int, int>>(0, 0), [&](Item&) { return ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.size(), 1u);
}

// A failure on a producer's thread halts the queue: the consumer gets the
// stop signal, and later items are neither run nor kept.
TEST(HandOffQueue, AFailedItemHaltsTheQueue) {
    HandOffQueue<Item> queue(16);
    std::atomic<bool> consumerStopped{false};
    std::thread consumer([&] {
        while (queue.take()) queue.finish();
        consumerStopped = true;
    });
    queue.putOrRun(std::make_unique<std::pair<int, int>>(0, 0), [](Item&) { return false; });
    consumer.join();
    EXPECT_TRUE(consumerStopped);
    int runs = 0;
    queue.putOrRun(std::make_unique<std::pair<int, int>>(0, 1), [&](Item&) { return ++runs > 0; });
    queue.put(std::make_unique<std::pair<int, int>>(0, 2));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_FALSE(queue.take());
}

// A queue holds at most its capacity: a producer that may wait waits for the
// consumer, one that may not is refused and keeps its item; the stop signal
// and the notices that must go in pass whatever the queue holds.
TEST(HandOffQueue, AFullQueueMakesProducersWaitOrRefusesThem) {
    HandOffQueue<Item> queue(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.put(std::make_unique<std::pair<int, int>>(0, i)));
    EXPECT_EQ(queue.held(), 3u);

    Item refused = std::make_unique<std::pair<int, int>>(1, 0);
    EXPECT_EQ(queue.offer(refused), HandOffQueue<Item>::Offer::Full);
    ASSERT_TRUE(refused) << "a refused item stays with its producer";

    std::atomic<bool> waited{false};
    std::thread producer([&] {
        queue.put(std::make_unique<std::pair<int, int>>(0, 3));
        waited = true;
    });
    // The producer cannot get in until the consumer takes something; waiting
    // here on the queue's own state, not on time.
    for (int i = 0; i < 200 && !waited; ++i) std::this_thread::yield();
    EXPECT_FALSE(waited);
    Item first = queue.take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->second, 0);
    queue.finish();
    producer.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(queue.size(), 3u);

    queue.putAlways(std::make_unique<std::pair<int, int>>(2, 0));
    EXPECT_EQ(queue.size(), 4u);
    queue.put(Item());  // the stop signal costs nothing
    EXPECT_EQ(queue.size(), 5u);
    EXPECT_EQ(queue.held(), 4u);
    for (int expected : {1, 2, 3}) {
        Item item = queue.take();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->second, expected);
        queue.finish();
    }
    queue.take();
    queue.finish();
    EXPECT_FALSE(queue.take()) << "the stop signal";
}

// Room kept for offers: producers that wait stop short of it, so a queue
// they keep full still takes an offer; only the whole capacity refuses one.
TEST(HandOffQueue, RoomKeptForOffersTakesWhatWaitingProducersCannot) {
    HandOffQueue<Item> queue(4, &HandOffQueue<Item>::countOne, 1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.put(std::make_unique<std::pair<int, int>>(0, i)));
    std::atomic<bool> waited{false};
    std::thread producer([&] {
        queue.put(std::make_unique<std::pair<int, int>>(0, 3));
        waited = true;
    });
    for (int i = 0; i < 200 && !waited; ++i) std::this_thread::yield();
    EXPECT_FALSE(waited) << "three of four is all a waiting producer may fill";

    Item offered = std::make_unique<std::pair<int, int>>(1, 0);
    EXPECT_EQ(queue.offer(offered), HandOffQueue<Item>::Offer::Taken);
    Item refused = std::make_unique<std::pair<int, int>>(1, 1);
    EXPECT_EQ(queue.offer(refused), HandOffQueue<Item>::Offer::Full);
    EXPECT_EQ(queue.held(), 4u);

    // The waiting producer gets in once the queue is below its part again.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(queue.take());
        queue.finish();
    }
    producer.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(queue.held(), 3u);
}

// Halting releases a producer that waits for room and frees what was queued;
// an item bigger than the whole capacity still passes into an empty queue.
TEST(HandOffQueue, HaltReleasesWaitingProducersAndOneLargeItemAlwaysFits) {
    static std::atomic<int> alive{0};
    struct Counted {
        Counted() { ++alive; }
        ~Counted() { --alive; }
    };
    using Big = std::unique_ptr<Counted>;
    HandOffQueue<Big> queue(10, [](const Big& b) -> std::size_t { return b ? 25 : 0; });
    ASSERT_TRUE(queue.put(std::make_unique<Counted>()));
    EXPECT_EQ(queue.held(), 25u);
    std::atomic<int> returned{0};
    std::thread producer([&] { returned = queue.put(std::make_unique<Counted>()) ? 1 : 2; });
    for (int i = 0; i < 200 && !returned; ++i) std::this_thread::yield();
    EXPECT_EQ(returned.load(), 0);
    queue.halt();
    producer.join();
    EXPECT_EQ(returned.load(), 2) << "a halted queue drops the waiting producer's item";
    EXPECT_EQ(alive.load(), 0) << "halting freed every item";
    EXPECT_EQ(queue.held(), 0u);
}

// A halt that must be able to free what handling uses waits for a producer
// still handling an item on its own thread, and no producer starts one
// after it; a plain halt does not wait.
TEST(HandOffQueue, HaltAndWaitForRunnersReturnsOnlyOnceTheRunningProducerHasLeft) {
    HandOffQueue<Item> queue(16);
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false, release = false;
    std::thread producer([&] {
        queue.putOrRun(std::make_unique<std::pair<int, int>>(0, 0), [&](Item&) {
            std::unique_lock<std::mutex> lock(mutex);
            running = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            return true;
        });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return running; });
    }
    queue.halt();
    EXPECT_FALSE(queue.waitsForRunner()) << "a plain halt leaves the running producer alone";

    std::atomic<bool> halted{false};
    bool releasedWhenHaltReturned = false;
    std::thread closer([&] {
        queue.haltAndWaitForRunners();
        std::lock_guard<std::mutex> lock(mutex);
        releasedWhenHaltReturned = release;
        halted = true;
    });
    // The halt is seen waiting for the producer, which is still inside.
    while (!queue.waitsForRunner()) std::this_thread::yield();
    EXPECT_FALSE(halted.load());
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    closer.join();
    producer.join();
    EXPECT_TRUE(releasedWhenHaltReturned) << "the halt returned while the producer was still running";
    EXPECT_FALSE(queue.waitsForRunner());

    bool ran = false;
    queue.putOrRun(std::make_unique<std::pair<int, int>>(0, 1), [&](Item&) { return ran = true; });
    EXPECT_FALSE(ran) << "nothing runs after the halt";
}
