/*
 * Checks a message held as one block of memory: a packed 33-byte header followed by the payload.
 * The tests pin the header's byte positions, who owns the block as it is moved, cloned, adopted or
 * released, and that the header's length follows a resize. The later ones cover the cache that
 * large blocks return to when freed: a block can come back with old bytes in it, so what gets
 * zeroed matters. The test that counts cached blocks empties the cache first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Message.h"

TEST(Message, CreateGivesZeroFilledBlockWithHeader) {
    Message m = Message::create(16, 226, 0x01020304);
    ASSERT_TRUE(m);
    EXPECT_EQ(m.size(), 33u + 226u);
    EXPECT_EQ(m.type(), 16);
    EXPECT_EQ(m.header().address, 0x01020304u);
    EXPECT_EQ(m.header().length, 226u);
    EXPECT_EQ(m.payloadLength(), 226u);
    EXPECT_TRUE(m.consistent());
    // Header fields sit at their wire offsets, little-endian.
    EXPECT_EQ(m.data()[25], 0x04);
    EXPECT_EQ(m.data()[28], 0x01);
    // 226 fits in the low byte of the length, which starts at offset 29; the address takes 25 to
    // 28.
    EXPECT_EQ(m.data()[29], 226);
    for (uint32_t i = 0; i < m.payloadLength(); ++i) ASSERT_EQ(m.payload()[i], 0) << i;
}

TEST(Message, HeaderFieldOffsets) {
    Message m = Message::create(13, 0);
    m.header().timeoutMs = 3000;
    m.header().requestId = 0xAABBCCDD;
    m.header().context = 0x1122334455667788ull;
    const uint8_t* d = m.data();
    uint32_t t;
    // Copied out because offset 1 is not aligned for a uint32_t.
    std::memcpy(&t, d + 1, 4);
    EXPECT_EQ(t, 3000u);
    // requestId takes bytes 5 to 8, lowest first, and context bytes 17 to 24.
    EXPECT_EQ(d[5], 0xDD);
    EXPECT_EQ(d[8], 0xAA);
    EXPECT_EQ(d[17], 0x88);
    EXPECT_EQ(d[24], 0x11);
}

TEST(Message, OwnershipMovesWithoutCopy) {
    Message a = Message::create(10, 4);
    const uint8_t* block = a.data();
    std::deque<Message> queue;
    queue.push_back(std::move(a));
    EXPECT_FALSE(a);
    Message b = std::move(queue.front());
    queue.pop_front();
    // The same address shows that the block itself went through the queue.
    EXPECT_EQ(b.data(), block);
    // A null message is the stop signal on a queue.
    queue.emplace_back();
    EXPECT_TRUE(queue.front().isNull());
}

TEST(Message, ResizeKeepsHeaderInStepAndZeroesNewBytes) {
    Message m = Message::create(76, 8);
    std::memset(m.payload(), 0xEE, 8);
    ASSERT_TRUE(m.resizePayload(64));
    EXPECT_EQ(m.header().length, 64u);
    EXPECT_TRUE(m.consistent());
    EXPECT_EQ(m.payload()[7], 0xEE);
    for (int i = 8; i < 64; ++i) ASSERT_EQ(m.payload()[i], 0);
    ASSERT_TRUE(m.resizePayload(4));
    EXPECT_EQ(m.size(), 37u);
    EXPECT_EQ(m.header().length, 4u);
}

TEST(Message, AdoptRefusesBlocksThatDisagreeWithTheirHeader) {
    auto* good = static_cast<uint8_t*>(std::calloc(1, 40));
    // Offset 29 is the low byte of the length: 33 + 7 makes 40, so header and block agree. With 8,
    // as in the next block, the header claims 41 bytes.
    good[29] = 7;
    EXPECT_TRUE(Message::adopt(good, 40));

    auto* lying = static_cast<uint8_t*>(std::calloc(1, 40));
    lying[29] = 8;
    EXPECT_FALSE(Message::adopt(lying, 40));

    // Shorter than the 33-byte header, so the length field would lie outside the block.
    auto* tiny = static_cast<uint8_t*>(std::calloc(1, 20));
    EXPECT_FALSE(Message::adopt(tiny, 20));
}

TEST(Message, CloneIsIndependentAndReleaseHandsTheBlockOut) {
    Message m = Message::create(1, 3);
    m.payload()[0] = 9;
    Message c = m.clone();
    c.payload()[0] = 1;
    EXPECT_EQ(m.payload()[0], 9);
    uint8_t* raw = m.release();
    EXPECT_FALSE(m);
    EXPECT_EQ(m.payloadLength(), 0u);
    // After release the caller owns the block and frees it with std::free.
    std::free(raw);
}

TEST(Message, CreateForOverwriteClearsHeaderAndFixedPartOnly) {
    // Reused blocks hold old bytes: the header and the fixed fields must not
    // carry them into the next message.
    for (int round = 0; round < 4; ++round) {
        // The third argument, 49, is how many payload bytes are zeroed; the other 951 are the
        // caller's to write.
        Message m = Message::createForOverwrite(18, 1000, 49, 0x0a0b0c0d);
        ASSERT_TRUE(m);
        EXPECT_EQ(m.size(), 33u + 1000u);
        EXPECT_EQ(m.type(), 18);
        EXPECT_EQ(m.header().address, 0x0a0b0c0du);
        EXPECT_TRUE(m.consistent());
        EXPECT_EQ(m.header().requestId, 0u);
        EXPECT_EQ(m.header().context, 0u);
        for (uint32_t i = 0; i < 49; ++i) ASSERT_EQ(m.payload()[i], 0) << i;
        // Dirties the whole block, so a later round that gets it back would show a header or fixed
        // byte left uncleared.
        std::memset(m.data(), 0xA5, m.size());
    }
    EXPECT_FALSE(Message::createForOverwrite(1, kMaxPayloadLength + 1u, 0));
}

TEST(Message, LargeBlocksAreReusedAndNeverCarryOldBytesIntoANewMessage) {
    // Starts from an empty cache, so the count of 1 below is this test's own block.
    Message::dropCachedBlocks();
    Message first = Message::create(19, 65536 + 16);
    ASSERT_TRUE(first);
    const uint8_t* block = first.data();
    std::memset(first.data(), 0x5A, first.size());
    first.reset();
    EXPECT_EQ(Message::cachedBlocks().blocks, 1u);

    // A message of another size in the same page class gets the same block,
    // zero-filled as create promises.
    Message second = Message::create(19, 65536);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.data(), block);
    EXPECT_EQ(Message::cachedBlocks().blocks, 0u);
    EXPECT_EQ(second.size(), 33u + 65536u);
    EXPECT_TRUE(second.consistent());
    for (size_t i = kMsgHeaderSize; i < second.size(); ++i) ASSERT_EQ(second.data()[i], 0) << i;

    // Growing within the block keeps it; growing past it moves the message
    // with its bytes.
    second.payload()[100] = 7;
    // The block was filled with 0x5A earlier, so growing in place has to zero the added bytes too.
    ASSERT_TRUE(second.resizePayload(65536 + 1000));
    EXPECT_EQ(second.payload()[100], 7);
    EXPECT_EQ(second.payload()[65536 + 999], 0);
    ASSERT_TRUE(second.resizePayload(200000));
    EXPECT_EQ(second.payload()[100], 7);
    EXPECT_EQ(second.payload()[199999], 0);
    EXPECT_TRUE(second.consistent());

    // A clone is a block of its own.
    Message copy = second.clone();
    EXPECT_NE(copy.data(), second.data());
    EXPECT_EQ(std::memcmp(copy.data(), second.data(), second.size()), 0);
    Message::dropCachedBlocks();
}

// Blocks made on some threads and freed on others, as on the data path:
// every message arrives with exactly the bytes it was given, and the cache
// stays within its bound.
TEST(Message, BlocksHandedBetweenThreadsKeepTheirContents) {
    constexpr int kProducers = 3, kPerProducer = 600;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Message> queue;
    std::atomic<int> bad{0};
    // i * 7 alone repeats after 256 bytes; adding i >> 9 shifts the pattern every 512 bytes, so
    // data displaced by 512 shows too.
    auto fill = [](Message& m, uint32_t seed) {
        for (uint32_t i = 0; i < m.payloadLength(); ++i) m.payload()[i] = uint8_t(seed * 13 + i * 7 + (i >> 9));
    };
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // Unique over the 1800 messages. It travels in the address field, from which the
                // consumer works out the length and bytes to expect.
                const uint32_t seed = uint32_t(p * kPerProducer + i);
                // Lengths lie between 4096 and 311295; seed 1 gives 4096 + 7919 = 12015.
                const uint32_t length = 4096 + (seed * 7919u) % (300u * 1024u);
                // Alternates the two ways of creating; the second clears no payload bytes, since
                // fill writes the whole payload.
                Message m = i % 2 ? Message::create(18, length, seed) : Message::createForOverwrite(18, length, 0, seed);
                if (!m) {
                    bad++;
                    continue;
                }
                fill(m, seed);
                std::lock_guard<std::mutex> lock(mutex);
                queue.push_back(std::move(m));
                ready.notify_one();
            }
        });
    std::thread consumer([&] {
        for (int n = 0; n < kProducers * kPerProducer; ++n) {
            Message m;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Gives up after 30 seconds, so a message that a producer failed to make cannot
                // hang the test.
                if (!ready.wait_for(lock, std::chrono::seconds(30), [&] { return !queue.empty(); })) break;
                // Taken under the lock but checked and destroyed outside it, on a thread that did
                // not create it.
                m = std::move(queue.front());
                queue.pop_front();
            }
            const uint32_t seed = m.header().address;
            if (!m.consistent() || m.payloadLength() != 4096 + (seed * 7919u) % (300u * 1024u)) {
                bad++;
                continue;
            }
            for (uint32_t i = 0; i < m.payloadLength(); ++i)
                if (m.payload()[i] != uint8_t(seed * 13 + i * 7 + (i >> 9))) {
                    bad++;
                    break;
                }
        }
    });
    for (auto& t : producers) t.join();
    consumer.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(queue.empty());
    EXPECT_LE(Message::cachedBlocks().bytes, size_t{16} << 20);
    Message::dropCachedBlocks();
}
