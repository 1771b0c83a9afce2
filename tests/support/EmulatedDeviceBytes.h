#pragma once
// The USB descriptors of the keyboard and mouse the emulator adapter presents
// to the target, written out from the adapter's documentation item by item:
// what the client must answer, byte for byte, when the adapter asks while
// the target enumerates. Shared by the emulator's tests over a
// pseudo-terminal and the real-kernel test over USB.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "KVMDeviceIds.h"

namespace emulated {

using Bytes = std::vector<uint8_t>;

// "12 0A ff" -> bytes
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

// Report descriptor parts.
inline const std::string kKeyboardCollection =
    "05 01 09 06 A1 01 85 01 05 07 19 E0 29 E7 15 00 25 01 95 08 75 01 81 02 95 01 75 08 81 01 "
    "05 08 19 01 29 05 95 05 75 01 91 02 95 01 75 03 91 01 05 07 19 00 2A FF 00 15 00 26 FF 00 "
    "95 06 75 08 81 00 C0 ";
inline const std::string kConsumerCollection =
    "05 0C 09 01 A1 01 85 02 15 00 26 FF 03 19 00 2A FF 03 95 01 75 10 81 00 95 01 75 70 81 01 C0 ";
inline const std::string kMouseStart =
    "05 01 09 02 A1 01 85 03 09 01 A1 00 05 09 19 01 29 05 15 00 25 01 95 05 75 01 81 02 "
    "95 01 75 03 81 01 05 01 09 30 09 31 ";
inline const std::string kMouseRelativeXY = "15 81 25 7F 95 02 75 08 81 06 ";
inline const std::string kMouseAbsoluteXY = "15 00 26 FF 7F 75 10 95 02 81 02 ";
inline const std::string kMouseEnd =
    "09 38 15 81 25 7F 95 01 75 08 81 06 05 0C 0A 38 02 15 81 25 7F 95 01 75 08 81 06 C0 C0 ";
inline const std::string kVendorCollection =
    "06 00 FF 09 01 A1 01 85 04 09 02 15 00 26 FF 00 75 08 95 10 81 02 09 03 15 00 26 FF 00 75 08 95 10 91 02 C0";

// The whole report descriptor: a keyboard alone, or keyboard and mouse.
inline Bytes keyboardReport() { return hex(kKeyboardCollection + kConsumerCollection); }
inline Bytes mouseReport(bool relative) {
    return hex(kKeyboardCollection + kConsumerCollection + kMouseStart + (relative ? kMouseRelativeXY : kMouseAbsoluteXY) +
               kMouseEnd + kVendorCollection);
}

// The configuration descriptor of each shape.
inline Bytes keyboardConfiguration() {
    return hex("09 02 22 00 01 01 00 A0 32 09 04 00 00 01 03 01 01 00 09 21 11 01 00 01 22 62 00 07 05 81 03 10 00 0A");
}
inline Bytes mouseConfiguration(bool relative) {
    return hex(std::string("09 02 29 00 01 01 00 A0 32 09 04 00 00 02 03 00 00 00 09 21 11 01 00 01 22 ") +
               (relative ? "D5" : "D6") + " 00 07 05 01 03 10 00 01 07 05 81 03 10 00 01");
}

// The device descriptor; bcdDevice carries the adapter's firmware version.
inline Bytes device(uint16_t bcdDevice) {
    Bytes d = hex("12 01 00 02 00 00 00 40");
    d.push_back(uint8_t(ADAPTER_VENDOR_ID));
    d.push_back(uint8_t(ADAPTER_VENDOR_ID >> 8));
    for (uint8_t b : hex("02 00")) d.push_back(b);
    d.push_back(uint8_t(bcdDevice));
    d.push_back(uint8_t(bcdDevice >> 8));
    for (uint8_t b : hex("01 02 03 01")) d.push_back(b);
    return d;
}

inline Bytes utf16(const std::string& ascii) {
    Bytes out;
    for (char c : ascii) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// Language, manufacturer, product and serial (sixteen code units) strings.
inline Bytes strings(const std::string& serialUnits) {
    Bytes s = hex("04 03 09 04");
    const std::string manufacturer = EMULATOR_MANUFACTURER;
    s.push_back(static_cast<uint8_t>(2 + 2 * manufacturer.size()));
    s.push_back(0x03);
    for (uint8_t b : utf16(manufacturer)) s.push_back(b);
    for (uint8_t b : hex("30 03")) s.push_back(b);
    for (uint8_t b : utf16("KVM Peripheral Emulator")) s.push_back(b);
    for (uint8_t b : hex("22 03")) s.push_back(b);
    for (uint8_t b : utf16(serialUnits)) s.push_back(b);
    return s;
}

}  // namespace emulated
