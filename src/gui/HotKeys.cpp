/*
 * Turns the stored hot-key text into entries and back, and edits the entries of one device among
 * those of all devices. A value passes through parseHotKeys into DeviceHotKeys, is changed by set,
 * and leaves through entries and formatHotKeys. The whole list travels along, so that other
 * devices' entries survive a save and their combinations count as taken.
 */
#include "HotKeys.h"

#include <wx/tokenzr.h>

#include <algorithm>
#include <cstdlib>

#include "SettingKeys.h"

namespace hotkeys {

namespace {

// Parsed as 64 bits and then cut to 32, so a value that formatHotKeys wrote with a minus sign
// comes back unchanged: "-1" gives 4294967295 again.
uint32_t leadingNumber(const wxString& text) {
    const wxScopedCharBuffer bytes = text.utf8_str();
    return static_cast<uint32_t>(std::strtoll(bytes.data(), nullptr, 10));
}

}  // namespace

uint32_t parseHotKeyModifiers(const wxString& text) {
    uint32_t bits = 0;
    if (text.Contains("CTRL")) bits |= kCtrl;
    if (text.Contains("SHIFT")) bits |= kShift;
    if (text.Contains("ALT")) bits |= kAlt;
    if (text.Contains("WIN")) bits |= kWin;
    return bits;
}

// The fixed order gives equal bits equal text, which the dialog relies on when it compares
// combinations as strings: 6 is "SHIFT+CTRL".
wxString formatHotKeyModifiers(uint32_t bits) {
    wxString text;
    const std::pair<uint32_t, const char*> names[] = {{kShift, "SHIFT"}, {kCtrl, "CTRL"}, {kAlt, "ALT"}, {kWin, "WIN"}};
    for (const auto& [bit, name] : names)
        if (bits & bit) text += (text.empty() ? "" : "+") + wxString(name);
    return text;
}

std::vector<HotKeyEntry> parseHotKeys(const wxString& value) {
    std::vector<HotKeyEntry> entries;
    if (value.empty()) return entries;
    // The '\0' switches off wxSplit's default escape character, so a backslash in a serial stays
    // as it is.
    const wxArrayString fields = wxSplit(value, ',', '\0');
    for (size_t i = 0; i < fields.size(); i += 5) {
        auto field = [&](size_t n) { return i + n < fields.size() ? fields[i + n] : wxString(); };
        HotKeyEntry entry;
        entry.use = field(0) == "U";
        entry.serverSerial = settings::serialOfHotKeyField(field(1));
        entry.address = leadingNumber(field(2));
        entry.modifiers = leadingNumber(field(3));
        entry.key = leadingNumber(field(4));
        entries.push_back(entry);
    }
    return entries;
}

wxString formatHotKeys(const std::vector<HotKeyEntry>& entries) {
    wxString value;
    for (const HotKeyEntry& e : entries)
        value += wxString::Format("%s%s,%s,%u,%d,%d", value.empty() ? "" : ",", e.use ? "U" : "S",
                                  settings::hotKeySerialField(e.serverSerial), e.address, static_cast<int>(e.modifiers),
                                  static_cast<int>(e.key));
    return value;
}

DeviceHotKeys::DeviceHotKeys(std::vector<HotKeyEntry> entries, const wxString& serverSerial, uint32_t address)
    : all(std::move(entries)), serverSerial(serverSerial), address(address) {}

bool DeviceHotKeys::isOfDevice(const HotKeyEntry& e, bool use) const {
    return e.use == use && e.serverSerial == serverSerial && e.address == address;
}

std::vector<wxString> DeviceHotKeys::freeCombinations() const {
    std::vector<wxString> offered;
    for (uint32_t modifiers : {kCtrl, kAlt})
        for (uint32_t digit = 0; digit <= 9; ++digit) {
            // Modifiers must match exactly: an entry with SHIFT+CTRL+4 (6, '4') leaves CTRL+4 (2,
            // '4') on offer.
            const bool taken = std::any_of(all.begin(), all.end(), [&](const HotKeyEntry& e) {
                return e.modifiers == modifiers && e.key == '0' + digit;
            });
            if (!taken) offered.push_back(wxString::Format("%s+%u", formatHotKeyModifiers(modifiers), digit));
        }
    return offered;
}

wxString DeviceHotKeys::current(bool use) const {
    for (const HotKeyEntry& e : all)
        if (isOfDevice(e, use)) return wxString::Format("%s+%u", formatHotKeyModifiers(e.modifiers), e.key - '0');
    return wxString();
}

// Works on the first entry of that kind, the same one current shows. "SHIFT+CTRL+4" is stored as
// modifiers 6 and key 4 + 48 = 52, the code of '4'.
void DeviceHotKeys::set(bool use, const wxString& combination) {
    auto mine = std::find_if(all.begin(), all.end(), [&](const HotKeyEntry& e) { return isOfDevice(e, use); });
    if (combination.empty()) {
        if (mine != all.end()) all.erase(mine);
        return;
    }
    const uint32_t modifiers = parseHotKeyModifiers(combination);
    const uint32_t key = leadingNumber(combination.AfterLast('+')) + '0';
    if (mine != all.end()) {
        mine->modifiers = modifiers;
        mine->key = key;
    } else {
        all.push_back(HotKeyEntry{use, serverSerial, address, modifiers, key});
    }
}

}  // namespace hotkeys
