#include "GUIApplication.h"

#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "CommandLine.h"
#include "GUIController.h"

GUIApplication::GUIApplication() : LocalApplication(this) {
    Bind(wxEVT_QUERY_END_SESSION, &GUIApplication::onQueryEndSession, this);
    activeWindow = std::make_unique<ActiveWindowTracker>();
}

std::unique_ptr<Controller> GUIApplication::makeController() {
    if (options.daemonMode) return LocalApplication::makeController();
    return std::make_unique<GUIController>(options.logTarget, *this, options.adminMode);
}

bool GUIApplication::OnInit() {
    return OnInitImpl([this] { return wxApp::OnInit(); });
}

void GUIApplication::OnFatalException() { OnFatalExceptionImpl(); }

void GUIApplication::OnInitCmdLine(wxCmdLineParser& parser) { OnInitCmdLineImpl(parser); }

bool GUIApplication::OnCmdLineParsed(wxCmdLineParser& parser) { return OnCmdLineParsedImpl(parser); }

int GUIApplication::showQuestion(const wxString& text, long style) {
    return wxMessageBox(text, kClientName, style | wxYES_NO, nullptr);
}

wxString GUIApplication::askKeyPassword(const wxString& prompt) {
    wxPasswordEntryDialog dialog(nullptr, prompt, kClientName, wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    return dialog.ShowModal() == wxID_OK ? dialog.GetValue() : wxString();
}

void GUIApplication::onQueryEndSession(wxCloseEvent&) { handleQueryEndSession(); }
