#pragma once
// A virtual X display (Xvfb, from Debian) of its own for a program a test
// starts, as the window tests' wrapper gives a test program one: Xvfb picks a
// free display number itself, so runs side by side never share one. Only
// local clients reach it; it ends with the object.

#include <sys/types.h>

#include <string>

class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or "" when Xvfb could not be started.
    const std::string& name() const { return display; }

private:
    pid_t pid = -1;
    std::string display;
};
