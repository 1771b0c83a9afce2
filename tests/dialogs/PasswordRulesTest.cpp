// What the device password dialog asks and sends, by server version.

#include <gtest/gtest.h>

#include "PasswordRules.h"

namespace {

TEST(PasswordRulesTest, AnswersAndTheUserRowByServerVersion) {
    struct Case {
        ServerVersion version;
        bool userAsked;
        const char* password;
        bool userRow;
        const char* answer;  // "" sends nothing
    };
    const Case cases[] = {
        {{4, 1, 8}, false, "secret", false, "secret"},
        {{4, 1, 8}, true, "secret", false, "secret"},
        {{4, 1, 8}, false, "", false, ""},
        {{4, 1, 9}, false, "secret", false, "desk (anna)\\secret"},
        {{4, 1, 9}, true, "secret", true, "desk (anna)\\secret"},
        {{4, 1, 9}, false, "", false, "desk (anna)\\"},
        {{4, 2, 0}, true, "a\\b", true, "desk (anna)\\a\\b"},
        {{3, 9, 9}, true, "pw", false, "pw"},
        {{5, 0, 0}, false, "pw", false, "desk (anna)\\pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString::Format("%d.%d.%d %d %s", c.version.major, c.version.minor, c.version.revision,
                                      c.userAsked, c.password));
        EXPECT_EQ(passwordrules::showsUserRow(c.version, c.userAsked), c.userRow);
        EXPECT_EQ(passwordrules::answer(c.version, "desk (anna)", c.password), c.answer);
    }
}

}  // namespace
