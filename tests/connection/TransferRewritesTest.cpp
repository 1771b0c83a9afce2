// In-place rewrites of transfer answers: isochronous unpacking and the
// hiding of UAS interfaces. The malformed tables are what the sanitizer
// build runs to show that no lie in a message leads outside it.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MessageCatalogue.h"
#include "TransferRewrites.h"
#include "WireFields.h"

namespace {

// One packet of a test transfer. length is the room the packet takes once expanded and actual the
// bytes it received, so a well-formed packet keeps actual <= length. The builder doesn't check
// this, which lets a test describe a packet that breaks it.
struct IsoPacket {
    uint32_t length;
    uint32_t actual;
    int32_t status = 0;
};

// A PackedIsoTransferAck: status = packed byte count unless given, the
// descriptors, then each packet's actual bytes back to back (packet i's
// bytes are i+1, i+1, ...).
Message packedIsoAck(const std::vector<IsoPacket>& packets, std::optional<int32_t> status = {},
                     uint32_t extraBytes = 0) {
    uint32_t packed = 0;
    for (const auto& p : packets) packed += p.actual;
    // The length follows what is really written, never the status argument, so a forced status can
    // disagree with the bytes present. Packets receiving 8, 4 and 2 bytes give 12 + 36 + 14 = 62.
    const uint32_t length = 12 + 12 * uint32_t(packets.size()) + packed + extraBytes;
    Message m = makeMessage(MsgType::PackedIsoTransferAck, length, 0x42);
    wire::Writer w(m);
    w.put<int32_t>(33, status.value_or(int32_t(packed)));
    w.put<int32_t>(37, 1);
    w.put<uint32_t>(41, 777);
    // Offsets count from the start of the message: the payload begins at 33, its fixed part takes
    // 12 bytes, and the descriptors follow from 45.
    uint32_t at = 45;
    for (const auto& p : packets) {
        w.put(at, p.length);
        w.put(at + 4, p.actual);
        w.put(at + 8, p.status);
        at += 12;
    }
    // By now at is just past the last descriptor. An empty packet writes nothing but still uses up
    // its number, so a fill value always names the packet's index plus one.
    for (size_t i = 0; i < packets.size(); ++i) {
        std::memset(m.data() + at, int(i + 1), packets[i].actual);
        at += packets[i].actual;
    }
    return m;
}

TEST(PackedIsoUnpacking, SpreadsPacketsToTheirExpandedPlaces) {
    // Lengths 8, 8, 8 with 8, 4 and 2 bytes received: 14 packed bytes.
    Message m = packedIsoAck({{8, 8}, {8, 4}, {8, 2}});
    ASSERT_EQ(m.payloadLength(), 12u + 36 + 14);
    EXPECT_EQ(rewrite::unpackPackedIsoTransferAck(m), "");
    EXPECT_EQ(m.type(), typeByte(MsgType::IsoTransferAck));
    EXPECT_EQ(m.payloadLength(), 12u + 36 + 24);
    EXPECT_TRUE(m.consistent());
    wire::Reader r(m);
    EXPECT_EQ(r.i32(33), 14) << "status stays the byte count";
    EXPECT_EQ(r.u32(41), 777u);
    EXPECT_EQ(uint32_t{m.header().address}, 0x42u);
    // The data starts after three 12-byte descriptors. Packed, the packets began at 0, 8 and 12;
    // expanded, they begin at 0, 8 and 16, the running sum of their lengths. The gaps behind the
    // short packets are not checked.
    const uint8_t* data = m.data() + 45 + 36;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(data[i], 1) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(data[8 + i], 2) << i;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(data[16 + i], 3) << i;
}

TEST(PackedIsoUnpacking, Cases) {
    struct Case {
        const char* name;
        std::vector<IsoPacket> packets;
    };
    const Case cases[] = {
        {"no packets", {}},
        {"one full packet", {{64, 64}}},
        {"all empty", {{16, 0}, {16, 0}}},
        {"empty in the middle", {{4, 4}, {8, 0}, {4, 3}}},
        {"growing lengths", {{1, 1}, {100, 50}, {1000, 999}, {3, 3}}},
    };
    // In the growing case the packed starts 0, 1, 51, 1050 become 0, 1, 101, 1101. Packet 2 then
    // covers 101 to 1099, where packet 3's packed bytes lay, so moving the packets front to back
    // within the buffer would destroy bytes not yet read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message m = packedIsoAck(c.packets);
        ASSERT_EQ(rewrite::unpackPackedIsoTransferAck(m), "");
        uint32_t start = 0;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            const uint8_t* data = m.data() + 45 + 12 * c.packets.size() + start;
            for (uint32_t k = 0; k < c.packets[i].actual; ++k) ASSERT_EQ(data[k], i + 1) << "packet " << i;
            // Advances by length, not actual: an empty packet still keeps its place. Lengths 4, 8,
            // 4 put the third packet at 12.
            start += c.packets[i].length;
        }
        EXPECT_EQ(m.payloadLength(), 12 + 12 * c.packets.size() + start);
    }
}

