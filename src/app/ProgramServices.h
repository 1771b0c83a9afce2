#pragma once
// Plugs the subsystems built into this program into the application core.

#include "AppServices.h"

void installProgramServices(AppServices& services);
