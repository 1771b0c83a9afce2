#pragma once
// Function objects through which the KVM and hub code extend the device tree.
// They travel by value as the payload of their registration events; the
// registrant, carried as the event object, is the key under which the tree keeps them.
// The hooks that take window types (menus, tree items) are the window
// subsystem's own (WindowTypes.h).

#include <functional>

class DeviceEvent;
class OsDeviceBoundEventPayload;

// (device record, icon index to change)
using DeviceIconHook = std::function<void(DeviceEvent, int*)>;
// (local device notice) -> true when the hook took care of it
using DeviceBoundHook = std::function<bool(OsDeviceBoundEventPayload)>;
