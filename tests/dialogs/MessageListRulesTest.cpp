// The message list's icon and routing, the nickname request, and the
// addresses a browser may be given.

#include <gtest/gtest.h>

#include <utility>

#include "DesktopServices.h"
#include "MessageListRules.h"
#include "WindowTypes.h"

namespace {

// Runs the client's small decision functions directly, without opening a window: a style gives an
// icon, a message gives row text, a typed nickname gives a request or a refusal, and an address
// gives yes or no. Most cases sit in tables and print their input on failure, so a new rule is
// mostly a new row. The tests share no state; the nickname test keeps a local counter to see
// whether a setting was read.
TEST(MessageListRulesTest, IconByStyleAndWhereMessagesGo) {
    struct Case {
        int64_t style;
        messagelist::Icon icon;
    };
    // 516 is 0x200 | 4 and 260 is 0x100 | 4, so the fourth case, with both bits set, shows that
    // the error bit wins over the warning bit. A style with neither, such as 0, falls back to the
    // information icon.
    const Case cases[] = {
        {516, messagelist::ErrorIcon},          {260, messagelist::WarningIcon},
        {2052, messagelist::InformationIcon},   {0x200 | 0x100 | 4, messagelist::ErrorIcon},
        {0, messagelist::InformationIcon},      {wxICON_QUESTION, messagelist::InformationIcon},
    };
    for (const Case& c : cases) EXPECT_EQ(messagelist::iconFor(c.style), c.icon) << c.style;

    // Either condition is enough: a true flag with an empty target, or a target with the flag
    // false.
    EXPECT_FALSE(messagelist::goesToLog(false, ""));
    EXPECT_TRUE(messagelist::goesToLog(true, ""));
    EXPECT_TRUE(messagelist::goesToLog(false, "/tmp/client.log"));
    EXPECT_TRUE(messagelist::goesToLog(false, "OSEventLog"));
}

// The list shows one line per row: a message's lines become one, so its
// reason after the heading is never cut off with the heading's line break.
TEST(MessageListRulesTest, RowTextIsTheWholeMessageOnOneLine) {
    // Each run of spaces and line breaks, a lone carriage return included, becomes one space, and
    // the ends are trimmed; a message of nothing but breaks gives an empty row.
    const std::pair<const char*, const char*> cases[] = {
        {"There was an error using this device.\nThe server refused to share it.",
         "There was an error using this device. The server refused to share it."},
        {"There was an error using this device.\n", "There was an error using this device."},
        {"Only supported with server version 2.4.3 or later.\n\nThis server is version 2.4.1",
         "Only supported with server version 2.4.3 or later. This server is version 2.4.1"},
        {"  one \r\n two\rthree  ", "one two three"},
        {"Unable to connect to 10.0.0.9:7575", "Unable to connect to 10.0.0.9:7575"},
        {"\n\n", ""},
        {"", ""},
    };
    for (const auto& [message, row] : cases)
        EXPECT_EQ(messagelist::rowText(wxString::FromUTF8(message)), wxString::FromUTF8(row)) << message;
}

TEST(NicknameRuleTest, CommaRefusedAndQualification) {
    const DisplayNicknameChangeDialogPayload byIdentity("Old", "prompt", 4, 0x10002, 0x1234, 0x5678, "SER-9", false,
                                                        nullptr);
    DisplayNicknameChangeDialogPayload byAddress = byIdentity;
    byAddress.addressOnly = true;
    int asked = 0;
    // The setting is passed as a callable that counts its calls, so the test can tell a value that
    // was ignored from one that was never read.
    auto setting = [&asked](bool value) {
        return [&asked, value] {
            ++asked;
            return value;
        };
    };

    EXPECT_FALSE(nickname::request(byIdentity, "left,right", setting(false)));
    EXPECT_FALSE(nickname::request(byIdentity, ",", setting(false)));

    auto r = nickname::request(byIdentity, "Printer", setting(false));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->address, 0x10002u);
    EXPECT_EQ(r->connectionId, 4);
    EXPECT_EQ(r->idVendor, 0x1234);
    EXPECT_EQ(r->idProduct, 0x5678);
    EXPECT_EQ(r->deviceSerial, "SER-9");
    EXPECT_EQ(r->nickname, "Printer");

    using Case = std::pair<const DisplayNicknameChangeDialogPayload*, bool>;
    // Two routes to the same result: the setting alone, or the request's own flag with the setting
    // off. The identity is blanked to 0xFFFF and an empty serial, while the address stays.
    for (const auto& [prompt, value] : {Case{&byIdentity, true}, Case{&byAddress, false}}) {
        r = nickname::request(*prompt, "Printer", setting(value));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->idVendor, 0xFFFF);
        EXPECT_EQ(r->idProduct, 0xFFFF);
        EXPECT_EQ(r->deviceSerial, "");
        EXPECT_EQ(r->address, 0x10002u);
    }
    asked = 0;
    nickname::request(byAddress, "x", setting(false));
    EXPECT_EQ(asked, 0) << "the setting is not read when the request names the device by address";

    r = nickname::request(byIdentity, "", setting(false));
    ASSERT_TRUE(r) << "an empty name goes to the server as it is";
    EXPECT_EQ(r->nickname, "");
}

TEST(DesktopServicesTest, OnlyWebAddressesGoToABrowser) {
    for (const char* good : {"https://www.orvane.example/zelvio", "http://help.example", "HTTPS://Example.org/a?b=c"})
        EXPECT_TRUE(isWebAddress(good)) << good;
    // Refused here are a missing host, other schemes, no scheme, a space or line break inside, and
    // a leading dash.
    for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "https://", "https:///x",
                            "www.example.org", "https://a b", "https://a\nb", "mailto:x@example.org", "-https://x"})
        EXPECT_FALSE(isWebAddress(bad)) << bad;
}

}  // namespace
