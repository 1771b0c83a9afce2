#pragma once
// Keys of the toolkit's key events as USB HID keyboard usages (usage page
// 0x07), for the emulated keyboard of the KVM target.

#include <cstdint>

class HIDHelper {
public:
    HIDHelper() = delete;

    // The usage of one key: its Unicode character decides when there is one
    // (letters arrive as capitals), else its key code (WXK_*). 0 when the key
    // is not sent as a usage: modifier keys (carried as modifier bits by the
    // caller) and keys without one, which are logged. Any thread.
    static uint8_t translateKeyCodeToHIDKey(uint32_t unicodeKey, int keyCode);
};
