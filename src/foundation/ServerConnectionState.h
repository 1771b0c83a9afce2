#pragma once
// The application's picture of one server connection: its latest connection
// record, the devices the server reports now, and the local device paths that
// the devices this client uses turned into. Kept per connection id in the
// ServerDirectory.

#include <wx/string.h>

#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

#include "ConnectionEvent.h"
#include "DeviceEvent.h"

struct ServerConnectionState {
    ConnectionEvent connection;
    // One record per address the server reports; new ones go to the front.
    std::list<DeviceEvent> devices;
    // Address -> local device paths, joined by ",".
    std::unordered_map<uint32_t, wxString> osDeviceNames;

    // The record of a device of this connection; null when it is not reported.
    DeviceEvent* findDevice(uint32_t address) {
        return const_cast<DeviceEvent*>(std::as_const(*this).findDevice(address));
    }
    const DeviceEvent* findDevice(uint32_t address) const {
        for (const DeviceEvent& d : devices)
            if (d.address == address && d.connectionId == connection.connectionId) return &d;
        return nullptr;
    }

    // A connection is alive from its creation until it closes.
    static bool isAlive(ConnectionState state) { return ::isAlive(state); }
};
