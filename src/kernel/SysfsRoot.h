#pragma once
// Where the kernel's sysfs tree is read from.
//
// Every sysfs path the client touches (the vhci_hcd attach, detach and status
// files, module parameters) goes through sysfsPath(), so a whole run of the
// program, or a test, can be pointed at a fake tree laid out in a directory.
// The prefix comes from the environment variable ORVCLIENT_SYSFS_ROOT, read
// once on first use; unset or empty means the real tree.

#include <string>
#include <string_view>

// The prefix put in front of absolute sysfs paths ("" for the real tree).
std::string sysfsRoot();

// prefix + absolutePath, e.g. sysfsPath("/sys/devices/platform/vhci_hcd.0/status").
std::string sysfsPath(std::string_view absolutePath);

// The same under an explicit prefix, for objects handed their root by their creator.
std::string sysfsPath(std::string_view root, std::string_view absolutePath);

// Replaces the process-wide prefix (tests; "" restores the real tree). Trailing
// slashes are dropped so that prefix + "/sys/..." stays a clean path.
void setSysfsRoot(std::string_view root);

// Reads ORVCLIENT_SYSFS_ROOT again (tests that change the environment).
void reloadSysfsRoot();
