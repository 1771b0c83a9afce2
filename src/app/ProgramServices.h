#pragma once
// Plugs the subsystems built into this program into the application core.

#include <chrono>

#include "AppServices.h"
#include "BlockingRequests.h"
#include "IPCPaths.h"
#include "LinuxClientDriver.h"
#include "LookupService.h"

void installProgramServices(AppServices& services);

// Only the USB driver's part: the vhci_hcd check, the module preload and the driver.
void installDriverServices(AppServices& services);

// The real driver and connection manager, with the driver's kernel side and
// the manager's server finders chosen by the caller (tests plug in a stand-in
// kernel and no finders).
std::unique_ptr<DriverControl> makeLinuxDriverControl(LocalApplication& app, LinuxClientDriver::Options options);
std::unique_ptr<ConnectionManagerControl> makeConnectionManagerControl(LocalApplication& app,
                                                                       LookupServiceFactory lookups);
// The real control channel on paths chosen by the caller (tests put it under
// a folder of their own, and wait longer for a server's answer than a user
// would, so that a busy machine does not read as a server that never answered).
std::unique_ptr<ControlChannelServer> makeControlChannel(
    LocalApplication& app, bool runsAsService, IPCPathsRecord paths,
    std::chrono::seconds answerLimit = std::chrono::seconds(blocking::kListenStepSeconds));
