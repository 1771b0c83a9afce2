// The KVM viewer's rules as tables: mouse scaling to the target, the wheel,
// keyboard reports and the release combination, the emulator's state byte,
// the title, and the Options menu by the viewer's state.

#include <gtest/gtest.h>

#include <string>

#include "KVMViewerRules.h"

namespace {

using namespace kvm;

// The position is scaled over the side to 0..32767 and the fraction is dropped. 960 of 1920 is
// exactly 16383.5, so 16383 is expected; 1 of 1920 is 17.07, so 17. A position equal to the side
// is valid input and gives the top of the range, 32767.
TEST(KVMViewerRules, AbsolutePositionsSpanTheTargetsWholeRange) {
    struct Case {
        int position, side, expected;
    } cases[] = {
        {960, 1920, 16383}, {540, 1080, 16383}, {1920, 1920, 32767}, {1080, 1080, 32767},
        {0, 1920, 0},       {1, 1920, 17},      {640, 1280, 16383},  {1279, 1280, 32741},
    };
    for (const Case& c : cases)
        EXPECT_EQ(absoluteCoordinate(c.position, c.side), c.expected) << c.position << " of " << c.side;
}

// The rows fit the display divided by twice the area, rounded up. 1920 over 640 gives 1.5 and so
// 2; an area of 480 gives exactly 2, and one pixel less, 479, tips it to 3. An area larger than
// the display still gives 1, so movements are not shrunk.
TEST(KVMViewerRules, RelativeMovementsGrowWhenTheAreaIsSmallerThanHalfTheDisplay) {
    struct Case {
        int display, area, factor;
    } factors[] = {
        {1920, 960, 1}, {1080, 540, 1}, {1920, 1920, 1}, {1920, 3840, 1},
        {1920, 640, 2}, {1080, 360, 2}, {1920, 480, 2},  {1920, 479, 3},
    };
    for (const Case& c : factors)
        EXPECT_EQ(relativeFactor(c.display, c.area), c.factor) << c.display << " / " << c.area;

    // The arguments are the factor, the new position and the previous one. The difference is
    // multiplied first and clamped afterwards: 2 * (200 - 100) is 200, cut to 127. Clamping before
    // the multiplication would let 200 through.
    EXPECT_EQ(relativeDelta(1, 105, 100), 5);
    EXPECT_EQ(relativeDelta(1, 97, 100), -3);
    EXPECT_EQ(relativeDelta(2, 105, 100), 10);
    EXPECT_EQ(relativeDelta(2, 97, 100), -6);
    EXPECT_EQ(relativeDelta(2, 200, 100), 127) << "clamped";
    EXPECT_EQ(relativeDelta(2, 0, 100), -127) << "clamped";
    EXPECT_EQ(clampWheel(300), 127);
    EXPECT_EQ(clampWheel(-300), -127);
    EXPECT_EQ(clampWheel(24), 24);
}

// Rounding up means towards plus infinity, so the two directions differ: 7 / 5 is 1.4 and becomes
// 2, while -7 / 5 is -1.4 and becomes -1. Plain integer division would give 1 for the first.
TEST(KVMViewerRules, TheWheelIsTheRotationOverFiveRoundedUp) {
    struct Case {
        int rotation, wheel;
    } cases[] = {{120, 24}, {-120, -24}, {7, 2}, {-7, -1}, {0, 0}, {5, 1}, {-5, -1}, {240, 48}};
    for (const Case& c : cases) EXPECT_EQ(wheelValue(c.rotation), c.wheel) << c.rotation;
}

TEST(KVMViewerRules, AKeyboardReportCarriesTheSixLowestKeys) {
    // The flags are Ctrl, Shift, Alt and Windows, from bit 0 up: Ctrl and Alt make 1 + 4 = 0x05,
    // Shift and Windows make 2 + 8 = 0x0A.
    EXPECT_EQ(modifierBits(true, false, true, false), 0x05);
    EXPECT_EQ(modifierBits(false, true, false, true), 0x0A);

    // Places without a key must be zero, which in a HID keyboard report means no key pressed.
    KeyboardReport report = keyboardReport(0x02, {0x04});
    EXPECT_EQ(report.modifiers, 0x02);
    EXPECT_EQ(report.usages, (std::array<uint8_t, 6>{0x04, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(report.tooMany);

    // Seven usages compete for six places: the report holds them in ascending order, the highest,
    // 0x0A, drops out, and tooMany records that a key was lost.
    report = keyboardReport(0, {0x0A, 0x04, 0x09, 0x07, 0x08, 0x05, 0x06});  // a to g, in any order
    EXPECT_EQ(report.usages, (std::array<uint8_t, 6>{0x04, 0x05, 0x06, 0x07, 0x08, 0x09}));
    EXPECT_TRUE(report.tooMany);

    report = keyboardReport(0, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
    EXPECT_FALSE(report.tooMany) << "six fit";
}

// Release needs mode 1, the Ctrl and Alt bits, and no ordinary key down. The bits must be
// contained in the modifiers, not equal to them, so 0x07 passes as well as 0x05. With needsWindows
// the 0x08 bit is required too: 0x05 then falls short and 0x0D passes.
TEST(KVMViewerRules, CtrlAltAloneGivesTheInputBackOnlyInRelativeMode) {
    const uint8_t ctrlAlt = 0x05, ctrlAltShift = 0x07, ctrlAltWindows = 0x0D, ctrl = 0x01;
    struct Case {
        uint32_t mode;
        uint8_t modifiers;
        bool needsWindows, keys, releases;
    } cases[] = {
        {1, ctrlAlt, false, false, true},          // relative, Ctrl+Alt
        {1, ctrlAltShift, false, false, true},     // Shift may be down too
        {1, ctrlAltWindows, false, false, true},   // the Windows key is welcome
        {1, ctrlAlt, false, true, false},          // Ctrl+Alt+Del: Del is a key
        {0, ctrlAlt, false, false, false},         // absolute: sent to the target
        {2, ctrlAlt, false, false, false},         // no known mode
        {1, ctrl, false, false, false},            // Ctrl alone
        {1, ctrlAlt, true, false, false},          // needs Windows as well
        {1, ctrlAltWindows, true, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isReleaseCombination(c.mode, c.modifiers, c.needsWindows, c.keys), c.releases)
            << "mode " << c.mode << " modifiers " << int(c.modifiers) << " needsWindows " << c.needsWindows
            << " keys " << c.keys;
}

// In these rows a device is present exactly when the bit of value 4 is set: 5, 7, 15 and 31. Ready
// is narrower: 31 contains every bit of 15 and is still not ready, so a test of the low bits alone
// would be wrong. Of the states listed, 3 alone asks for a device; 7 contains the same two bits
// but already has one.
TEST(KVMViewerRules, TheStateByteSaysWhetherInputCanGo) {
    struct Case {
        uint8_t state;
        bool present, ready, needsDevice;
    } cases[] = {
        {32, false, false, false},  // nothing reported yet
        {1, false, false, false},   {3, false, false, true},   {5, true, false, false},
        {7, true, false, false},    // attached, not configured
        {15, true, true, false},    // configured
        {31, true, false, false},   // suspended
        {64, false, false, false},  {128, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(emulatedDevicePresent(c.state), c.present) << int(c.state);
        EXPECT_EQ(targetReady(c.state), c.ready) << int(c.state);
        EXPECT_EQ(needsEmulatedDevice(c.state), c.needsDevice) << int(c.state);
    }
}

TEST(KVMViewerRules, TheTitleIsTheNameTheReleaseHintAndTheState) {
    // The initialisers are positional: the text for state 64, the one for 7 and 31, then the
    // release hint. The text for state 128 is not among them, so it does not come from the caller.
    const TitleTexts texts{"Lost contact with the Orvane Emulator...", "Sleeping (move the mouse to wake up...)",
                           "(Relative mouse - CTRL+ALT%s to release)"};
    // The hint needs both mode 1 and grabbed input, and follows the name without a space, while
    // the state text brings its own. The windows flag fills the hint's %s with "+WIN" or with
    // nothing.
    struct Case {
        uint32_t mode;
        bool grabbed, windows;
        uint8_t state;
        const char* title;
    } cases[] = {
        {0, false, false, 31, "Rack 1 Sleeping (move the mouse to wake up...)"},
        {0, false, false, 7, "Rack 1 Sleeping (move the mouse to wake up...)"},
        {0, false, false, 15, "Rack 1"},
        {0, false, false, 32, "Rack 1"},
        {0, true, false, 15, "Rack 1"},  // absolute: no hint
        {1, true, true, 31, "Rack 1(Relative mouse - CTRL+ALT+WIN to release) Sleeping (move the mouse to wake up...)"},
        {1, true, false, 15, "Rack 1(Relative mouse - CTRL+ALT to release)"},
        {1, false, false, 15, "Rack 1"},
        {0, false, false, 64, "Rack 1 Lost contact with the Orvane Emulator..."},
        {0, false, false, 128, "Rack 1 - The Orvane Emulator has disconnected..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(viewerTitle("Rack 1", c.mode, c.grabbed, c.windows, c.state, texts).utf8_string(), c.title);
    // A translation with a stray conversion fills only the first.
    TitleTexts odd = texts;
    // With windows false the %s becomes empty and the %d stays as text, giving "( %d)". The hint
    // must not go to a printf-style call with one argument, which would read a second that is not
    // there.
    odd.relativeRelease = "(%s %d)";
    EXPECT_EQ(viewerTitle("", 1, true, false, 15, odd).utf8_string(), "( %d)");
}

// Writes a menu as one line, so that order, ids, ticks and nesting are compared at once. The mark
// comes before the dash, so a ticked but disabled entry reads 10105[x]-, and a submenu's entries
// follow in braces by recursion. Labels are not included and need checks of their own.
std::string shape(const std::vector<MenuEntry>& entries) {
    std::string out;
    for (const MenuEntry& e : entries) {
        if (!out.empty()) out += " ";
        out += std::to_string(e.id);
        if (e.kind == MenuEntry::Check) out += e.checked ? "[x]" : "[ ]";
        if (!e.enabled) out += "-";
        // Appended piece by piece: GCC 12 at -O3 takes a text put in front
        // of a temporary string for an overlapping copy (-Wrestrict).
        if (e.kind == MenuEntry::Submenu) out.append("{").append(shape(e.items)).append("}");
    }
    return out;
}

TEST(KVMViewerRules, TheOptionsMenuOffersWhatTheTargetHas) {
    const MenuTexts texts{"Resolution...", "Lock Aspect Ratio", "Always On Top", "Rename...", "Take Screenshot...",
                          "Statistics", "Send Ctrl-Alt-Del", "Keep Host Awake", "Mouse Mode", "Absolute",
                          "Relative", "Audio", "Off", "When Active", "Always"};
    // The same state object is changed step by step below, so each expectation also depends on the
    // assignments before it.
    MenuState s;
    EXPECT_EQ(shape(optionsMenu(s, texts)), "10100 10120[ ] 10121[ ] 10111 10102 10119 10107{10108[x] 10109[ ] 10110[ ]}")
        << "video only: no emulator items, no ATX, the audio submenu always";

    // The emulator adds 10112, 10113 and the mouse submenu 10104 ahead of the audio submenu. Modes
    // 1 and 2 tick the second mouse entry and the third audio entry.
    s.emulatorPresent = true;
    s.jiggleEnabled = true;
    s.mouseMode = 1;
    s.audioMode = 2;
    s.aspectLocked = true;
    s.alwaysOnTop = true;
    EXPECT_EQ(shape(optionsMenu(s, texts)),
              "10100 10120[x] 10121[x] 10111 10102 10119 10112 10113[x] 10104{10105[ ] 10106[x]} "
              "10107{10108[ ] 10109[ ] 10110[x]}");

    // Disabling the mouse entries leaves the tick alone: mode 0 still marks 10105.
    s.mouseAlwaysRelative = true;
    s.atxPresent = true;
    s.audioMode = 1;
    s.mouseMode = 0;
    const std::vector<MenuEntry> menu = optionsMenu(s, texts);
    EXPECT_EQ(shape(menu),
              "10100 10120[x] 10121[x] 10111 10102 10119 10112 10113[x] 10104{10105[x]- 10106[ ]-} "
              "10107{10108[ ] 10109[x] 10110[ ]} 10115{10116 10117 10118}")
        << "the mouse modes shown but disabled";
    // The ATX submenu is the last entry. Its labels are not in the texts passed in, so they are
    // checked here by position.
    EXPECT_EQ(menu.back().label, "ATX");
    EXPECT_EQ(menu.back().items[0].label, "Short Press Reset Button");
    EXPECT_EQ(menu.back().items[1].label, "Short Press Power Button");
    EXPECT_EQ(menu.back().items[2].label, "Long Press Power Button");
    // Index 7 is 10113, and holds only while the emulator's entries are present.
    EXPECT_EQ(menu[7].label, "Keep Host Awake");
}

TEST(KVMViewerRules, AnATXAdapterIsBehindTheSameHubByContainerIdElseByAddress) {
    OsDeviceBoundEventPayload video, adapter;
    video.parentHubAddress = 50;
    adapter.parentHubAddress = 50;
    EXPECT_TRUE(behindSameHub(video, adapter));
    adapter.parentHubAddress = 51;
    EXPECT_FALSE(behindSameHub(video, adapter));

    // One nonzero byte is enough to count as set. The adapter's id is still zero, so the equal
    // addresses of 50 no longer help.
    video.parentHubContainerID[3] = 7;
    video.parentHubContainerIDPrefix = 2;
    adapter.parentHubAddress = 50;
    EXPECT_FALSE(behindSameHub(video, adapter)) << "the container id decides once it is set";
    adapter.parentHubContainerID = video.parentHubContainerID;
    // From here on the addresses differ, 50 against 99, so the final match can come only from the
    // id and its prefix.
    adapter.parentHubAddress = 99;
    EXPECT_FALSE(behindSameHub(video, adapter)) << "prefix differs";
    adapter.parentHubContainerIDPrefix = 2;
    EXPECT_TRUE(behindSameHub(video, adapter));
}

}  // namespace
