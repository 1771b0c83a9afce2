#pragma once
// The payload classes of the bus that foundation defines. Include this to post
// or read an event's payload; EventIds.def says which id carries which class,
// and where the classes that only a subsystem above uses are defined.

#include "BlockingRequests.h"     // IPCRequestPayload, GetPasswordPayload, SyncClass, ListenFor
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "EventIds.h"
#include "EventPayloads.h"
#include "SerializablePayloads.h"
#include "TreeHooks.h"            // DeviceIconHook, DeviceBoundHook
