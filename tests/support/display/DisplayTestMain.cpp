// Entry of the display tests: starts the toolkit with its GUI (on the X
// display xvfb-run provides) and attaches the bus, so tests can create
// bitmaps, icons and windows.

#include <gtest/gtest.h>
#include <wx/app.h>

#include "ToolkitRun.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    return runTestsInToolkit(new wxApp, argv[0]);
}
