// Entry of the display tests: starts the toolkit with its GUI (on the X
// display of its own that run-on-xvfb.sh provides) and attaches the bus, so
// tests can create bitmaps, icons and windows. A critical of the toolkit
// (or a warning of GTK about a widget) fails the running test.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/debug.h>

#include "ToolkitLog.h"
#include "ToolkitRun.h"

namespace {

// The toolkit's own assertion would open a modal dialog that nobody answers
// on a virtual display; it fails the running test instead.
void failTestOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                      const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assertion in " << func << ": " << cond << " " << msg;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    wxSetAssertHandler(failTestOnAssert);
    display::listenToToolkit(true);
    return runTestsInToolkit(new wxApp, argv[0]);
}
