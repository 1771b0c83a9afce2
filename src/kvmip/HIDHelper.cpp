#include "HIDHelper.h"

#include <wx/defs.h>
#include <wx/log.h>

namespace {

// A run of consecutive keys with consecutive usages; `usage` is the first
// key's. A usage of 0 marks keys that are known and deliberately not sent.
struct KeySpan {
    int first;
    int last;
    uint8_t usage;
};

// The unshifted characters of a US keyboard.
constexpr KeySpan kUnicodeKeys[] = {
    {'A', 'Z', 0x04}, {'1', '9', 0x1E}, {'0', '0', 0x27}, {13, 13, 0x28},   {27, 27, 0x29},   {8, 8, 0x2A},
    {9, 9, 0x2B},     {' ', ' ', 0x2C}, {'-', '-', 0x2D}, {'=', '=', 0x2E}, {'[', '[', 0x2F}, {']', ']', 0x30},
    {'\\', '\\', 0x31}, {';', ';', 0x33}, {'\'', '\'', 0x34}, {'`', '`', 0x35}, {',', ',', 0x36}, {'.', '.', 0x37},
    {'/', '/', 0x38}, {127, 127, 0x4C},
};

// Keys without a character.
constexpr KeySpan kKeyCodes[] = {
    {WXK_DELETE, WXK_DELETE, 0x4C},
    {WXK_CLEAR, WXK_CLEAR, 0x9C},
    {WXK_SHIFT, WXK_CONTROL, 0},  // Shift, Alt, Control: modifier bits, not usages
    {WXK_MENU, WXK_MENU, 0x76},
    {WXK_PAUSE, WXK_PAUSE, 0x48},
    {WXK_CAPITAL, WXK_CAPITAL, 0x39},
    {WXK_END, WXK_END, 0x4D},
    {WXK_HOME, WXK_HOME, 0x4A},
    {WXK_LEFT, WXK_LEFT, 0x50},
    {WXK_UP, WXK_UP, 0x52},
    {WXK_RIGHT, WXK_RIGHT, 0x4F},
    {WXK_DOWN, WXK_DOWN, 0x51},
    {WXK_SELECT, WXK_SELECT, 0x77},
    {WXK_PRINT, WXK_PRINT, 0x46},
    {WXK_EXECUTE, WXK_EXECUTE, 0x74},
    {WXK_INSERT, WXK_INSERT, 0x49},
    {WXK_HELP, WXK_HELP, 0x75},
    {WXK_NUMPAD0, WXK_NUMPAD0, 0x62},
    {WXK_NUMPAD1, WXK_NUMPAD9, 0x59},
    {WXK_MULTIPLY, WXK_MULTIPLY, 0x55},
    {WXK_ADD, WXK_ADD, 0x57},
    {WXK_SUBTRACT, WXK_SUBTRACT, 0x56},
    {WXK_DECIMAL, WXK_DECIMAL, 0x63},
    {WXK_DIVIDE, WXK_DIVIDE, 0x54},
    {WXK_F1, WXK_F12, 0x3A},
    {WXK_F13, WXK_F24, 0x68},
    {WXK_NUMLOCK, WXK_NUMLOCK, 0x53},
    {WXK_SCROLL, WXK_SCROLL, 0x47},
    {WXK_PAGEUP, WXK_PAGEUP, 0x4B},
    {WXK_PAGEDOWN, WXK_PAGEDOWN, 0x4E},
    {WXK_NUMPAD_SPACE, WXK_NUMPAD_SPACE, 0xCD},
    {WXK_NUMPAD_TAB, WXK_NUMPAD_TAB, 0xBA},
    {WXK_NUMPAD_ENTER, WXK_NUMPAD_ENTER, 0x58},
    {WXK_NUMPAD_HOME, WXK_NUMPAD_HOME, 0x5F},
    {WXK_NUMPAD_LEFT, WXK_NUMPAD_LEFT, 0x5C},
    {WXK_NUMPAD_UP, WXK_NUMPAD_UP, 0x60},
    {WXK_NUMPAD_RIGHT, WXK_NUMPAD_RIGHT, 0x5E},
    {WXK_NUMPAD_DOWN, WXK_NUMPAD_DOWN, 0x5A},
    {WXK_NUMPAD_PAGEUP, WXK_NUMPAD_PAGEUP, 0x61},
    {WXK_NUMPAD_PAGEDOWN, WXK_NUMPAD_PAGEDOWN, 0x5B},
    {WXK_NUMPAD_END, WXK_NUMPAD_END, 0x59},
    {WXK_NUMPAD_INSERT, WXK_NUMPAD_INSERT, 0x62},
    {WXK_NUMPAD_DELETE, WXK_NUMPAD_DELETE, 0x63},
    {WXK_NUMPAD_EQUAL, WXK_NUMPAD_EQUAL, 0x67},
    {WXK_NUMPAD_MULTIPLY, WXK_NUMPAD_MULTIPLY, 0x55},
    {WXK_NUMPAD_ADD, WXK_NUMPAD_ADD, 0x57},
    {WXK_NUMPAD_SUBTRACT, WXK_NUMPAD_SUBTRACT, 0x56},
    {WXK_NUMPAD_DECIMAL, WXK_NUMPAD_DECIMAL, 0x63},
    {WXK_NUMPAD_DIVIDE, WXK_NUMPAD_DIVIDE, 0x54},
};

// The span holding `key`, or null.
template <std::size_t N>
const KeySpan* find(const KeySpan (&table)[N], int64_t key) {
    for (const KeySpan& span : table)
        if (key >= span.first && key <= span.last) return &span;
    return nullptr;
}

uint8_t usageIn(const KeySpan& span, int64_t key) {
    return span.usage == 0 ? 0 : static_cast<uint8_t>(span.usage + (key - span.first));
}

}  // namespace

uint8_t HIDHelper::translateKeyCodeToHIDKey(uint32_t unicodeKey, int keyCode) {
    if (unicodeKey != 0) {
        if (const KeySpan* span = find(kUnicodeKeys, unicodeKey)) return usageIn(*span, unicodeKey);
        wxLogMessage("unhandled unicodekey = %d", static_cast<int>(unicodeKey));
        return 0;
    }
    if (keyCode == 0) return 0;
    if (const KeySpan* span = find(kKeyCodes, keyCode)) return usageIn(*span, keyCode);
    wxLogMessage("unhandled keycode = %d", keyCode);
    return 0;
}
