// The application core's answer to a transport thread that waits for a TLS
// key password.

#include <gtest/gtest.h>

#include <future>

#include "AppStandIns.h"
#include "BlockingRequests.h"
#include "BusHarness.h"

namespace {

// An application object, with the start-up's handlers bound, whose "window"
// types a fixed text.
class WindowedApplication : public standins::TestApplication {
public:
    WindowedApplication(bool hasWindow, wxString typed) : hasWindow(hasWindow), typed(std::move(typed)) {
        bindStartupHandlers();
    }
    int dialogs = 0;

protected:
    // Appends to the answer instead of assigning, so text already in the string passed here would
    // show up in the result. The count rises only past the window check, so it tells dialogs shown
    // from calls turned away.
    bool askKeyPasswordInWindow(const wxString&, wxString* answer) override {
        if (!hasWindow) return false;
        ++dialogs;
        *answer += typed;
        return true;
    }

private:
    bool hasWindow;
    wxString typed;
};

TEST(KeyPasswordAnswerTest, DialogAnswersWithAWindowAndEveryOtherCaseAnswersEmptyAtOnce) {
    struct Case {
        const char* name;
        bool daemon;
        bool hasWindow;
        const char* expected;
        int dialogs;
    } cases[] = {
        {"window application", false, true, "typed secret", 1},
        {"daemon, even with a window toolkit", true, true, "", 0},
        {"console application", false, false, "", 0},
    };
    for (const auto& c : cases) {
        {
            WindowedApplication app(c.hasWindow, "typed secret");
            // In the daemon row hasWindow is true, so zero dialogs there means the window hook was
            // not called at all.
            app.daemonMode = c.daemon;
            // Starts non-empty so that an expected empty answer proves the old text was replaced.
            wxString answer = "stale";
            // The request blocks its caller, so it runs on a second thread while this one pumps
            // the bus that answers it.
            auto asked = std::async(std::launch::async, [&] { return blocking::askKeyPassword("Key?", &answer); });
            ASSERT_TRUE(testbus::pumpUntil(
                [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
                << c.name;
            // True even where the answer is empty.
            EXPECT_TRUE(asked.get()) << c.name;
            EXPECT_EQ(answer, wxString(c.expected)) << c.name;
            EXPECT_EQ(app.dialogs, c.dialogs) << c.name;
        }
        // The inner block has already destroyed the application and the future by now.
        testbus::reopen();
    }
}

}  // namespace
