#pragma once
// Reading the virtual host controller's status files, for the driver (which
// looks for a free port) and the hot-plug monitor (which looks for the port
// of a bus id). The kernel writes a heading line and then one line per port:
// "hub port sta spd dev sockfd local_busid" on kernels from 4.13 on,
// "prt sta spd bus dev socket local_busid" before. Numbers are decimal even
// with leading zeros.

#include <optional>
#include <string>
#include <string_view>

namespace vhci {

// Speed codes of the attach line (the kernel's USB speed numbers).
constexpr int SPEED_LOW = 1;
constexpr int SPEED_FULL = 2;
constexpr int SPEED_HIGH = 3;
constexpr int SPEED_SUPER = 5;

// New layout: the first free ("004") port of the half that fits the speed
// ("ss" for super speed, else "hs"). Old layout: the first free port. -1 when none.
int findFreePort(const std::string& statusText, bool newLayout, int speedCode);

// The port of the first port line that holds `busId` anywhere (new layout),
// as the kernel numbers it; nullopt when no line holds it or that line's port
// does not read.
std::optional<int> portHoldingBusId(std::string_view statusText, std::string_view busId);

}  // namespace vhci
