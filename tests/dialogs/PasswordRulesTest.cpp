// What the device password dialog sends, by server version.

#include <gtest/gtest.h>

#include "PasswordRules.h"

namespace {

TEST(PasswordRulesTest, AnswersByServerVersion) {
    struct Case {
        ServerVersion version;
        const char* password;
        const char* answer;  // "" sends nothing
    };
    // The name prefix starts at 4.1.9, with the major number compared first, so 3.9.9 still gets
    // the bare password. From 4.1.9 an empty password still yields the prefix, and a backslash
    // typed in the password is not escaped.
    const Case cases[] = {
        {{4, 1, 8}, "secret", "secret"},
        {{4, 1, 8}, "", ""},
        {{4, 1, 9}, "secret", "desk (anna)\\secret"},
        {{4, 1, 9}, "", "desk (anna)\\"},
        {{4, 2, 0}, "a\\b", "desk (anna)\\a\\b"},
        {{3, 9, 9}, "pw", "pw"},
        {{5, 0, 0}, "pw", "desk (anna)\\pw"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure, since all rows share the one expectation below.
        SCOPED_TRACE(wxString::Format("%d.%d.%d %s", c.version.major, c.version.minor, c.version.revision,
                                      c.password));
        EXPECT_EQ(passwordrules::answer(c.version, "desk (anna)", c.password), c.answer);
    }
}

}  // namespace
