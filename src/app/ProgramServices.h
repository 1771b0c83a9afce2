#pragma once
// Plugs the subsystems built into this program into the application core.

#include "AppServices.h"

void installProgramServices(AppServices& services);

// Only the USB driver's part: the vhci_hcd check, the module preload and the driver.
void installDriverServices(AppServices& services);
