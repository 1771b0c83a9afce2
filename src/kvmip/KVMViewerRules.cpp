/*
 * Turns plain values into the viewer's input reports, title and menu; the results depend on the
 * arguments alone and no state is kept between calls. On the relative path a factor from
 * relativeFactor scales the movement in relativeDelta, while wheelValue converts a rotation whose
 * result clampWheel can limit. The title is built in layers: viewerTitle adds emulatorStatusText,
 * which in turn asks targetReady.
 */
#include "KVMViewerRules.h"

#include <algorithm>
#include <cmath>

#include "DongleFrames.h"

namespace kvm {

bool emulatedDevicePresent(uint8_t state) { return state & KVMAdapterState::DeviceAttached; }

bool targetReady(uint8_t state) {
    // Masking both bits and comparing with one tests "configured set, suspended clear" in a single
    // step; the other bits of the state have no say.
    return (state & (KVMAdapterState::DeviceConfigured | KVMAdapterState::TargetSuspended)) ==
           KVMAdapterState::DeviceConfigured;
}

bool needsEmulatedDevice(uint8_t state) {
    using namespace KVMAdapterState;
    return (state & Alive) && (state & HostInitialised) && !(state & DeviceAttached);
}

int absoluteCoordinate(int position, int side) {
    // The target's pointer was always placed with these roundings: the side
    // in single precision, the product in double, the quotient in single.
    const float quotient = static_cast<float>(position * 32767.0 / static_cast<double>(static_cast<float>(side)));
    // The cast drops the fraction: 960 on a side of 1920 gives 16383.5 and so 16383. There is no
    // clamp, so a position outside the side gives a coordinate outside 0..32767.
    return static_cast<int>(quotient);
}

// Half the ratio, rounded up: a display side of 1920 gives 1 for an area side of 960 (ratio 2) and
// 2 for one of 800 (ratio 2.4, half of it 1.2).
int relativeFactor(int displaySide, int areaSide) {
    const float ratio = static_cast<float>(displaySide) / static_cast<float>(areaSide);
    return static_cast<int>(std::ceil(0.5 * static_cast<double>(ratio)));
}

// What the clamp cuts off is not carried over: factor 2 from 100 to 180 is 160, sent as 127.
int relativeDelta(int factor, int position, int previous) {
    return std::clamp(factor * (position - previous), -127, 127);
}

int clampWheel(int wheel) { return std::clamp(wheel, -127, 127); }

// A notch of 120 gives 24. Rounding goes upward for both signs, so 1 gives 1 but -4 gives 0. The
// result is not limited here: 640 gives 128, one more than clampWheel lets through.
int wheelValue(int rotation) { return static_cast<int>(std::ceil(static_cast<double>(rotation) / 5.0)); }

uint8_t modifierBits(bool ctrl, bool shift, bool alt, bool windows) {
    return static_cast<uint8_t>((ctrl ? 0x01 : 0) | (shift ? 0x02 : 0) | (alt ? 0x04 : 0) | (windows ? 0x08 : 0));
}

KeyboardReport keyboardReport(uint8_t modifiers, const std::set<uint8_t>& pressed) {
    KeyboardReport report;
    report.modifiers = modifiers;
    std::size_t slot = 0;
    for (uint8_t usage : pressed) {
        // Tested before the write, so a seventh key sets tooMany instead of running past the
        // array; exactly six keys leave it false.
        if (slot == report.usages.size()) {
            report.tooMany = true;
            break;
        }
        report.usages[slot++] = usage;
    }
    return report;
}

bool isReleaseCombination(uint32_t mouseMode, uint8_t modifiers, bool needsWindows, bool keysPressed) {
    const uint8_t ctrlAlt = modifierBits(true, false, true, false);
    const bool windows = modifiers & modifierBits(false, false, false, true);
    // Comparing the masked bits with the mask requires both Ctrl and Alt, and ignores Shift: 0x05
    // and 0x07 both pass. With needsWindows it takes 0x0D or 0x0F.
    return mouseMode == 1 && (modifiers & ctrlAlt) == ctrlAlt && (windows || !needsWindows) && !keysPressed;
}

wxString emulatorStatusText(uint8_t state, const TitleTexts& texts) {
    using namespace KVMAdapterState;
    // These two states are compared as whole values, not as flags, and must come before
    // targetReady, which would read their bits as flags.
    if (state == LostContact) return " " + texts.lostContact;
    if (state == EmulatorDisconnected) return " - The Orvane Emulator has disconnected...";
    if (state == NotReported || targetReady(state)) return wxString();
    return " " + texts.sleeping;
}

wxString viewerTitle(const wxString& nickname, uint32_t mouseMode, bool inputGrabbed, bool releaseNeedsWindows,
                     uint8_t state, const TitleTexts& texts) {
    wxString hint;
    if (mouseMode == 1 && inputGrabbed) {
        // The text is a format from the language block: only its own "%s"
        // is filled, whatever else it holds.
        hint = texts.relativeRelease;
        hint.Replace("%s", releaseNeedsWindows ? "+WIN" : "", false);
    }
    return nickname + hint + emulatorStatusText(state, texts);
}

std::vector<MenuEntry> optionsMenu(const MenuState& s, const MenuTexts& t) {
    namespace c = viewerCommand;
    using E = MenuEntry;
    // Each entry lists id, label, kind, checked, enabled and items in the order of MenuEntry's
    // fields. The two bools stand side by side, so swapping them still compiles.
    std::vector<MenuEntry> menu{
        {c::Settings, t.resolution, E::Normal, false, true, {}},
        {c::AspectRatio, t.lockAspectRatio, E::Check, s.aspectLocked, true, {}},
        {c::AlwaysOnTop, t.alwaysOnTop, E::Check, s.alwaysOnTop, true, {}},
        {c::Rename, t.rename, E::Normal, false, true, {}},
        {c::Screenshot, t.screenshot, E::Normal, false, true, {}},
        {c::Statistics, t.statistics, E::Normal, false, true, {}},
    };
    // Without an emulator these entries are left out, not greyed. The mouse modes are the
    // exception: when the mouse is always relative they stay visible but disabled.
    if (s.emulatorPresent) {
        menu.push_back({c::CtrlAltDel, t.ctrlAltDel, E::Normal, false, true, {}});
        menu.push_back({c::Jiggle, t.jiggle, E::Check, s.jiggleEnabled, true, {}});
        const bool modeChangeable = !s.mouseAlwaysRelative;
        menu.push_back({c::MouseModeMenu,
                        t.mouseMode,
                        E::Submenu,
                        false,
                        true,
                        {{c::AbsoluteMouse, t.absolute, E::Check, s.mouseMode == 0, modeChangeable, {}},
                         {c::RelativeMouse, t.relative, E::Check, s.mouseMode == 1, modeChangeable, {}}}});
    }
    menu.push_back({c::AudioMenu,
                    t.audio,
                    E::Submenu,
                    false,
                    true,
                    {{c::AudioOff, t.audioOff, E::Check, s.audioMode == 0, true, {}},
                     {c::AudioWhenActive, t.audioWhenActive, E::Check, s.audioMode == 1, true, {}},
                     {c::AudioAlways, t.audioAlways, E::Check, s.audioMode == 2, true, {}}}});
    if (s.atxPresent)
        menu.push_back({c::ATXMenu,
                        "ATX",
                        E::Submenu,
                        false,
                        true,
                        {{c::PressReset, "Short Press Reset Button", E::Normal, false, true, {}},
                         {c::PressPowerShort, "Short Press Power Button", E::Normal, false, true, {}},
                         {c::PressPowerLong, "Long Press Power Button", E::Normal, false, true, {}}}});
    return menu;
}

bool behindSameHub(const OsDeviceBoundEventPayload& video, const OsDeviceBoundEventPayload& adapter) {
    const auto& id = video.parentHubContainerID;
    // An id of zero bytes counts as not set, and then only the hub addresses decide, whatever id
    // the adapter has.
    const bool containerSet = std::any_of(id.begin(), id.end(), [](uint8_t b) { return b != 0; });
    if (!containerSet) return adapter.parentHubAddress == video.parentHubAddress;
    return adapter.parentHubContainerID == video.parentHubContainerID &&
           adapter.parentHubContainerIDPrefix == video.parentHubContainerIDPrefix;
}

}  // namespace kvm
