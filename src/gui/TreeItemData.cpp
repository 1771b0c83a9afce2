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

DeviceTreeItemData::DeviceTreeItemData(const DeviceTreeItemData& other) : TreeItemData(kDevice) {
    copyDeviceFields(other);
}

void DeviceTreeItemData::copyDeviceFields(const DeviceTreeItemData& o) {
    vendor = o.vendor;
    product = o.product;
    idVendor = o.idVendor;
    idProduct = o.idProduct;
    address = o.address;
    connectionId = o.connectionId;
    state = o.state;
    connectionUUID = o.connectionUUID;
    boundConnectionUUID = o.boundConnectionUUID;
    boundConnectionIp = o.boundConnectionIp;
    boundConnectionIp6 = o.boundConnectionIp6;
    boundClientHostname = o.boundClientHostname;
    serverSerial = o.serverSerial;
    serverName = o.serverName;
    serverInterfaceName = o.serverInterfaceName;
    deviceSerial = o.deviceSerial;
    nickname = o.nickname;
    clientId = o.clientId;
    numConfigurations = o.numConfigurations;
    numInterfacesInFirstConfiguration = o.numInterfacesInFirstConfiguration;
    firstInterfaceClass = o.firstInterfaceClass;
    firstInterfaceSubClass = o.firstInterfaceSubClass;
    firstInterfaceProtocol = o.firstInterfaceProtocol;
    hideClientInfo = o.hideClientInfo;
    badSerial = o.badSerial;
    osDeviceNames = o.osDeviceNames;
    videoDevicePath = o.videoDevicePath;
    extraText = o.extraText;
    parentHubPort = o.parentHubPort;
    parentHubAddress = o.parentHubAddress;
    parentHubContainerID = o.parentHubContainerID;
    parentHubContainerIDPrefix = o.parentHubContainerIDPrefix;
    containerID = o.containerID;
    containerIDPrefix = o.containerIDPrefix;
    numPorts = o.numPorts;
    deviceEvent = o.deviceEvent;
}

void DeviceTreeItemData::updateFromDeviceEvent(const DeviceEvent& d) {
    vendor = d.vendor;
    product = d.product;
    idVendor = d.idVendor;
    idProduct = d.idProduct;
    address = d.address;
    connectionId = d.connectionId;
    serverSerial = d.serverSerial;
    serverName = d.serverName;
    serverInterfaceName = d.serverInterfaceName;
    deviceSerial = d.deviceSerial;

    if (isInUse() && (d.state & DeviceEvent::kInUse) == 0) osDeviceNames.clear();

    state = d.state;
    boundConnectionIp = d.boundConnectionIp;
    boundClientHostname = d.boundClientHostname;
    nickname = d.nickname;
    clientId = d.clientId;
    numConfigurations = d.numConfigurations;
    numInterfacesInFirstConfiguration = d.numInterfacesInFirstConfiguration;
    firstInterfaceClass = d.firstInterfaceClass;
    firstInterfaceSubClass = d.firstInterfaceSubClass;
    firstInterfaceProtocol = d.firstInterfaceProtocol;
    hideClientInfo = d.hideClientInfo;
    badSerial = d.badSerial;
    boundConnectionIp6 = d.boundConnectionIp6;
    connectionUUID = d.connectionUUID;
    boundConnectionUUID = d.boundConnectionUUID;
    parentHubPort = d.parentHubPort;
    parentHubAddress = d.parentHubAddress;
    parentHubContainerID = d.parentHubContainerID;
    parentHubContainerIDPrefix = d.parentHubContainerIDPrefix;
    containerID = d.containerID;
    containerIDPrefix = d.containerIDPrefix;
    numPorts = d.numPorts;

    deviceEvent = d;
}
