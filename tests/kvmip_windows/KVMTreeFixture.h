#pragma once
// The main window's tree with the maker's KVM devices in it: their records
// shown in the tree and known to the client core's lists, which the KVM
// controller reads.

#include "KVMDeviceIds.h"
#include "TreeFixture.h"

class KVMTreeTest : public TreeTest {
protected:
    // A free device of the maker, serial "SER<address>".
    static DeviceEvent kvmDevice(uint16_t connection, uint32_t address, uint16_t product, const wxString& name,
                                 const wxString& nickname = "", uint32_t hub = 0, uint8_t port = 0) {
        DeviceEvent d = device(connection, address, name, 0, hub, port);
        d.idVendor = ADAPTER_VENDOR_ID;
        d.idProduct = product;
        d.nickname = nickname;
        d.deviceSerial = wxString::Format("SER%u", unsigned(address));
        return d;
    }
    // Reported by the server: in the client core's lists and in the tree.
    void show(const DeviceEvent& d) {
        application->editableServers().change([&](ServerDirectory::Table& table) {
            ServerConnectionState& server = table[d.connectionId];
            server.connection.connectionId = d.connectionId;
            server.devices.remove_if([&](const DeviceEvent& x) { return x.address == d.address; });
            server.devices.push_back(d);
        });
        post(d);
    }
};
