#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>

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
    std::memcpy(&t, d + 1, 4);
    EXPECT_EQ(t, 3000u);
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
    good[29] = 7;
    EXPECT_TRUE(Message::adopt(good, 40));

    auto* lying = static_cast<uint8_t*>(std::calloc(1, 40));
    lying[29] = 8;
    EXPECT_FALSE(Message::adopt(lying, 40));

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
    std::free(raw);
}

TEST(Message, CreateForOverwriteClearsHeaderAndFixedPartOnly) {
    // Reused blocks hold old bytes: the header and the fixed fields must not
    // carry them into the next message.
    for (int round = 0; round < 4; ++round) {
        Message m = Message::createForOverwrite(18, 1000, 49, 0x0a0b0c0d);
        ASSERT_TRUE(m);
        EXPECT_EQ(m.size(), 33u + 1000u);
        EXPECT_EQ(m.type(), 18);
        EXPECT_EQ(m.header().address, 0x0a0b0c0du);
        EXPECT_TRUE(m.consistent());
        EXPECT_EQ(m.header().requestId, 0u);
        EXPECT_EQ(m.header().context, 0u);
        for (uint32_t i = 0; i < 49; ++i) ASSERT_EQ(m.payload()[i], 0) << i;
        std::memset(m.data(), 0xA5, m.size());
    }
    EXPECT_FALSE(Message::createForOverwrite(1, kMaxPayloadLength + 1u, 0));
}
