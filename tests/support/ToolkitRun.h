#pragma once
// Runs the parsed tests inside a started toolkit: `app` becomes the
// application object, the bus is attached to it, and everything is torn down
// after the last test. Returns the test run's exit status.

class wxAppConsole;

int runTestsInToolkit(wxAppConsole* app, char* argv0);
