// The message catalogue: the table itself and the choices by server version.

#include <gtest/gtest.h>

#include <set>

#include "MessageCatalogue.h"

namespace {

TEST(MessageCatalogue, TableIsConsistent) {
    std::set<std::string> names;
    int previous = -1;
    for (const MsgTypeInfo& t : allMsgTypes()) {
        SCOPED_TRACE(t.name);
        // Starting from -1 lets the value 0 pass, and strictly greater rules out both a wrong
        // order and a repeated value.
        EXPECT_GT(t.value, previous) << "listed in number order, once each";
        previous = t.value;
        EXPECT_TRUE(names.insert(t.name).second);
        // Compares addresses: the lookup has to return the table's own row, not an equal copy.
        EXPECT_EQ(msgTypeInfo(t.value), &t);
        // A negative answer marks a type that has none, so the cast to a byte happens only for
        // real values.
        if (t.answer >= 0) {
            const MsgTypeInfo* answer = msgTypeInfo(static_cast<uint8_t>(t.answer));
            ASSERT_NE(answer, nullptr);
            // The answer travels the other way.
            EXPECT_TRUE(t.sentByClient() ? answer->sentByServer() : answer->sentByClient());
        }
        if (t.payload == PayloadRule::Empty) {
            EXPECT_EQ(t.size, 0u);
        }
    }
    // 0 to 91 less the values the protocol leaves unused.
    EXPECT_EQ(allMsgTypes().size(), 92u - 9u);
}

TEST(MessageCatalogue, UnusedValuesAreNotTypes) {
    // The first nine are the gaps below 92 that the size check above subtracts; 92, 200 and 255
    // lie past the end of the table.
    for (int v : {2, 3, 8, 17, 43, 44, 52, 58, 68, 92, 200, 255}) {
        EXPECT_EQ(msgTypeInfo(static_cast<uint8_t>(v)), nullptr) << v;
    }
    EXPECT_EQ(msgTypeName(17), "Unknown(17)");
    EXPECT_EQ(msgTypeName(typeByte(MsgType::PackedIsoTransferAck)), "PackedIsoTransferAck");
}

TEST(MessageCatalogue, AnswersThatAreNotTheNextNumber) {
    EXPECT_EQ(msgTypeInfo(12)->answer, 15);
    EXPECT_EQ(msgTypeInfo(25)->answer, 39);
    EXPECT_EQ(msgTypeInfo(35)->answer, 7);
    EXPECT_EQ(msgTypeInfo(77)->answer, 76);
    EXPECT_EQ(msgTypeInfo(91)->answer, 91);
    // The ordinary case for contrast: 13 is answered by the next number, 14.
    EXPECT_EQ(msgTypeInfo(13)->answer, 14);
}

struct VersionCase {
    // The catalogue's value; `wire` is the value to send to a server of that version, or empty if
    // the message must not be sent to it.
    uint8_t type;
    ServerVersion version;
    std::optional<uint8_t> wire;
};

TEST(MessageCatalogue, VersionRules) {
    // Most rows sit on both sides of a version limit: 50 goes out as 26 up to 1.8.1 and as itself
    // from 1.8.2. Rows such as 2.9.9 for type 36, whose limit is 3.8.0, fail if the parts are
    // compared one by one instead of major first. The unused value 17 comes back unchanged.
    const VersionCase cases[] = {
        {36, {3, 7, 9}, 36},   {36, {3, 8, 0}, 77},   {36, {4, 0, 0}, 77},  {36, {2, 9, 9}, 36},
        {89, {4, 8, 0}, {}},   {89, {4, 8, 1}, 89},   {89, {4, 9, 0}, 89},  {89, {5, 0, 0}, 89},
        {89, {3, 9, 9}, {}},   {61, {2, 4, 2}, {}},   {61, {2, 4, 3}, 61},  {61, {2, 5, 0}, 61},
        {61, {3, 0, 0}, 61},   {61, {1, 9, 9}, {}},   {50, {1, 8, 1}, 26},  {50, {1, 8, 2}, 50},
        {50, {1, 9, 0}, 50},   {50, {2, 0, 0}, 50},   {51, {1, 8, 7}, 22},  {51, {1, 8, 8}, 51},
        {51, {0, 0, 0}, 22},   {13, {0, 0, 0}, 13},   {17, {1, 0, 0}, 17},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.type) << " to " << int(c.version.major) << "."
                                          << int(c.version.minor) << "." << int(c.version.revision));
        EXPECT_EQ(wireTypeFor(c.type, c.version), c.wire);
    }
}

}  // namespace
