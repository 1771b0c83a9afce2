/*
 * Builds the controller's sysfs paths and the text written to them, as pure string work that opens
 * no file.
 */
#include "VhciPorts.h"

#include <cstdio>

namespace vhci {

bool parseRelease(const char* release, KernelVersion* out) {
    int major = 0, minor = 0;
    // "4.19.0-generic" gives 4 and 19; on failure out keeps its old values.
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
    // The first status file has no number: index 0 is "status", index 2 is "status.2". The old
    // layout ignores the index.
    if (index == 0) return "/sys/devices/platform/vhci_hcd.0/status";
    return "/sys/devices/platform/vhci_hcd.0/status." + std::to_string(index);
}

std::string attachPath(bool newLayout) {
    return newLayout ? "/sys/devices/platform/vhci_hcd.0/attach" : "/sys/devices/platform/vhci_hcd/attach";
}

std::string detachPath(bool newLayout) {
    return newLayout ? "/sys/devices/platform/vhci_hcd.0/detach" : "/sys/devices/platform/vhci_hcd/detach";
}

std::string attachLine(int port, int fd, uint32_t devid, int code) {
    // Three numbers of up to 10 characters, one of 11 and three spaces make at most 44, so 64
    // bytes never cut the line.
    char line[64];
    std::snprintf(line, sizeof line, "%u %d %u %u", static_cast<unsigned>(port), fd, devid,
                  static_cast<unsigned>(code));
    return line;
}

std::string detachLine(int port) { return std::to_string(port); }

}  // namespace vhci
