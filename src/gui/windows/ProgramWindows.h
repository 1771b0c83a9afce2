#pragma once
// The windows this program adds to its main window (dialogs, administration
// pages, KVM): one function fills WindowServices with their openers.

#include "WindowServices.h"

// Called as the desktop application starts, before its main window exists.
// A window library joins the program by one line here (and a link in this
// folder's CMakeLists.txt); an entry left empty makes the main window log
// that the window is not in this build.
void registerWindows(WindowServices& services);
