#include "ToolkitRun.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

#include "EventBus.h"
#include "HangWatchdog.h"

int runTestsInToolkit(wxAppConsole* app, char* argv0) {
    wxApp::SetInstance(app);
    int wxArgc = 1;
    char* wxArgv[] = {argv0, nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "the toolkit did not start\n");
        return 1;
    }
    wxLog::SetActiveTarget(new wxLogStderr);
    bus::attach(wxTheApp);
    int rc = RUN_ALL_TESTS();
    // From here on the program only ends. One that does not (a thread its
    // exit waits for, a loop left running) says what holds it and fails,
    // long before CTest's time-out would end it without a word.
    testwatch::watchTheEnd(rc);
    bus::detach();
    wxEntryCleanup();
    return rc;
}
