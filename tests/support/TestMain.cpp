// Test entry: starts the toolkit headless with a console application object
// and attaches the bus to it; tests pump its queue on the main thread.

#include <gtest/gtest.h>
#include <wx/app.h>

#include "ToolkitRun.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return runTestsInToolkit(new wxAppConsole, argv[0]);
}
