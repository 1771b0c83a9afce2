#pragma once
// The kernel side the driver needs before it can attach anything: the virtual
// host controller's modules, and the kernel's USB message logging that debug
// mode switches.
//
// Modules are loaded through modprobe by its absolute path, never through a
// shell, and module files are only taken from the system's module folder when
// root owns it and nobody else may write to it: a file left in whatever folder
// the client was started from never becomes kernel code.

#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KernelFiles.h"

// What the module and debug steps touch, gathered so tests can stand in for it.
struct KernelEnvironment {
    KernelEnvironment();

    std::shared_ptr<KernelFiles> files;
    std::vector<std::string> modprobeCandidates;  // the first that exists is used
    std::string moduleDir;                        // folder of usbip-core.ko and vhci-hcd.ko
    std::string logger;                           // writes the debug markers to the system log
    bool requireRootOwnedModules = true;
    // The init_module system call: 0, or -1 with errno set.
    std::function<int(const void* image, std::size_t size)> insertModule;
};

// Where a text for the person at the terminal goes (the application's
// responseOutputter).
using ResponseOutput = std::function<void(const wxString&)>;

namespace kernelmodules {

// True when the controller cannot be used as the real user: its driver folder
// is missing, or the attach, detach or status file of the pre-4.13 layout is
// not writable or readable.
bool vhciHcdUnavailable(const KernelEnvironment& env);

// True when "/sys/bus/platform/drivers" holds a "vhci_hcd*" folder.
bool vhciDriverLoaded(const KernelEnvironment& env);

// Makes sure the controller's driver is loaded: modprobe first, then the module
// files from the module folder.
bool preloadDriver(const KernelEnvironment& env, const ResponseOutput& output);

// Reads one module file and hands it to the kernel.
bool loadModule(const KernelEnvironment& env, const std::string& path, const ResponseOutput& output);

// Writes the debug marker to the system log and switches usbfs_snoop:
// level 1 on, any other level off. False when either step failed.
bool setKernelDebugLevel(const KernelEnvironment& env, int level, const wxString& tag);

// Runs a program by absolute path without a shell, standard input on
// /dev/null, and waits for it. Its exit status, or -1 with errno set when it
// could not be run.
int runProgram(const std::string& path, const std::vector<std::string>& args);

}  // namespace kernelmodules
