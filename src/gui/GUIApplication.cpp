#include "GUIApplication.h"

#include <wx/textdlg.h>

#include "CommandLine.h"

bool GUIApplication::OnInit() {
    return OnInitImpl([this] { return wxApp::OnInit(); });
}

void GUIApplication::OnFatalException() { OnFatalExceptionImpl(); }

void GUIApplication::OnInitCmdLine(wxCmdLineParser& parser) { OnInitCmdLineImpl(parser); }

bool GUIApplication::OnCmdLineParsed(wxCmdLineParser& parser) { return OnCmdLineParsedImpl(parser); }

bool GUIApplication::askKeyPasswordInWindow(const wxString& prompt, wxString* answer) {
    wxPasswordEntryDialog dialog(nullptr, prompt, "Orvane Client", wxString(), wxOK | wxCANCEL | wxCENTRE);
    dialog.Centre();
    if (dialog.ShowModal() == wxID_OK) *answer += dialog.GetValue();
    return true;
}
