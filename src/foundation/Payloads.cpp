// Compile-time checks that every class the id table gives to foundation is a
// complete, copyable value the bus can carry.

#include "Payloads.h"

#define ORV_CHECK_Payload(cls) ORV_CHECK_PAYLOAD(cls)
#define ORV_CHECK_Hook(cls) ORV_CHECK_HOOK(cls)
#include "PayloadCheck.h"
