/*
 * Copies and refreshes the records of device nodes, leaving alone the wxTreeItemData part that
 * ties a record to its own node.
 */
#include "TreeItemData.h"

DeviceTreeItemData::DeviceTreeItemData(const DeviceTreeItemData& other)
    : TreeItemData(kDevice),
      DeviceEvent(other.deviceEvent()),
      osDeviceNames(other.osDeviceNames),
      videoDevicePath(other.videoDevicePath),
      extraText(other.extraText),
      use(other.use) {}

// Unlike updateFromDeviceEvent, this also takes over the other record's use phase.
void DeviceTreeItemData::copyDeviceFields(const DeviceTreeItemData& other) {
    static_cast<DeviceEvent&>(*this) = other.deviceEvent();
    osDeviceNames = other.osDeviceNames;
    videoDevicePath = other.videoDevicePath;
    extraText = other.extraText;
    use = other.use;
}

void DeviceTreeItemData::updateFromDeviceEvent(const DeviceEvent& device) {
    // Read before the record is overwritten; afterwards isInUse answers for the new one.
    const bool wasInUse = isInUse();
    static_cast<DeviceEvent&>(*this) = device;
    // The local paths belong to the device's use by this client.
    if (wasInUse && !isInUse()) osDeviceNames.clear();
}
