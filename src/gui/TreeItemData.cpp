#include "TreeItemData.h"

ConnectionTreeItemData::ConnectionTreeItemData(const ConnectionEvent& c)
    : TreeItemData(kConnection),
      serverSerial(c.serverSerial),
      serverName(c.serverName),
      hostname(c.hostname),
      host(c.host),
      interfaceName(c.interfaceName),
      port(static_cast<int32_t>(c.port)),
      serverMajor(c.serverMajor),
      serverMinor(c.serverMinor),
      serverRevision(c.serverRevision),
      error(c.error),
      secure(c.secure),
      remoteAdmin(c.remoteAdmin),
      connectionId(c.connectionId),
      state(c.state),
      connectedTime(c.connectedTime),
      uuid(c.uuid),
      transportId(c.transportId),
      zelvioAvailable(c.zelvioAvailable),
      zelvioEnabled(c.zelvioEnabled),
      zelvioId(c.zelvioId),
      zelvioPin(c.zelvioPin),
      zelvioAuthorized(static_cast<int8_t>(c.zelvioAuthorized)) {}

namespace {

// The device's own fields, the same in a device record and in a tree record;
// the window-only texts and the whole record are the callers' business.
template <class Source>
void assignDeviceFields(DeviceTreeItemData& t, const Source& s) {
    t.vendor = s.vendor;
    t.product = s.product;
    t.idVendor = s.idVendor;
    t.idProduct = s.idProduct;
    t.address = s.address;
    t.connectionId = s.connectionId;
    t.state = s.state;
    t.connectionUUID = s.connectionUUID;
    t.boundConnectionUUID = s.boundConnectionUUID;
    t.boundConnectionIp = s.boundConnectionIp;
    t.boundConnectionIp6 = s.boundConnectionIp6;
    t.boundClientHostname = s.boundClientHostname;
    t.serverSerial = s.serverSerial;
    t.serverName = s.serverName;
    t.serverInterfaceName = s.serverInterfaceName;
    t.deviceSerial = s.deviceSerial;
    t.nickname = s.nickname;
    t.clientId = s.clientId;
    t.numConfigurations = s.numConfigurations;
    t.numInterfacesInFirstConfiguration = s.numInterfacesInFirstConfiguration;
    t.firstInterfaceClass = s.firstInterfaceClass;
    t.firstInterfaceSubClass = s.firstInterfaceSubClass;
    t.firstInterfaceProtocol = s.firstInterfaceProtocol;
    t.hideClientInfo = s.hideClientInfo;
    t.badSerial = s.badSerial;
    t.parentHubPort = s.parentHubPort;
    t.parentHubAddress = s.parentHubAddress;
    t.parentHubContainerID = s.parentHubContainerID;
    t.parentHubContainerIDPrefix = s.parentHubContainerIDPrefix;
    t.containerID = s.containerID;
    t.containerIDPrefix = s.containerIDPrefix;
    t.numPorts = s.numPorts;
}

}  // namespace

DeviceTreeItemData::DeviceTreeItemData(const DeviceTreeItemData& other) : TreeItemData(kDevice) {
    copyDeviceFields(other);
}

void DeviceTreeItemData::copyDeviceFields(const DeviceTreeItemData& other) {
    assignDeviceFields(*this, other);
    osDeviceNames = other.osDeviceNames;
    videoDevicePath = other.videoDevicePath;
    extraText = other.extraText;
    deviceEvent = other.deviceEvent;
}

void DeviceTreeItemData::updateFromDeviceEvent(const DeviceEvent& device) {
    const bool wasInUse = isInUse();
    assignDeviceFields(*this, device);
    // The local paths belong to the device's use by this client.
    if (wasInUse && !isInUse()) osDeviceNames.clear();
    deviceEvent = device;
}
