#pragma once
// USB identities of the KVM hardware. The vendor id and the emulated
// device's manufacturer text are build settings (ORV_ADAPTER_VENDOR_ID,
// ORV_EMULATOR_MANUFACTURER in CMake).

#include <cstdint>

#ifndef ORV_ADAPTER_VENDOR_ID
#define ORV_ADAPTER_VENDOR_ID 0x3A6E
#endif
#ifndef ORV_EMULATOR_MANUFACTURER
#define ORV_EMULATOR_MANUFACTURER "Orvane"
#endif

inline constexpr uint16_t ADAPTER_VENDOR_ID = ORV_ADAPTER_VENDOR_ID;
inline constexpr const char* EMULATOR_MANUFACTURER = ORV_EMULATOR_MANUFACTURER;

namespace kvmProduct {
inline constexpr uint16_t EmulatorAdapter = 0x0001;   // keyboard/mouse emulator (serial)
inline constexpr uint16_t EmulatedDevice = 0x0002;    // what the emulator presents to the target
inline constexpr uint16_t VideoCapture = 0x0003;
inline constexpr uint16_t Hub = 0x0004;
inline constexpr uint16_t HubAlternate = 0x0005;
inline constexpr uint16_t ATXAdapter = 0x0007;
}  // namespace kvmProduct

// The maker's own hubs, whose ports the hub manager controls.
inline constexpr bool isOrvHub(uint16_t idVendor, uint16_t idProduct) {
    return idVendor == ADAPTER_VENDOR_ID && (idProduct == kvmProduct::Hub || idProduct == kvmProduct::HubAlternate);
}
