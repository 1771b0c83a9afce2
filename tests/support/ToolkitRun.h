#pragma once
// Runs the parsed tests inside a started toolkit: `app` becomes the
// application object, the bus is attached to it, and everything is torn down
// after the last test. Returns the test run's exit status. A program that
// has not ended some seconds after its last test prints what holds it and
// exits with failure (testwatch::watchTheEnd).

class wxAppConsole;

int runTestsInToolkit(wxAppConsole* app, char* argv0);
