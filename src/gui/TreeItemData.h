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

// A snapshot of one server's connection record; replaced, never updated.
class ConnectionTreeItemData : public TreeItemData {
public:
    ConnectionTreeItemData() : TreeItemData(kConnection) {}
    explicit ConnectionTreeItemData(const ConnectionEvent& connection);

    wxString serverSerial;
    wxString serverName;
    wxString hostname;
    wxString host;
    wxString interfaceName;
    int32_t port = 0;
    uint8_t serverMajor = 0;
    uint8_t serverMinor = 0;
    uint8_t serverRevision = 0;
    bool error = false;
    bool secure = false;
    bool remoteAdmin = false;
    uint16_t connectionId = 0;
    int32_t state = 0;
    int64_t connectedTime = 0;
    std::array<uint8_t, 16> uuid{};
    std::array<uint8_t, 16> transportId{};
    bool zelvioAvailable = false;
    bool zelvioEnabled = false;
    std::array<uint8_t, 16> zelvioId{};
    std::array<uint8_t, 4> zelvioPin{};
    int8_t zelvioAuthorized = 0;
};

// One device, hub or hub placeholder: the device's fields, three texts only
// the window keeps, and the whole latest device record.
class DeviceTreeItemData : public TreeItemData {
public:
    DeviceTreeItemData() : TreeItemData(kDevice) {}
    DeviceTreeItemData(const DeviceTreeItemData& other);
    DeviceTreeItemData& operator=(const DeviceTreeItemData&) = delete;

    // Every field but itemType, the window-only texts included.
    void copyDeviceFields(const DeviceTreeItemData& other);
    // Takes a newer record of the device; the local device paths go when the
    // device stops being in use, the video path and extra text stay.
    void updateFromDeviceEvent(const DeviceEvent& device);

    bool isInUse() const { return (state & DeviceEvent::kInUse) != 0; }
    bool isHub() const { return firstInterfaceClass == kHubClass; }
    bool isHubPlaceholder() const { return isHub() && idVendor == 0 && idProduct == 0; }

    static constexpr uint8_t kHubClass = 9;

    wxString vendor;
    wxString product;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint8_t state = 0;
    std::array<uint8_t, 16> connectionUUID{};
    std::array<uint8_t, 16> boundConnectionUUID{};
    std::array<uint8_t, 4> boundConnectionIp{};
    std::array<uint8_t, 16> boundConnectionIp6{};
    wxString boundClientHostname;
    wxString serverSerial;
    wxString serverName;
    wxString serverInterfaceName;
    wxString deviceSerial;
    wxString nickname;
    wxString clientId;
    uint8_t numConfigurations = 0;
    uint8_t numInterfacesInFirstConfiguration = 0;
    uint8_t firstInterfaceClass = 0;
    uint8_t firstInterfaceSubClass = 0;
    uint8_t firstInterfaceProtocol = 0;
    bool hideClientInfo = false;
    bool badSerial = false;
    wxString osDeviceNames;    // local paths while in use, joined by ","
    wxString videoDevicePath;  // the local video device
    wxString extraText;        // status text after the label
    uint8_t parentHubPort = 0;
    uint32_t parentHubAddress = 0;
    std::array<uint8_t, 16> parentHubContainerID{};
    uint8_t parentHubContainerIDPrefix = 0;
    std::array<uint8_t, 16> containerID{};
    uint8_t containerIDPrefix = 0;
    uint8_t numPorts = 0;
    DeviceEvent deviceEvent;
};
