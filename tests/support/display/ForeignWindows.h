#pragma once
// The windows of other programs on the test's display, reached as a user
// reaches them: found by their title, given the keyboard. Tests that run
// the program itself type into its dialogs this way (through the toolkit's
// input simulator, which goes through the display server too).

#include <string>

namespace display {

enum class WindowKind { Any, Dialog };

// Whether a window of that title is shown on the display.
bool foreignWindowShown(const std::string& title, WindowKind kind = WindowKind::Any);

// Raises the shown window of that title and gives it the keyboard; false
// when there is none.
bool focusForeignWindow(const std::string& title, WindowKind kind = WindowKind::Any);

}  // namespace display
