#pragma once
// USB identities of this system's own hardware: the KVM adapters, the
// video-capture adapter and the maker's hubs. The window (which labels the
// maker's hubs and refuses KVM devices in the daemon's front end) and the KVM
// code read them here. The vendor id and the emulated device's manufacturer
// text are build settings (ORV_ADAPTER_VENDOR_ID and ORV_EMULATOR_MANUFACTURER
// in src/foundation/CMakeLists.txt), so one value serves everywhere.

#include <cstdint>

#if !defined(ORV_ADAPTER_VENDOR_ID) || !defined(ORV_EMULATOR_MANUFACTURER)
#error "ORV_ADAPTER_VENDOR_ID and ORV_EMULATOR_MANUFACTURER come from the build (orv_foundation)"
#endif

inline constexpr uint16_t ADAPTER_VENDOR_ID = ORV_ADAPTER_VENDOR_ID;
inline constexpr const char* EMULATOR_MANUFACTURER = ORV_EMULATOR_MANUFACTURER;

namespace kvmProduct {
inline constexpr uint16_t EmulatorAdapter = 0x0001;   // keyboard/mouse emulator (serial)
inline constexpr uint16_t EmulatedDevice = 0x0002;    // what the emulator presents to the target
inline constexpr uint16_t VideoCapture = 0x0003;      // video and sound interfaces
inline constexpr uint16_t Hub = 0x0004;
inline constexpr uint16_t HubAlternate = 0x0005;
inline constexpr uint16_t ATXAdapter = 0x0007;
}  // namespace kvmProduct

// The maker's own hubs, whose ports the hub manager controls.
inline constexpr bool isOrvHub(uint16_t idVendor, uint16_t idProduct) {
    return idVendor == ADAPTER_VENDOR_ID && (idProduct == kvmProduct::Hub || idProduct == kvmProduct::HubAlternate);
}

// A device of the KVM feature: the emulator, video-capture or ATX adapter.
inline constexpr bool isKVMDevice(uint16_t idVendor, uint16_t idProduct) {
    return idVendor == ADAPTER_VENDOR_ID &&
           (idProduct == kvmProduct::EmulatorAdapter || idProduct == kvmProduct::VideoCapture ||
            idProduct == kvmProduct::ATXAdapter);
}
