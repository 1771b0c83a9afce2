#pragma once
// Every payload class of the bus. Include this to post or read any event's
// payload; EventIds.def says which id carries which class.

#include "BlockingRequests.h"     // IPCRequestPayload, GetPasswordPayload, SyncClass, ListenFor
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "EventIds.h"
#include "EventPayloads.h"
#include "KVMPayloads.h"
#include "SerializablePayloads.h"
#include "TreeHooks.h"            // DeviceIconHook, DeviceBoundHook
