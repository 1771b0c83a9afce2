// The message list's icon and routing, and the addresses a browser may be given.

#include <gtest/gtest.h>

#include "DesktopServices.h"
#include "MessageListRules.h"

namespace {

TEST(MessageListRulesTest, IconByStyleAndWhereMessagesGo) {
    struct Case {
        int64_t style;
        messagelist::Icon icon;
    };
    const Case cases[] = {
        {516, messagelist::ErrorIcon},          {260, messagelist::WarningIcon},
        {2052, messagelist::InformationIcon},   {0x200 | 0x100 | 4, messagelist::ErrorIcon},
        {0, messagelist::InformationIcon},      {wxICON_QUESTION, messagelist::InformationIcon},
    };
    for (const Case& c : cases) EXPECT_EQ(messagelist::iconFor(c.style), c.icon) << c.style;

    EXPECT_FALSE(messagelist::goesToLog(false, ""));
    EXPECT_TRUE(messagelist::goesToLog(true, ""));
    EXPECT_TRUE(messagelist::goesToLog(false, "/tmp/client.log"));
    EXPECT_TRUE(messagelist::goesToLog(false, "OSEventLog"));
}

TEST(DesktopServicesTest, OnlyWebAddressesGoToABrowser) {
    for (const char* good : {"https://www.orvane.example/zelvio", "http://help.example", "HTTPS://Example.org/a?b=c"})
        EXPECT_TRUE(isWebAddress(good)) << good;
    for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "https://", "https:///x",
                            "www.example.org", "https://a b", "https://a\nb", "mailto:x@example.org", "-https://x"})
        EXPECT_FALSE(isWebAddress(bad)) << bad;
}

}  // namespace
