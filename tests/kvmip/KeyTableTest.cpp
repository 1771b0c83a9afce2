// Keys of the toolkit's key events as HID keyboard usages: every row of the
// two tables, what is left out on purpose, and what is logged.

#include <gtest/gtest.h>

#include <wx/defs.h>

#include "BusHarness.h"
#include "HIDHelper.h"

namespace {

// A usage of 0 means that no HID key is sent. With a null record the key is passed over silently;
// with a text it must be reported as unhandled.
struct KeyCase {
    uint32_t unicode;
    int keyCode;
    uint8_t usage;
    const char* logged;  // the record expected, or null for none
};

std::string describe(const KeyCase& c) {
    return "unicode " + std::to_string(c.unicode) + ", key code " + std::to_string(c.keyCode);
}

// Runs each row through the translation and checks both the usage and the log. A row without a
// record demands an empty log, so a stray message fails even when the usage is right.
void check(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        // A new capture for each row keeps the records of one key from satisfying or failing the
        // next.
        testbus::LogCapture log;
        EXPECT_EQ(HIDHelper::translateKeyCodeToHIDKey(c.unicode, c.keyCode), c.usage) << describe(c);
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << describe(c);
        else
            EXPECT_TRUE(log.lines.empty()) << describe(c) << ": " << (log.lines.empty() ? "" : log.lines[0]);
    }
}

