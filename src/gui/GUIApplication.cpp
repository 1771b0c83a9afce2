/*
 * Joins the wx application object to LocalApplication: wx start-up calls are passed to its Impl
 * methods, and its questions and password prompts become dialogs. The main window's controller is
 * made unless daemon mode is on.
 */
#include "GUIApplication.h"

#include "CommandLine.h"
#include "GUIController.h"
#include "MessageBoxes.h"

GUIApplication::GUIApplication() : LocalApplication(this) {
    Bind(wxEVT_QUERY_END_SESSION, &GUIApplication::onQueryEndSession, this);
    activeWindow = std::make_unique<ActiveWindowTracker>();
}

std::unique_ptr<Controller> GUIApplication::makeController() {
    if (options.daemonMode) return LocalApplication::makeController();
    return std::make_unique<GUIController>(options.logTarget, *this, options.adminMode);
}

bool GUIApplication::OnInit() {
    promptHandOut = std::make_unique<aheadoflayout::PromptHandOut>();
    // wxApp::OnInit() parses the command line, which calls back into the two command-line
    // overrides below.
    return OnInitImpl([this] { return wxApp::OnInit(); });
}

void GUIApplication::OnFatalException() { OnFatalExceptionImpl(); }

void GUIApplication::OnInitCmdLine(wxCmdLineParser& parser) { OnInitCmdLineImpl(parser); }

bool GUIApplication::OnCmdLineParsed(wxCmdLineParser& parser) { return OnCmdLineParsedImpl(parser); }

int GUIApplication::showQuestion(const wxString& text, long style) { return showQuestionBox(text, style); }

wxString GUIApplication::askKeyPassword(const wxString& prompt) {
    // A missing answer becomes an empty string, so the caller cannot tell it from an empty
    // password.
    return askForPassword(nullptr, prompt, kClientName).value_or(wxString());
}

void GUIApplication::onQueryEndSession(wxCloseEvent&) { handleQueryEndSession(); }
