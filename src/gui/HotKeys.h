#pragma once
// The hot-key assignments of devices, stored in settings::HotKeys: entries
// of five fields, "U" or "S" (use or stop using), server serial, device
// address, modifier bits and key code, all joined by ",". The KVM keyboard
// passthrough reads the same value through parseHotKeys.
//
// A server chooses its serial. One holding "," would shift every later
// field of the value, so the serial is written with "%" and "," as "%25"
// and "%2C" (settings::hotKeySerialField) and read back whole.

#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace hotkeys {

// Modifier bits.
inline constexpr uint32_t kAlt = 1;
inline constexpr uint32_t kCtrl = 2;
inline constexpr uint32_t kShift = 4;
inline constexpr uint32_t kWin = 8;

struct HotKeyEntry {
    bool use = false;  // "U"; any other kind text is stop-using
    wxString serverSerial;
    uint32_t address = 0;
    uint32_t modifiers = 0;
    uint32_t key = 0;  // character code: '0' to '9' from the dialog

    bool operator==(const HotKeyEntry&) const = default;
};

// The union of the bits whose names ("CTRL", "SHIFT", "ALT", "WIN") occur in
// the text, case-sensitive, anywhere.
uint32_t parseHotKeyModifiers(const wxString& text);
// "SHIFT", "CTRL", "ALT", "WIN" of the set bits, in that order, joined by "+".
wxString formatHotKeyModifiers(uint32_t bits);

// Never fails: missing fields read as empty, numbers as the decimal number at
// a field's start (0 without one).
std::vector<HotKeyEntry> parseHotKeys(const wxString& value);
wxString formatHotKeys(const std::vector<HotKeyEntry>& entries);

// The assignments of one device as the hot-keys dialog edits them: which
// combinations it offers, which it shows as chosen, and the value after OK.
class DeviceHotKeys {
public:
    DeviceHotKeys(std::vector<HotKeyEntry> entries, const wxString& serverSerial, uint32_t address);

    // "CTRL+0" to "CTRL+9", then "ALT+0" to "ALT+9", without the
    // combinations any device (this one included) already has.
    std::vector<wxString> freeCombinations() const;
    // The device's combination of that kind ("SHIFT+CTRL+4"), empty when none.
    wxString current(bool use) const;
    // `combination` empty: the device's entry of that kind goes; else it is
    // replaced or appended.
    void set(bool use, const wxString& combination);

    const std::vector<HotKeyEntry>& entries() const { return all; }

private:
    bool isOfDevice(const HotKeyEntry& entry, bool use) const;

    std::vector<HotKeyEntry> all;
    wxString serverSerial;
    uint32_t address;
};

}  // namespace hotkeys
