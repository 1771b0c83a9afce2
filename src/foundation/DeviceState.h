#pragma once
// Where a remote device stands, as its server's device record says: bit 0
// set means the server has the device, bit 1 that some client uses it. The
// value travels as this one byte in the device record, the client-state
// report and the auto-use switches, so the values never change. A record
// whose state is Gone removes the device.

#include <cstdint>

enum class DeviceState : uint8_t {
    Gone = 0,             // the server no longer reports the device
    Free = 1,             // present, used by no client
    InUseNotPresent = 2,  // reported in use but not present: kept, never acted on
    InUse = 3,            // present and used by a client (this one or another)
};

constexpr uint8_t toValue(DeviceState s) { return static_cast<uint8_t>(s); }
constexpr bool isPresent(DeviceState s) { return (toValue(s) & 1) != 0; }
constexpr bool isInUse(DeviceState s) { return (toValue(s) & 2) != 0; }
constexpr bool isGone(DeviceState s) { return s == DeviceState::Gone; }
// Present and used by nobody: what auto-use and the menus offer.
constexpr bool isFree(DeviceState s) { return isPresent(s) && !isInUse(s); }

// The device state in a server's state-flags byte: its two low bits; the
// server's other flags are not the client's.
constexpr DeviceState deviceStateFromFlags(uint8_t flags) { return static_cast<DeviceState>(flags & 3); }

static_assert(deviceStateFromFlags(0x07) == DeviceState::InUse);
static_assert(isFree(DeviceState::Free) && !isFree(DeviceState::InUse) && !isFree(DeviceState::InUseNotPresent));
