#pragma once
// The records on the main window's tree nodes: the root, one per server and
// one per device, hub or hub placeholder. They are the tree's whole memory of
// servers and devices, and the tree hooks hand DeviceTreeItemData to the KVM
// and hub code, so they need no window: tests and hooks build them freely.

#include <wx/string.h>
#include <wx/treebase.h>

#include <array>
#include <cstdint>

#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "DeviceUses.h"

class TreeItemData : public wxTreeItemData {
public:
    enum ItemType : int32_t { kRoot = 0, kConnection = 1, kDevice = 2 };

    explicit TreeItemData(int32_t itemType) : itemType(itemType) {}

    int32_t itemType;
};

class RootTreeItemData : public TreeItemData {
public:
    RootTreeItemData() : TreeItemData(kRoot) {}
};

// A server's node: the connection's record itself, as it was last posted;
// replaced, never updated.
class ConnectionTreeItemData : public TreeItemData, public ConnectionEvent {
public:
    ConnectionTreeItemData() : TreeItemData(kConnection) {}
    explicit ConnectionTreeItemData(const ConnectionEvent& connection)
        : TreeItemData(kConnection), ConnectionEvent(connection) {}
};

// One device, hub or hub placeholder: the device's latest record itself,
// three texts only the window keeps, and this client's use of the device as
// its record of uses last said (DeviceUses.h).
class DeviceTreeItemData : public TreeItemData, public DeviceEvent {
public:
    DeviceTreeItemData() : TreeItemData(kDevice) {}
    DeviceTreeItemData(const DeviceTreeItemData& other);
    DeviceTreeItemData& operator=(const DeviceTreeItemData&) = delete;

    // The whole record and the window-only texts.
    void copyDeviceFields(const DeviceTreeItemData& other);
    // Takes a newer record of the device; the local device paths go when the
    // device stops being in use, the video path and extra text stay.
    void updateFromDeviceEvent(const DeviceEvent& device);
    // The record as the server reported it.
    const DeviceEvent& deviceEvent() const { return *this; }

    bool isHub() const { return firstInterfaceClass == kHubClass; }
    bool isHubPlaceholder() const { return isHub() && idVendor == 0 && idProduct == 0; }
    // This client holds the device: its record of uses says so (the server's
    // answer bound it, whether or not the server's record has come), or the
    // server's record does.
    bool heldHere() const {
        return DeviceUses::shownHeld(use, isInUse() && connectionUUID == boundConnectionUUID);
    }
    // This client's request for the device is on its way.
    bool askedHere() const { return use == DeviceUses::Phase::Asked || use == DeviceUses::Phase::Sent; }

    static constexpr uint8_t kHubClass = 9;

    wxString osDeviceNames;    // local paths while in use, joined by ","
    wxString videoDevicePath;  // the local video device
    wxString extraText;        // status text after the label
    DeviceUses::Phase use = DeviceUses::Phase::None;
};
