/*
 * Picks a port from the text of a vhci_hcd status file and builds the sysfs paths and the lines
 * for attaching and detaching. The newLayout flag selects both the directory and the column order,
 * so the path functions and findFreePort must be given the same value. Nothing here opens a file;
 * the caller does the reading and writing.
 */
#include "VhciPorts.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace vhci {

bool parseRelease(const char* release, KernelVersion* out) {
    int major = 0, minor = 0;
    // Text after the second number is ignored: "5.15.0-generic" gives 5 and 15. On failure *out is
    // left untouched.
    if (!release || std::sscanf(release, "%d.%d", &major, &minor) != 2) return false;
    out->major = major;
    out->minor = minor;
    return true;
}

int speedCode(uint8_t speed) {
    switch (speed) {
        case 0: return SPEED_LOW;
        case 1: return SPEED_FULL;
        case 2: return SPEED_HIGH;
        default: return SPEED_SUPER;
    }
}

std::string statusPath(bool newLayout, int index) {
    if (!newLayout) return "/sys/devices/platform/vhci_hcd/status";
    if (index == 0) return "/sys/devices/platform/vhci_hcd.0/status";
    return "/sys/devices/platform/vhci_hcd.0/status." + std::to_string(index);
}

std::string attachPath(bool newLayout) {
    return newLayout ? "/sys/devices/platform/vhci_hcd.0/attach" : "/sys/devices/platform/vhci_hcd/attach";
}

std::string detachPath(bool newLayout) {
    return newLayout ? "/sys/devices/platform/vhci_hcd.0/detach" : "/sys/devices/platform/vhci_hcd/detach";
}

namespace {

// A field of decimal digits only (leading zeros allowed); -1 otherwise.
long decimal(const std::string& field) {
    // Nine digits at most keep the value within 999999999, which fits a 32-bit long and the later
    // cast to int.
    if (field.empty() || field.size() > 9) return -1;
    long v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

int findFreePort(const std::string& text, bool newLayout, int code) {
    std::istringstream in(text);
    std::string line;
    bool heading = true;
    while (std::getline(in, line)) {
        // The first line holds column titles and is dropped unread.
        if (heading) {
            heading = false;
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (f.size() < 3 && fields >> word) f.push_back(word);
        if (newLayout) {
            if (f.size() < 3) continue;
            const char* half = code == SPEED_SUPER ? "ss" : "hs";
            long port = decimal(f[1]);
            // With "hs 0001 004" and any code but SPEED_SUPER, this returns 1.
            if (f[0] == half && port >= 0 && decimal(f[2]) == 4) return static_cast<int>(port);
        } else {
            if (f.size() < 2) continue;
            long port = decimal(f[0]);
            // This layout has no column for the hub half, so code plays no part in the choice.
            if (port >= 0 && decimal(f[1]) == 4) return static_cast<int>(port);
        }
    }
    return -1;
}

std::string attachLine(int port, int fd, uint32_t devid, int code) {
    char line[64];
    // The longest line is 44 characters, so it fits. A port of -1 from findFreePort would print as
    // 4294967295 and must be caught before this call.
    std::snprintf(line, sizeof line, "%u %d %u %u", static_cast<unsigned>(port), fd, devid,
                  static_cast<unsigned>(code));
    return line;
}

std::string detachLine(int port) { return std::to_string(port); }

}  // namespace vhci
