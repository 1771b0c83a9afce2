// Server messages that lie: short payloads, counts past the end, bad sizes
// in isochronous answers, texts without their zero byte, devices the server
// never reported. Each is refused with a log record, or read only as far as
// its bytes go; the sanitizer build runs this table to show that nothing is
// read or written outside a message.

#include <gtest/gtest.h>

#include "HandlerFixtures.h"
#include "MessageCatalogue.h"
#include "Payloads.h"

namespace {

using handlertest::HandlerRig;
using handlertest::toMessage;
using Outcome = ProtocolHandler::Outcome;
using sim::SimMessage;

constexpr uint32_t kKnown = 0x00010002;
constexpr uint32_t kUnknown = 0x00990001;

enum class Expect { Dropped, Read };

struct Case {
    std::string name;
    SimMessage message;
    Expect expect;
    const char* logged = "";  // part of the log record a refusal writes
};

SimMessage make(uint8_t type, uint32_t length, uint32_t address = kKnown) {
    return SimMessage::make(type, length, address);
}

SimMessage gadgets(int32_t count, uint32_t records) {
    SimMessage m = make(90, 4 + 130 * records);
    m.put32(33, uint32_t(count));
    return m;
}

SimMessage packedIso(int32_t status, std::vector<std::pair<uint32_t, uint32_t>> packets, uint32_t dataBytes) {
    SimMessage m = make(76, 12 + 12 * uint32_t(packets.size()) + dataBytes);
    m.put32(33, uint32_t(status));
    for (size_t i = 0; i < packets.size(); ++i) {
        m.put32(45 + 12 * i, packets[i].first);
        m.put32(49 + 12 * i, packets[i].second);
    }
    return m;
}

// A text that runs to the very end of the message with no zero byte.
SimMessage unterminated(uint8_t type, uint32_t textOffset, uint32_t textLength) {
    SimMessage m = make(type, textOffset - 33 + textLength);
    for (uint32_t i = 0; i < textLength; ++i) m.put8(textOffset + i, 'x');
    return m;
}

std::vector<Case> cases() {
    std::vector<Case> c;
    // Every type with a fixed part, one byte short of it and empty.
    for (const MsgTypeInfo& t : allMsgTypes()) {
        // The hello never reaches a handler; the connection reads it.
        if (!t.sentByServer() || t.kind == MsgKind::Link || t.payload == PayloadRule::Any ||
            t.payload == PayloadRule::Empty || t.size == 0)
            continue;
        for (uint32_t length : {0u, t.size - 1}) {
            SimMessage m = make(t.value, length);
            if (length >= 4) m.put32(33, 1);  // a result that would otherwise succeed
            c.push_back({std::string(t.name) + " of " + std::to_string(length) + " bytes", m, Expect::Dropped,
                         "shorter than its"});
        }
    }
    // Record counts.
    c.push_back({"gadget count past the end", gadgets(3, 2), Expect::Dropped, "record count 3"});
    c.push_back({"gadget count negative", gadgets(-1, 1), Expect::Dropped, "record count -1"});
    c.push_back({"gadget count largest", gadgets(INT32_MAX, 1), Expect::Dropped, "does not fit"});
    c.push_back({"gadget count overflowing 32 bits", gadgets(33038210, 1), Expect::Dropped, "does not fit"});
    c.push_back({"gadget count zero", gadgets(0, 0), Expect::Read});
    // Isochronous packing.
    c.push_back({"packed count past the end", packedIso(100, {{8, 8}}, 8), Expect::Dropped, "does not fit"});
    c.push_back({"packed count largest", packedIso(INT32_MAX, {}, 0), Expect::Dropped, "does not fit"});
    c.push_back({"actual above length", packedIso(8, {{4, 8}}, 8), Expect::Dropped, "above its length"});
    c.push_back({"actual lengths past the packed data", packedIso(4, {{8, 4}, {8, 4}}, 4), Expect::Dropped,
                 "add up to"});
    c.push_back({"lengths over the message cap", packedIso(0, {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}}, 0),
                 Expect::Dropped, "over the message cap"});
    // The configuration walk stays inside what came, whatever the length says.
    {
        SimMessage m = make(14, 16 + 9);
        m.put8(33, 0x80);
        m.put8(34, 6);
        m.put8(36, 2);
        m.put32(45, 0x7FFFFFFF);
        m.putBytes(49, {9, 4, 0, 0, 2, 8, 6, 0x62, 0});
        c.push_back({"configuration answer longer than its data", m, Expect::Read});
    }
    // A successful bind that cannot carry the attach data.
    {
        SimMessage m = make(39, 4 + 1 + 65553 - 1);
        m.put32(33, 1);
        c.push_back({"bound answer cut short", m, Expect::Read, "too short to attach"});
    }
    // Texts without their zero byte end where the message ends.
    c.push_back({"notice without zero", unterminated(24, 33, 40), Expect::Read});
    c.push_back({"server message without zero", unterminated(45, 65, 40), Expect::Read});
    c.push_back({"reverse clients without zero", unterminated(65, 33, 40), Expect::Read});
    c.push_back({"ignored devices without zero", unterminated(79, 33, 40), Expect::Read});
    c.push_back({"empty notice", make(24, 0), Expect::Read});
    c.push_back({"empty admin reply", make(55, 0), Expect::Read});
    {
        SimMessage m = make(16, 571);
        for (uint32_t i = 33; i < m.bytes.size(); ++i) m.bytes[i] = 0xFF;  // no zero, not UTF-8 anywhere
        c.push_back({"device record without a zero byte", m, Expect::Read});
    }
    // Devices the server never reported.
    for (uint8_t type : {7, 14, 19, 21, 23, 27, 29, 31, 32, 34, 37, 39, 49, 67, 71, 73, 76, 82, 86, 90, 91}) {
        SimMessage m = make(type, 300, kUnknown);
        c.push_back({std::string(msgTypeName(type).mb_str()) + " for an unknown device", m, Expect::Dropped,
                     "never reported"});
    }
    return c;
}

