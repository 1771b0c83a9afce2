/*
 * Passes wxWidgets' application callbacks to inherited Impl methods; OnInit hands over the
 * toolkit's own start-up as a callable for OnInitImpl.
 */
#include "ConsoleApplication.h"

#include "CommandLine.h"

bool ConsoleApplication::OnInit() {
    return OnInitImpl([this] { return wxAppConsole::OnInit(); });
}

void ConsoleApplication::OnFatalException() { OnFatalExceptionImpl(); }

void ConsoleApplication::OnInitCmdLine(wxCmdLineParser& parser) { OnInitCmdLineImpl(parser); }

bool ConsoleApplication::OnCmdLineParsed(wxCmdLineParser& parser) {
    return OnCmdLineParsedImpl(parser);
}
