#pragma once
// Function objects through which the KVM and hub code extend the device tree.
// They travel by value as the payload of their registration events; the
// registrant, carried as the event object, is the key under which the tree keeps them.

#include <functional>

class wxMenu;
class wxFrame;
class wxString;
class DeviceEvent;
class DeviceTreeItemData;
class OsDeviceBoundEventPayload;

// (hub item, parent hub item, hub context menu)
using HubMenuHook = std::function<void(DeviceTreeItemData*, DeviceTreeItemData*, wxMenu*)>;
// (administrator mode, device item, device context menu, main frame, text)
using DeviceMenuHook =
    std::function<void(bool, DeviceTreeItemData*, wxMenu*, wxFrame*, const wxString&)>;
// (device record, icon index to change)
using DeviceIconHook = std::function<void(DeviceEvent, int*)>;
// (local device notice) -> true when the hook took care of it
using DeviceBoundHook = std::function<bool(OsDeviceBoundEventPayload)>;