TEST(ProtocolHandlerMalformed, LyingMessagesAreRefusedOrReadOnlyAsFarAsTheyGo) {
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        HandlerRig rig;
        handlertest::reportDevice(rig.handler(), kKnown);
        testbus::LogCapture log;
        Outcome o = rig.handler().handleMessage(toMessage(c.message));
        wxLog::FlushActive();
        if (c.expect == Expect::Dropped) {
            EXPECT_TRUE(o.events.empty());
            EXPECT_FALSE(o.toDriver);
        }
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << (log.lines.empty() ? "(nothing logged)" : log.lines.back());
        }
    }
}

TEST(ProtocolHandlerMalformed, AHeaderThatDisagreesWithItsPayloadIsDropped) {
    HandlerRig rig;
    handlertest::reportDevice(rig.handler(), kKnown);
    Message m = toMessage(make(19, 8));
    m.header().length = 4000;
    testbus::LogCapture log;
    Outcome o = rig.handler().handleMessage(std::move(m));
    wxLog::FlushActive();
    EXPECT_FALSE(o.toDriver);
    EXPECT_TRUE(log.contains("header length does not match"));
}

TEST(ProtocolHandlerMalformed, TextsStopAtTheEndOfTheMessage) {
    HandlerRig rig;
    Outcome o = rig.handler().handleMessage(toMessage(unterminated(79, 33, 40)));
    ASSERT_EQ(o.events.size(), 1u);
    const auto list = bus::payloadIf<AddressConnIdStringPayload>(*o.events[0]);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->string, wxString('x', 40));

    // Bytes that are not UTF-8 are read whole, each marked, up to the zero.
    SimMessage bad = make(65, 5);
    bad.putBytes(33, {0xC3, 0x28, 0xFF, 0, 'z'});
    Outcome b = rig.handler().handleMessage(toMessage(bad));
    const wxString mark(wxUniChar(0xFFFD));
    EXPECT_EQ(bus::payloadIf<ListReverseClientsAckPayload>(*b.events.at(0))->clients, mark + "(" + mark);
}

}  // namespace
