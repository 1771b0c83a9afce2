#pragma once
// The decisions of a KVM viewer that need no window, no bus and no thread:
// how the video panel's mouse and keys become the emulator adapter's
// reports, what the adapter's state byte allows, the window's title, and
// what the Options menu offers. The viewer, its target link and its panel
// are thin over them; they are tested as tables.

#include <wx/string.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "EventPayloads.h"

namespace kvm {

// --- The emulator adapter's state byte -----------------------------------------

// The emulated keyboard and mouse are attached to the target.
bool emulatedDevicePresent(uint8_t state);
// The target has configured the emulated device and is not suspended.
bool targetReady(uint8_t state);
// The adapter is alive with its host link up, and the emulated device still
// has to be attached.
bool needsEmulatedDevice(uint8_t state);

// --- Mouse requests -------------------------------------------------------------

// The absolute coordinate (0..32767) of `position` on an area side of `side`
// pixels (side > 0), as the target's absolute pointer reads it.
int absoluteCoordinate(int position, int side);
// The relative mode's scale of one side: 1 while the area side is at least
// half the display side, one more for every further half it is smaller.
// Sides > 0.
int relativeFactor(int displaySide, int areaSide);
// A movement from `previous` to `position` scaled by `factor`, within a
// relative report's -127..127.
int relativeDelta(int factor, int position, int previous);
// A wheel value within a report's -127..127.
int clampWheel(int wheel);

// --- The video panel's input -------------------------------------------------------

// The wheel value of a toolkit wheel rotation (120 a notch): rotation / 5,
// rounded up.
int wheelValue(int rotation);

// Modifier bits of a keyboard report: bit 0 Ctrl, bit 1 Shift, bit 2 Alt,
// bit 3 Windows.
uint8_t modifierBits(bool ctrl, bool shift, bool alt, bool windows);

// A keyboard report: the modifiers and the first six pressed keys (HID
// usages) in ascending order, zero-filled. `tooMany` when keys were left out.
struct KeyboardReport {
    uint8_t modifiers = 0;
    std::array<uint8_t, 6> usages{};
    bool tooMany = false;
};
KeyboardReport keyboardReport(uint8_t modifiers, const std::set<uint8_t>& pressed);

// Whether the keys held give the input back: relative mouse mode, Ctrl and
// Alt down (Shift may be too), the Windows key down as well when
// `needsWindows`, and no other key pressed.
bool isReleaseCombination(uint32_t mouseMode, uint8_t modifiers, bool needsWindows, bool keysPressed);

// --- The title ----------------------------------------------------------------------

struct TitleTexts {
    wxString lostContact;     // "EMULATOR_LOST_CONTACT_STR"
    wxString sleeping;        // "SLEEPING_MOVE_MOUSE_STR"
    wxString relativeRelease; // "RELATIVE_MOUSE_RELEASE_STR", a format with one %s
};
// What the title says of the emulator's state: empty while everything is
// fine or nothing was reported yet.
wxString emulatorStatusText(uint8_t state, const TitleTexts& texts);
// The viewer's title: nickname, the relative mode's release hint while the
// panel holds the input, then the status text.
wxString viewerTitle(const wxString& nickname, uint32_t mouseMode, bool inputGrabbed, bool releaseNeedsWindows,
                     uint8_t state, const TitleTexts& texts);

// --- The Options menu ---------------------------------------------------------------

// Command ids of the viewer's Options menu and tool bar.
namespace viewerCommand {
constexpr int Settings = 10100;
constexpr int Screenshot = 10102;
constexpr int MouseModeMenu = 10104;
constexpr int AbsoluteMouse = 10105;
constexpr int RelativeMouse = 10106;
constexpr int AudioMenu = 10107;
constexpr int AudioOff = 10108;
constexpr int AudioWhenActive = 10109;
constexpr int AudioAlways = 10110;
constexpr int Rename = 10111;
constexpr int CtrlAltDel = 10112;
constexpr int Jiggle = 10113;
constexpr int Options = 10114;
constexpr int ATXMenu = 10115;
constexpr int PressReset = 10116;
constexpr int PressPowerShort = 10117;
constexpr int PressPowerLong = 10118;
constexpr int Statistics = 10119;
constexpr int AspectRatio = 10120;
constexpr int AlwaysOnTop = 10121;
}  // namespace viewerCommand

struct MenuTexts {
    wxString resolution, lockAspectRatio, alwaysOnTop, rename, screenshot, statistics;
    wxString ctrlAltDel, jiggle, mouseMode, absolute, relative;
    wxString audio, audioOff, audioWhenActive, audioAlways;
};

// What the menu shows of the viewer's state.
struct MenuState {
    bool aspectLocked = false;
    bool alwaysOnTop = false;
    bool emulatorPresent = false;
    bool jiggleEnabled = false;
    uint32_t mouseMode = 0;
    bool mouseAlwaysRelative = false;
    int audioMode = 0;
    bool atxPresent = false;
};

struct MenuEntry {
    enum Kind { Normal, Check, Submenu };
    int id = 0;
    wxString label;
    Kind kind = Normal;
    bool checked = false;
    bool enabled = true;
    std::vector<MenuEntry> items;  // of a submenu
};

std::vector<MenuEntry> optionsMenu(const MenuState& state, const MenuTexts& texts);

// --- Records -------------------------------------------------------------------------

// An adapter record stands for a device when both its connection id and its
// address are set.
inline bool isPresent(const OsDeviceBoundEventPayload& record) {
    return record.connectionId != 0 && record.address != 0;
}

// Whether an ATX adapter hangs behind the same hub as the video-capture
// device: the same hub container id (and prefix) when the video device's is
// set, else the same hub address.
bool behindSameHub(const OsDeviceBoundEventPayload& video, const OsDeviceBoundEventPayload& adapter);

}  // namespace kvm
