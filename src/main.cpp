// Process entry: prepares the process, picks the application object by the
// arguments and hands over to the toolkit.

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <ctime>

#include "CommandLine.h"
#include "ConsoleApplication.h"
#include "GUIApplication.h"
#include "IPCPaths.h"
#include "LocaleText.h"
#include "ProgramWindows.h"
#include "ProgramServices.h"
#include "ServiceGUIApplication.h"

namespace {

bool consoleChosen = false;
bool serviceFrontEndChosen = false;

void assertHandler(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
    if (wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
        wxLogMessage("%s", "assert:" + file + "," + wxString::Format("%d", line) + "," + func + "," +
                               cond + "," + msg);
}

wxAppConsole* createApplication() {
    if (consoleChosen) return new ConsoleApplication;
    // The client's own window and the service's front end open the same windows.
    registerWindows(windowServices());
    if (serviceFrontEndChosen) return new ServiceGUIApplication;
    return new GUIApplication;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all, while this is the only thread: the texts of servers, the
    // kernel and the settings are read in the user's encoding from here on.
    takeLocaleEncodingFromEnvironment();
    wxSetAssertHandler(assertHandler);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    initIPCPaths();
    installProgramServices(appServices());
    consoleChosen = routesToConsole(argc, argv);
    serviceFrontEndChosen = routesToServiceFrontEnd(argc, argv);
    wxApp::SetInitializerFunction(createApplication);
    wxEntry(argc, argv);
    return exitStatus;
}
