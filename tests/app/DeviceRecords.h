/*
 * Builds filled-in connection and device events, so a test spells out just the fields it cares
 * about. Both builders derive the same UUID from the connection id, and that match marks a device
 * as held by this client. A server with another serial needs it passed to both builders.
 */
#pragma once
// Connection and device records as the app tests report them to the
// application: one server ("Server One", serial SER-1) and devices of one model.

#include <array>
#include <cstdint>

#include "ConnectionEvent.h"
#include "DeviceEvent.h"

namespace devicerecords {

inline constexpr uint16_t kVendor = 0x04b4;
inline constexpr uint16_t kProduct = 0x8613;
inline const wxString kSerial = "SER-1";

enum class Holder { Nobody, Us, Other };

// Only the id's low byte is used, so ids must stay below 256 to differ: 1 and 257 both give 0x01
// followed by fifteen 0xA0.
inline std::array<uint8_t, 16> uuidOf(uint16_t connectionId) {
    std::array<uint8_t, 16> u{};
    u.fill(0xA0);
    u[0] = static_cast<uint8_t>(connectionId);
    return u;
}

inline ConnectionEvent connection(uint16_t id, ConnectionState state, const wxString& host = "10.0.0.5", uint32_t port = 7575,
                           const wxString& serial = kSerial, const wxString& name = "Server One") {
    ConnectionEvent c;
    c.connectionId = id;
    c.state = state;
    c.host = host;
    c.port = port;
    c.serverSerial = serial;
    c.serverName = name;
    c.interfaceName = "eth0";
    c.uuid = uuidOf(id);
    return c;
}

// State and holder are set independently, so the caller must pass a pair that makes sense.
inline DeviceEvent device(uint16_t connectionId, uint32_t address, DeviceState state, Holder holder = Holder::Nobody,
                   const wxString& serverSerial = kSerial) {
    DeviceEvent d;
    d.connectionId = connectionId;
    d.address = address;
    d.state = state;
    d.idVendor = kVendor;
    d.idProduct = kProduct;
    d.product = "Widget";
    d.deviceSerial = wxString::Format("DEV-%u", address);
    d.nickname = wxString::Format("nick-%u", address);
    d.serverSerial = serverSerial;
    d.connectionUUID = uuidOf(connectionId);
    if (holder == Holder::Us) d.boundConnectionUUID = d.connectionUUID;
    // Cannot equal a uuidOf() result, whose last fifteen bytes are 0xA0.
    if (holder == Holder::Other) d.boundConnectionUUID.fill(0x55);
    d.parentHubAddress = 77;
    d.parentHubPort = 3;
    d.parentHubContainerIDPrefix = 9;
    d.parentHubContainerID.fill(0x42);
    return d;
}

}  // namespace devicerecords
