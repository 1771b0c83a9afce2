#include "GUIApplication.h"

#include "CommandLine.h"

bool GUIApplication::OnInit() {
    return OnInitImpl([this] { return wxApp::OnInit(); });
}

void GUIApplication::OnFatalException() { OnFatalExceptionImpl(); }

void GUIApplication::OnInitCmdLine(wxCmdLineParser& parser) { OnInitCmdLineImpl(parser); }

bool GUIApplication::OnCmdLineParsed(wxCmdLineParser& parser) { return OnCmdLineParsedImpl(parser); }
