#pragma once
// The rules of the device tree that need no window: which icon a new device
// node gets, the label of a device or hub node, and the keys of the settings
// the tree and its menus read. Tested without a display.

#include <wx/string.h>

#include <array>
#include <cstdint>

#include "KVMDeviceIds.h"
#include "Settings.h"

class DeviceEvent;
class DeviceTreeItemData;

// The USB vendor id of this system's own hardware (its hubs and KVM
// adapters): a hub of this vendor is labelled with the product name.
inline constexpr uint16_t kOwnVendorId = ADAPTER_VENDOR_ID;

// The image-list index of a device node when it is created (before the icon
// hooks run): by product name first, then by descriptors.
int chooseDeviceIcon(const DeviceEvent& device);

// A device node's label and whether it is in use by this client (shown bold).
struct DeviceLabel {
    wxString text;
    bool bold = false;
};
// `portText`: the hub-port prefix is shown (hubs shown for the device's
// server, and not the daemon's window front end).
DeviceLabel deviceLabel(const DeviceTreeItemData& record, bool portText);

// The in-use status part of a label; empty when the device is free.
wxString inUseText(const DeviceTreeItemData& record);

// The show-hubs key of a server (settings::showHubsKey: the serial comes
// from the server, so it is escaped like every server text inside a key).
settings::Key<settings::Type::Bool> showHubsKey(const wxString& serverSerial);

// True when every byte is zero (a container id that is not set).
bool isAllZero(const std::array<uint8_t, 16>& bytes);

// True when a server of this version offers hub nodes (4.6.3 and later).
bool serverShowsHubs(uint8_t major, uint8_t minor, uint8_t revision);
