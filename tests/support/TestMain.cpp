// Test entry: starts the toolkit headless with a console application object
// and attaches the bus to it; tests pump its queue on the main thread.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "EventBus.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new wxAppConsole);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) return 1;
    wxLog::SetActiveTarget(new wxLogStderr);
    bus::attach(wxTheApp);
    int rc = RUN_ALL_TESTS();
    bus::detach();
    wxEntryCleanup();
    return rc;
}
