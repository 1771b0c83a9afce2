// The device properties dialog's rules: who uses the device, the questions
// to its server by version and kind, and the field and time texts.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>

#include "DevicePropertiesRules.h"
#include "LanguageScope.h"
#include "PinnedTimeZone.h"
#include "TreeItemData.h"

namespace {

// Checks the dialog's text and decision functions on plain records, with no window or bus. The
// device tests start from this free record and change only the fields a rule looks at. Who holds a
// device turns on whether its bound connection UUID equals its own connection UUID, so the bytes
// set here and in usedElsewhere() must differ. The time tests pass in the current moment and pin
// the time zone, so the machine's clock and zone don't matter. The table tests trace each row, so
// a failure names its case.
DeviceTreeItemData device() {
    DeviceTreeItemData d;
    d.product = "Stick";
    d.vendor = "Maker";
    d.idVendor = 0x0A5c;
    d.idProduct = 0x21e8;
    d.state = DeviceState::Free;
    d.connectionUUID[0] = 0x11;
    return d;
}
// A device held over another connection: 0x99 against the 0x11 of device(). Either name may be
// empty, and its line then drops out of the text.
DeviceTreeItemData usedElsewhere(const wxString& client, const wxString& host) {
    DeviceTreeItemData d = device();
    d.state = DeviceState::InUse;
    d.boundConnectionUUID[0] = 0x99;
    d.clientId = client;
    d.boundClientHostname = host;
    d.boundConnectionIp = {192, 168, 1, 20};
    return d;
}

TEST(DevicePropertiesRulesTest, WhoUsesTheDevice) {
    DeviceTreeItemData free = device();
    EXPECT_EQ(deviceprops::inUseText(free), "No one is using this device");
    // Being free is reported for ordinary devices only; a free hub gives an empty text.
    DeviceTreeItemData freeHub = free;
    freeHub.firstInterfaceClass = DeviceTreeItemData::kHubClass;
    EXPECT_EQ(deviceprops::inUseText(freeHub), "");

    DeviceTreeItemData mine = device();
    mine.state = DeviceState::InUse;
    // Equal UUIDs make the holder this client, so no user, host or address is listed.
    mine.boundConnectionUUID = mine.connectionUUID;
    EXPECT_EQ(deviceprops::inUseText(mine), "You are using this device");

    EXPECT_EQ(deviceprops::inUseText(usedElsewhere("alice", "alice-pc")),
              "This device is being used by:\n\nUSER: alice\nHOST: alice-pc\nIP: 192.168.1.20\n");
    EXPECT_EQ(deviceprops::inUseText(usedElsewhere("", "alice-pc")),
              "This device is being used by:\n\nHOST: alice-pc\nIP: 192.168.1.20\n");
    DeviceTreeItemData v6 = usedElsewhere("bob", "");
    // The IPv4 address is cleared so that the IPv6 one is shown, in its short form: 0d b8 becomes
    // "db8" and the run of zeros "::".
    v6.boundConnectionIp = {};
    v6.boundConnectionIp6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    EXPECT_EQ(deviceprops::inUseText(v6), "This device is being used by:\n\nUSER: bob\nIP: 2001:db8::42\n");
    DeviceTreeItemData hidden = usedElsewhere("alice", "alice-pc");
    // The flag outweighs the user, host and address, which are all still set in this record.
    hidden.hideClientInfo = true;
    EXPECT_EQ(deviceprops::inUseText(hidden), "In use elsewhere");
}

TEST(DevicePropertiesRulesTest, QuestionsToTheServerByVersionAndKind) {
    DeviceTreeItemData inUse = usedElsewhere("alice", "");
    DeviceTreeItemData hub = inUse;
    hub.firstInterfaceClass = DeviceTreeItemData::kHubClass;
    struct Case {
        // Points at the locals above, and the trace below recognises the hub by this address.
        const DeviceTreeItemData* device;
        ServerVersion version;
        bool boundTime, lastAccess;
    };
    const DeviceTreeItemData free = device();
    // The rows sit on both sides of each limit: the bound time is asked from 4.3.8 on and the last
    // access from 4.7.1 on. 4.8.0 and 5.0.0 catch a comparison that tests each number by itself,
    // as their revision 0 is below 1 although the version is newer. A hub is never asked for its
    // last access, and a free device gets neither question.
    const Case cases[] = {
        {&inUse, {4, 7, 1}, true, true},   {&inUse, {4, 7, 0}, true, false}, {&inUse, {4, 3, 8}, true, false},
        {&inUse, {4, 3, 7}, false, false}, {&inUse, {5, 0, 0}, true, true},  {&inUse, {4, 8, 0}, true, true},
        {&hub, {4, 7, 1}, true, false},    {&free, {5, 0, 0}, false, false},
    };
    for (const Case& c : cases) {
        const deviceprops::UsageQuestions q = deviceprops::usageQuestions(*c.device, c.version);
        SCOPED_TRACE(testing::Message() << int(c.version.major) << "." << int(c.version.minor) << "."
                                        << int(c.version.revision) << (c.device == &hub ? " hub" : ""));
        EXPECT_EQ(q.boundTime, c.boundTime);
        EXPECT_EQ(q.lastAccess, c.lastAccess);
    }
}

TEST(DevicePropertiesRulesTest, FieldTexts) {
    DeviceTreeItemData d = device();
    EXPECT_EQ(deviceprops::nameText(d), "Stick");
    d.nickname = "Backup key";
    EXPECT_EQ(deviceprops::nameText(d), "Backup key");
    EXPECT_EQ(deviceprops::idText(0x0a5c), "0x0A5C");
    EXPECT_EQ(deviceprops::idText(0), "0x0000");
    EXPECT_EQ(deviceprops::serialText(""), "(none)");
    EXPECT_EQ(deviceprops::serialText("A1B2"), "A1B2");

    EXPECT_TRUE(deviceprops::showsProductRows(d));
    d.firstInterfaceClass = DeviceTreeItemData::kHubClass;
    EXPECT_TRUE(deviceprops::showsProductRows(d)) << "a hub without a container id";
    // Sets a byte other than the first, so a check of the leading byte alone would miss this id.
    // The rows vanish only for a hub that has a container id.
    d.containerID[3] = 1;
    EXPECT_FALSE(deviceprops::showsProductRows(d));
}

TEST(DevicePropertiesRulesTest, TimeTexts) {
    EXPECT_EQ(deviceprops::spanText(0), "00:00:00");
    EXPECT_EQ(deviceprops::spanText(5 * 60 + 7), "00:05:07");
    // 97390 seconds: the hours are not wrapped at 24, and a third digit is allowed, as the next
    // line shows.
    EXPECT_EQ(deviceprops::spanText(27 * 3600 + 3 * 60 + 10), "27:03:10") << "hours go on past a day";
    EXPECT_EQ(deviceprops::spanText(400 * 3600), "400:00:00");

    PinnedTimeZone utc("UTC0");
    EXPECT_EQ(deviceprops::inUseSinceText(1'700'000'000, 307), "Since 2023-11-14 22:13:20 (00:05:07 ago)");
    // POSIX zone strings count westward, so "XYZ-2" is two hours ahead of UTC. 22:13:20 becomes
    // 00:13:20 on the next day, while the span of 307 seconds stays 00:05:07.
    PinnedTimeZone east("XYZ-2");
    EXPECT_EQ(deviceprops::inUseSinceText(1'700'000'000, 307), "Since 2023-11-15 00:13:20 (00:05:07 ago)");

    const std::time_t now = 1'797'433'214;
    EXPECT_EQ(deviceprops::lastAccessText(3, now), "Last accessed 3 sec ago");
    EXPECT_EQ(deviceprops::lastAccessText(0, now), "Last accessed 0 sec ago");
    // The least 32-bit number has its own meaning and gives no text, unlike other negative values
    // such as -1, which read as unknown. It must therefore be told apart before any general test
    // for negatives.
    EXPECT_EQ(deviceprops::lastAccessText(INT32_MIN, now), "") << "the server knows no access";
    EXPECT_EQ(deviceprops::lastAccessText(static_cast<int32_t>(now - 12), now), "Last accessed 12 sec ago")
        << "the moment of the access";
    EXPECT_EQ(deviceprops::lastAccessText(-1, now), "Last accessed: unknown");
    // Stays in force to the end of the test, so the English expectations have to come before it.
    LanguageScope german("DE-DE");
    EXPECT_EQ(deviceprops::lastAccessText(-1, now), "Letzter Zugriff: unbekannt");
    EXPECT_EQ(deviceprops::lastAccessText(12, now), "Letzter Zugriff vor 12 s");
}

// A server gives since when a device is in use, and its last access, as the
// moment itself or as the seconds since; a time that cannot be right (long
// before anything of the kind, or in the future) is unknown, never a
// negative or a decades-long duration.
TEST(DevicePropertiesRulesTest, ServerTimesAreMomentsOrSecondsAndImpossibleOnesAreUnknown) {
    const std::time_t now = 1'797'433'214;  // 2026-12-16
    // Values from here up are read as moments, smaller ones as seconds ago. The two readings don't
    // collide for this now: the longest span accepted, now - k2000, is 850748414, still below
    // 946684800.
    constexpr int64_t k2000 = 946'684'800;  // 2000-01-01 00:00:00 UTC
    struct Case {
        const char* name;
        int64_t value;
        // Seconds since the event, or nullopt for unknown; 0 is a valid answer and not the same as
        // unknown.
        std::optional<int64_t> ago;
    };
    // A moment up to 60 seconds ahead counts as 0 seconds ago, and 61 is already unknown. The
    // 64-bit extremes guard the arithmetic: now - INT64_MIN doesn't fit in 64 bits, so such a
    // value has to be ruled out before subtracting.
    const Case cases[] = {
        {"seconds in use", 27 * 3600 + 3 * 60 + 10, 27 * 3600 + 3 * 60 + 10},
        {"no second yet", 0, 0},
        {"the moment of the bind three hours ago (once read as since 1970, 499284 hours ago)", now - 10'747, 10'747},
        {"the moment now", now, 0},
        {"a moment a few seconds ahead: the server's clock runs ahead", now + 5, 0},
        {"a moment a minute ahead", now + 60, 0},
        {"a moment more than a minute ahead", now + 61, std::nullopt},
        {"a moment a day ahead", now + 86'400, std::nullopt},
        {"the first moment of 2000", k2000, now - k2000},
        {"seconds reaching back to 2000", now - k2000, now - k2000},
        {"seconds reaching back before 2000", now - k2000 + 1, std::nullopt},
        {"a moment just before 2000, as seconds: back before 2000", k2000 - 1, std::nullopt},
        {"minus one", -1, std::nullopt},
        {"the least 32-bit number", INT32_MIN, std::nullopt},
        {"the largest 32-bit number: a moment of 2038", INT32_MAX, std::nullopt},
        {"the least 64-bit number", INT64_MIN, std::nullopt},
        {"the largest 64-bit number", INT64_MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<int64_t> ago = deviceprops::secondsAgo(c.value, now);
        EXPECT_EQ(ago, c.ago);
        if (ago) {
            EXPECT_GE(*ago, 0);
        }
    }
}

}  // namespace