TEST(PackedIsoUnpacking, ErrorStatusOnlyChangesTheType) {
    Message m = packedIsoAck({{8, 8}}, -71);
    // Byte 0 holds the type, the one byte allowed to change, so the comparison starts behind it. A
    // negative status is an error code and not a byte count, so nothing can be expanded by it.
    const std::vector<uint8_t> before(m.data() + 1, m.data() + m.size());
    ASSERT_EQ(rewrite::unpackPackedIsoTransferAck(m), "");
    EXPECT_EQ(m.type(), typeByte(MsgType::IsoTransferAck));
    EXPECT_EQ(std::vector<uint8_t>(m.data() + 1, m.data() + m.size()), before);
}

TEST(PackedIsoUnpacking, RefusesMessagesThatLie) {
    struct Case {
        const char* name;
        Message message;
    };
    std::vector<Case> cases;
    // One byte less than the 12-byte fixed part.
    cases.push_back({"shorter than the fixed part", makeMessage(MsgType::PackedIsoTransferAck, 11)});
    cases.push_back({"empty payload", makeMessage(MsgType::PackedIsoTransferAck, 0)});
    // Packed count past the end: unsigned arithmetic would make n enormous.
    cases.push_back({"packed count past the end", packedIsoAck({{8, 8}}, 100)});
    // Behind the fixed part lie 12 descriptor bytes and 8 data bytes, 20 in all, so 21 is the
    // smallest count that cannot fit.
    cases.push_back({"packed count just past the end", packedIsoAck({{8, 8}}, 21)});
    cases.push_back({"packed count largest", packedIsoAck({{8, 8}}, INT32_MAX)});
    cases.push_back({"actual above length", packedIsoAck({{4, 8}})});
    // The sum of actual lengths claims more than the packed bytes.
    {
        Message m = packedIsoAck({{8, 4}, {8, 4}});
        // Changes the first packet's actual from 4 to 6 after building: the descriptors now add up
        // to 10 while the status still says 8.
        wire::Writer(m).put<uint32_t>(45 + 4, 6);
        cases.push_back({"actual lengths above the packed count", std::move(m)});
    }
    {
        Message m = packedIsoAck({{8, 4}, {8, 4}});
        // The second packet's actual drops from 4 to 2, so the sum is 6 against a count of 8.
        wire::Writer(m).put<uint32_t>(45 + 12 + 4, 2);
        cases.push_back({"actual lengths below the packed count", std::move(m)});
    }
    // Lengths whose sum overflows 32 bits, and one just over the cap.
    cases.push_back({"lengths overflow", packedIsoAck({{0x80000000u, 0}, {0x80000000u, 0}})});
    cases.push_back({"expanded size over the cap", packedIsoAck({{kMaxMessageSize, 0}})});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken from byte 0, so the type is compared too: a refusal must not leave the message
        // half converted.
        const std::vector<uint8_t> before(c.message.data(), c.message.data() + c.message.size());
        EXPECT_NE(rewrite::unpackPackedIsoTransferAck(c.message), "");
        EXPECT_EQ(std::vector<uint8_t>(c.message.data(), c.message.data() + c.message.size()), before)
            << "a refused message is left as it was";
    }
}

TEST(PackedIsoUnpacking, TrailingBytesAfterThePackedDataAreDropped) {
    // Four stray bytes do not make a descriptor; the packed data is read
    // where its count says and the expanded form ends after the packets.
    Message m = packedIsoAck({{8, 2}}, 2, 4);
    // The payload is 30 bytes. Taking off the fixed 12 and the packed 2 leaves 16, which is one
    // descriptor and 4 bytes over, so the data is at 45 + 12 = 57.
    ASSERT_EQ(rewrite::unpackPackedIsoTransferAck(m), "");
    EXPECT_EQ(m.payloadLength(), 12u + 12 + 8);
    EXPECT_EQ(m.data()[57], 1);
    EXPECT_EQ(m.data()[58], 1);
}

// A CtrlTransferAck answering GET_DESCRIPTOR(configuration) with `data`.
Message configAnswer(const std::vector<uint8_t>& data, std::optional<int32_t> statedLength = {},
                     int32_t status = 0, uint8_t requestType = 0x80, uint8_t request = 6, uint8_t descType = 2) {
    // The fixed part is 16 bytes: the 8-byte setup packet at 33, the status at 41 and the stated
    // length at 45. The payload length follows data alone, so statedLength can claim more or less
    // than arrived.
    Message m = makeMessage(MsgType::CtrlTransferAck, 16 + uint32_t(data.size()), 5);
    wire::Writer w(m);
    w.put<uint8_t>(33, requestType);
    w.put<uint8_t>(34, request);
    // High byte of the setup packet's little-endian wValue, which carries the descriptor type.
    w.put<uint8_t>(36, descType);
    w.put<int32_t>(41, status);
    w.put<int32_t>(45, statedLength.value_or(int32_t(data.size())));
    w.bytes(49, data);
    return m;
}