// With a character present the key code is not consulted, not even as a fallback: 0xE9 with key
// code 'E' gives 0. Likewise 13 with the keypad's Enter gives 0x28, not the 0x58 that the same key
// code gives without a character.
TEST(KeyTable, CharactersOfAUSKeyboard) {
    std::vector<KeyCase> cases;
    for (uint32_t c = 'A'; c <= 'Z'; ++c) cases.push_back({c, 0, static_cast<uint8_t>(0x04 + c - 'A'), nullptr});
    // HID places 0 after 9, at 0x27, while in ASCII it comes before 1. The loop therefore runs
    // from 0x1E to 0x26 and 0 has its own row.
    for (uint32_t c = '1'; c <= '9'; ++c) cases.push_back({c, 0, static_cast<uint8_t>(0x1E + c - '1'), nullptr});
    const std::vector<KeyCase> others = {
        {'0', 0, 0x27, nullptr},  {13, 0, 0x28, nullptr},   {27, 0, 0x29, nullptr},   {8, 0, 0x2A, nullptr},
        {9, 0, 0x2B, nullptr},    {' ', 0, 0x2C, nullptr},  {'-', 0, 0x2D, nullptr},  {'=', 0, 0x2E, nullptr},
        {'[', 0, 0x2F, nullptr},  {']', 0, 0x30, nullptr},  {'\\', 0, 0x31, nullptr}, {';', 0, 0x33, nullptr},
        {'\'', 0, 0x34, nullptr}, {'`', 0, 0x35, nullptr},  {',', 0, 0x36, nullptr},  {'.', 0, 0x37, nullptr},
        {'/', 0, 0x38, nullptr},  {127, 0, 0x4C, nullptr},
        // The character decides whatever the key code says.
        {13, WXK_NUMPAD_ENTER, 0x28, nullptr},
        // Letters come as capitals; small letters and shifted characters are not in the table.
        {'a', 0, 0, "unhandled unicodekey = 97"},
        {'!', 0, 0, "unhandled unicodekey = 33"},
        {0xE9, 'E', 0, "unhandled unicodekey = 233"},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    check(cases);
}

// A unicode value of 0 hands the decision to the key code. Shift, Alt and Control give 0 without a
// record, because a keyboard report carries them as modifier bits and not as usages. Keypad
// navigation keys share the usages of the digits on the same keys: WXK_NUMPAD_HOME and the
// keypad's 7 are both 0x5F. Letters are not accepted here, so 'A' as a bare key code is logged.
TEST(KeyTable, KeysWithoutACharacter) {
    std::vector<KeyCase> cases = {
        {0, 0, 0, nullptr},
        {0, WXK_DELETE, 0x4C, nullptr},       {0, WXK_CLEAR, 0x9C, nullptr},
        {0, WXK_SHIFT, 0, nullptr},           {0, WXK_ALT, 0, nullptr},
        {0, WXK_CONTROL, 0, nullptr},         {0, WXK_MENU, 0x76, nullptr},
        {0, WXK_PAUSE, 0x48, nullptr},        {0, WXK_CAPITAL, 0x39, nullptr},
        {0, WXK_END, 0x4D, nullptr},          {0, WXK_HOME, 0x4A, nullptr},
        {0, WXK_LEFT, 0x50, nullptr},         {0, WXK_UP, 0x52, nullptr},
        {0, WXK_RIGHT, 0x4F, nullptr},        {0, WXK_DOWN, 0x51, nullptr},
        {0, WXK_SELECT, 0x77, nullptr},       {0, WXK_PRINT, 0x46, nullptr},
        {0, WXK_EXECUTE, 0x74, nullptr},      {0, WXK_INSERT, 0x49, nullptr},
        {0, WXK_HELP, 0x75, nullptr},         {0, WXK_NUMPAD0, 0x62, nullptr},
        {0, WXK_MULTIPLY, 0x55, nullptr},     {0, WXK_ADD, 0x57, nullptr},
        {0, WXK_SUBTRACT, 0x56, nullptr},     {0, WXK_DECIMAL, 0x63, nullptr},
        {0, WXK_DIVIDE, 0x54, nullptr},       {0, WXK_NUMLOCK, 0x53, nullptr},
        {0, WXK_SCROLL, 0x47, nullptr},       {0, WXK_PAGEUP, 0x4B, nullptr},
        {0, WXK_PAGEDOWN, 0x4E, nullptr},     {0, WXK_NUMPAD_SPACE, 0xCD, nullptr},
        {0, WXK_NUMPAD_TAB, 0xBA, nullptr},   {0, WXK_NUMPAD_ENTER, 0x58, nullptr},
        {0, WXK_NUMPAD_HOME, 0x5F, nullptr},  {0, WXK_NUMPAD_LEFT, 0x5C, nullptr},
        {0, WXK_NUMPAD_UP, 0x60, nullptr},    {0, WXK_NUMPAD_RIGHT, 0x5E, nullptr},
        {0, WXK_NUMPAD_DOWN, 0x5A, nullptr},  {0, WXK_NUMPAD_PAGEUP, 0x61, nullptr},
        {0, WXK_NUMPAD_PAGEDOWN, 0x5B, nullptr}, {0, WXK_NUMPAD_END, 0x59, nullptr},
        {0, WXK_NUMPAD_INSERT, 0x62, nullptr},   {0, WXK_NUMPAD_DELETE, 0x63, nullptr},
        {0, WXK_NUMPAD_EQUAL, 0x67, nullptr},    {0, WXK_NUMPAD_MULTIPLY, 0x55, nullptr},
        {0, WXK_NUMPAD_ADD, 0x57, nullptr},      {0, WXK_NUMPAD_SUBTRACT, 0x56, nullptr},
        {0, WXK_NUMPAD_DECIMAL, 0x63, nullptr},  {0, WXK_NUMPAD_DIVIDE, 0x54, nullptr},
        // Left out on purpose, and logged.
        {0, WXK_SNAPSHOT, 0, "unhandled keycode = 321"},
        {0, WXK_SEPARATOR, 0, "unhandled keycode = 336"},
        {0, WXK_NUMPAD_F1, 0, "unhandled keycode = 371"},
        {0, WXK_NUMPAD_F4, 0, "unhandled keycode = 374"},
        {0, WXK_NUMPAD_BEGIN, 0, "unhandled keycode = 383"},
        {0, WXK_NUMPAD_SEPARATOR, 0, "unhandled keycode = 389"},
        {0, WXK_WINDOWS_LEFT, 0, "unhandled keycode = 393"},
        {0, 'A', 0, "unhandled keycode = 65"},
    };
    // Keypad digits run from 0x59 for 1 to 0x61 for 9; 0 follows at 0x62 and so stands in the rows
    // above.
    for (int n = 0; n < 9; ++n) cases.push_back({0, WXK_NUMPAD1 + n, static_cast<uint8_t>(0x59 + n), nullptr});
    for (int n = 0; n < 12; ++n) cases.push_back({0, WXK_F1 + n, static_cast<uint8_t>(0x3A + n), nullptr});
    // The function keys need two loops because their usages are not continuous: F12 is 0x45, but
    // F13 starts at 0x68, with Print, Scroll Lock, Pause and others between them.
    for (int n = 0; n < 12; ++n) cases.push_back({0, WXK_F13 + n, static_cast<uint8_t>(0x68 + n), nullptr});
    check(cases);
}

// The log carries key codes as decimal numbers, so the records expected above also depend on these
// values. A toolkit with other numbers would fail here first by name, not as a puzzling text
// mismatch.
TEST(KeyTable, ToolkitKeyCodesAreTheNumbersTheTableWasWrittenFor) {
    // The table is keyed by the toolkit's names; the adapters' documentation
    // by these numbers.
    EXPECT_EQ(WXK_CLEAR, 305);
    EXPECT_EQ(WXK_NUMPAD0, 324);
    EXPECT_EQ(WXK_F1, 340);
    // These two are the ends of the keypad block; the logged codes 371, 374, 383 and 389 lie
    // between them.
    EXPECT_EQ(WXK_NUMPAD_SPACE, 368);
    EXPECT_EQ(WXK_NUMPAD_DIVIDE, 392);
}

}  // namespace
