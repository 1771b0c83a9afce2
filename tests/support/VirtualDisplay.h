#pragma once
// A virtual X display (Xvfb, from Debian) of its own for a program a test
// starts, as the window tests' wrapper gives a test program one: Xvfb picks a
// free display number itself, so runs side by side never share one. Only
// local clients reach it; it ends with the object.

#include <sys/types.h>

#include <string>
#include <vector>

class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or "" when Xvfb could not be started.
    const std::string& name() const { return display; }
    // What a program on the display runs with ("NAME=value" each): the
    // display, and the desktop the window tests' wrapper gives its command
    // (run-on-xvfb.sh): no session bus, the desktop's settings in memory, no
    // accessibility bridge, so that the toolkit starts nothing that outlives
    // the program.
    std::vector<std::string> clientEnvironment() const;

private:
    pid_t pid = -1;
    std::string display;
};