// Configuration descriptor with one interface descriptor per (class, protocol).
std::vector<uint8_t> configuration(const std::vector<std::pair<uint8_t, uint8_t>>& interfaces) {
    // The total length in bytes 2 and 3 is filled in at the end. Each interface adds 9 + 7 = 16
    // bytes, and only the low byte is set, so the total is right for up to 15 interfaces (249
    // bytes).
    std::vector<uint8_t> d = {9, 2, 0, 0, uint8_t(interfaces.size()), 1, 0, 0x80, 50};
    for (auto [cls, proto] : interfaces) {
        const uint8_t iface[] = {9, 4, 0, 0, 2, cls, 6, proto, 0};
        d.insert(d.end(), std::begin(iface), std::end(iface));
        const uint8_t endpoint[] = {7, 5, 0x81, 2, 0, 2, 0};
        d.insert(d.end(), std::begin(endpoint), std::end(endpoint));
    }
    d[2] = uint8_t(d.size());
    return d;
}

TEST(UASHiding, OnlyConfigurationDescriptorAnswersQualify) {
    const auto d = configuration({{8, 0x62}});
    EXPECT_TRUE(rewrite::isConfigurationDescriptorAnswer(configAnswer(d)));
    // From here each answer departs from the accepted one in a single field: status, request type,
    // request, then descriptor type. The last is a byte short of the 16-byte fixed part.
    EXPECT_FALSE(rewrite::isConfigurationDescriptorAnswer(configAnswer(d, {}, -32)));
    EXPECT_FALSE(rewrite::isConfigurationDescriptorAnswer(configAnswer(d, {}, 0, 0x00)));
    EXPECT_FALSE(rewrite::isConfigurationDescriptorAnswer(configAnswer(d, {}, 0, 0x80, 8)));
    EXPECT_FALSE(rewrite::isConfigurationDescriptorAnswer(configAnswer(d, {}, 0, 0x80, 6, 1)));
    EXPECT_FALSE(rewrite::isConfigurationDescriptorAnswer(makeMessage(MsgType::CtrlTransferAck, 15)));
}

TEST(UASHiding, RewritesEveryUASMassStorageInterface) {
    const auto d = configuration({{8, 0x62}, {8, 0x50}, {3, 0x62}, {8, 0x62}});
    Message m = configAnswer(d);
    // Counts changes, not mass storage interfaces: the second entry already has protocol 0x50, and
    // the third has another class.
    EXPECT_EQ(rewrite::hideUASInterfaces(m), 2u);
    // Skips the 9-byte configuration header and i blocks of 16 bytes; the protocol is byte 7 of an
    // interface descriptor.
    auto protocolOf = [&](int i) { return m.data()[49 + 9 + 16 * i + 7]; };
    EXPECT_EQ(protocolOf(0), 0x50);
    EXPECT_EQ(protocolOf(1), 0x50);
    EXPECT_EQ(protocolOf(2), 0x62) << "not mass storage";
    EXPECT_EQ(protocolOf(3), 0x50);
}

TEST(UASHiding, StaysInsideTheDataThatArrived) {
    struct Case {
        const char* name;
        Message message;
        unsigned changed;
    };
    const auto full = configuration({{8, 0x62}, {8, 0x62}});
    std::vector<Case> cases;
    cases.push_back({"stated length far past the data", configAnswer(full, 1 << 30), 2});
    cases.push_back({"stated length negative", configAnswer(full, -1), 0});
    // The second interface starts at 25 and its protocol byte is at 32, the first offset outside a
    // stated length of 32.
    cases.push_back({"stated length stops inside the second interface", configAnswer(full, 9 + 16 + 7), 1});
    {
        // The last interface descriptor is cut before its protocol byte.
        std::vector<uint8_t> cut(full.begin(), full.begin() + 9 + 16 + 7);
        // Here the stated length allows the whole walk, so only the size of the arrived data can
        // stop it.
        cases.push_back({"data cut inside an interface", configAnswer(cut, 1000), 1});
    }
    {
        auto zero = full;
        // The first interface comes before this descriptor and is still rewritten. A step of zero
        // would never move on, so the walk has to end here, before the second one.
        zero[9 + 9] = 0;  // the first endpoint's bLength
        cases.push_back({"zero bLength ends the walk", configAnswer(zero), 1});
    }
    {
        std::vector<uint8_t> big(200, 0xFF);  // bLength 255 jumps past the end
        cases.push_back({"bLength past the end", configAnswer(big, 100000), 0});
    }
    cases.push_back({"no data", configAnswer({}, 64), 0});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewrite::hideUASInterfaces(c.message), c.changed);
    }
}

}  // namespace
