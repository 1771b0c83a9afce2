#pragma once
// The virtual host controller's sysfs files: where they are on old and new
// kernels and the attach and detach lines (VhciStatus.h reads the status lines).

#include <cstdint>
#include <string>

#include "VhciStatus.h"  // speed codes, findFreePort

namespace vhci {

// The kernel release as the driver needs it. From 4.13 on the controller
// lives at "vhci_hcd.0" with one status file per controller and separate USB 2
// and USB 3 halves.
struct KernelVersion {
    int major = 0;
    int minor = 0;
    bool newLayout() const { return major > 4 || (major == 4 && minor > 12); }
};

// "%d.%d" from the start of a release text; false when it does not parse.
bool parseRelease(const char* release, KernelVersion* out);

// BindAck speed 0 low, 1 full, 2 high, 3 super; anything else is taken as super.
int speedCode(uint8_t bindAckSpeed);

std::string statusPath(bool newLayout, int index);
std::string attachPath(bool newLayout);
std::string detachPath(bool newLayout);

// "port fd devid speed" without a line end. The whole port number is written:
// cutting it to 8 bits would name another port on controllers with more.
std::string attachLine(int port, int fd, uint32_t devid, int speedCode);
std::string detachLine(int port);

}  // namespace vhci
