#pragma once
// The option table shared by both application objects, and the routing of the
// process entry between the console and the window application.

#include <wx/cmdline.h>

#include "Globals.h"  // kClientName, kClientVersion

// Fills the toolkit's parser with the client's options, in usage order.
void OnInitCmdLineImpl(wxCmdLineParser& parser);

// True when the arguments (after the program name) ask for the console
// application: any argument exactly equal to one of the console switches.
bool routesToConsole(int argc, const char* const* argv);
