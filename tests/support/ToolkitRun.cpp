#include "ToolkitRun.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

#include "EventBus.h"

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
    bus::detach();
    wxEntryCleanup();
    return rc;
}
