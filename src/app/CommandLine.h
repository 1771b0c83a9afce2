#pragma once
// The option table shared by both application objects, and the routing of the
// process entry between the console and the window application.

#include <wx/cmdline.h>

#include "Globals.h"  // kClientName, kClientVersion

// Fills the toolkit's parser with the client's options, in usage order.
void OnInitCmdLineImpl(wxCmdLineParser& parser);

// True when the arguments (after the program name) ask for the console
// application: any argument exactly equal to one of the console switches
// (help among them, so that the usage is printed without a display).
bool routesToConsole(int argc, const char* const* argv);

// True when the arguments ask for the window of a client that runs as a
// daemon (the service front end); the console switches take precedence.
bool routesToServiceFrontEnd(int argc, const char* const* argv);
