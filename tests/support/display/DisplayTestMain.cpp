// Entry of the display tests: starts the toolkit with its GUI (on the X
// display xvfb-run provides) and attaches the bus, so tests can create
// bitmaps, icons and windows.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

#include "EventBus.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "the toolkit could not start its GUI: is there an X display?\n");
        return 1;
    }
    wxLog::SetActiveTarget(new wxLogStderr);
    bus::attach(wxTheApp);
    int rc = RUN_ALL_TESTS();
    bus::detach();
    wxEntryCleanup();
    return rc;
}
