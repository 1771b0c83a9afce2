// Test entry: starts the toolkit headless with the base of the client's
// console application object, whose wake-ups from other threads stay safe
// while the tests' waiting loops come and go, and attaches the bus to it;
// tests pump its queue on the main thread.

#include <gtest/gtest.h>

#include "ToolkitRun.h"
#include "WakeSafeAppConsole.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return runTestsInToolkit(new WakeSafeAppConsole, argv[0]);
}
