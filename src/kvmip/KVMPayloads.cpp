// Compile-time checks that every class the id table gives to the KVM feature
// is a complete, copyable value the bus can carry.

#include "KVMPayloads.h"

#define ORV_CHECK_KVMPayload(cls) ORV_CHECK_PAYLOAD(cls)
#include "PayloadCheck.h"
