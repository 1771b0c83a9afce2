// The video panel's input on the virtual display, with mouse and key events
// synthesized as the toolkit delivers them and a recording stand-in for the
// viewer's target link: the grab follows the pointer, mouse requests in
// physical pixels with unchanged ones left out, buttons and double clicks,
// the wheel (also without the grab), keyboard reports of the six lowest keys,
// the release combination of relative mode, the hot keys kept while grabbed,
// and whatever is held let go when the input, the focus or the window goes.


#include <optional>

#include "EventRecorder.h"
#include "ForeignWindows.h"
#include "KVMFixture.h"
#include "KVMWindowFixture.h"

namespace {

using namespace kvmtest;
using capture::kMJPG;

// What the panel hands the viewer's target link.
class RecordingTarget : public KVMInputTarget {
public:
    // Members are int so that the byte arguments print as numbers. Buttons are bits: 1 left, 2
    // right, 3 both. Width and height are the size of the panel the position refers to.
    struct Mouse {
        int buttons, x, y, wheel, doubleClick, width, height;
        bool operator==(const Mouse&) const = default;
    };
    // Usages are in ascending order from the front, with zeros in the unused places, so {kB}
    // compares equal to a report of B alone.
    struct Keys {
        uint8_t modifiers;
        std::array<uint8_t, 6> usages;
        bool operator==(const Keys&) const = default;
    };

    uint32_t getMouseMode() const override { return mode; }
    // A fixed key that the tests look for again in the InputGrabbed and SendCtrlAltDel events.
    QualifiedAddressPayload emulatorKey() const override { return QualifiedAddressPayload(11, 1); }
    void sendMouseRequest(uint8_t buttons, int x, int y, int wheel, uint8_t doubleClick, int width, int height,
                          bool send) override {
        EXPECT_TRUE(send);
        mouse.push_back({buttons, x, y, wheel, doubleClick, width, height});
    }
    void sendKeyboardRequest(uint8_t modifiers, const std::array<uint8_t, 6>& usages) override {
        keys.push_back({modifiers, usages});
    }
    // Counted apart from keys and mouse: letting go this way adds no report to either list.
    void releaseEverything() override { ++releases; }

    // 0 is absolute mode and 1 relative mode; the tests that need relative mode set it before
    // opening the viewer.
    uint32_t mode = 0;
    std::vector<Mouse> mouse;
    std::vector<Keys> keys;
    int releases = 0;
};

std::ostream& operator<<(std::ostream& out, const RecordingTarget::Mouse& m) {
    return out << "{buttons " << m.buttons << " at " << m.x << "," << m.y << " wheel " << m.wheel << " double "
               << m.doubleClick << " of " << m.width << "x" << m.height << "}";
}
std::ostream& operator<<(std::ostream& out, const RecordingTarget::Keys& k) {
    out << "{" << int(k.modifiers) << ":";
    // The cast matters, since a uint8_t would be streamed as a character.
    for (uint8_t u : k.usages) out << " " << int(u);
    return out << "}";
}

// USB HID usage codes. Letters follow each other from A, so C to G are 0x06 to 0x0A in the
// expectations below.
constexpr uint8_t kA = 0x04, kB = 0x05, kDelete = 0x4C;

class KVMPanelInputTest : public KVMWindowTest {
protected:
    void SetUp() override {
        KVMWindowTest::SetUp();
        // The real pointer stays out of the way of the synthesized one.
        display::movePointerTo(2, 2);
        display::yield();
        // The capture device has to be listed before open() creates the viewer for it.
        useDevice();
    }
    void useDevice() { fake.devices.push_back({kDevicePath, {{640, 360, kMJPG, 30, 24}}}); }
    KVMPanel& open() {
        KVMPanel& p = openViewer(videoRecord(), &target);
        // Fixes the panel's size, which comes back as 640x360 in each expected mouse request.
        viewer->SetClientSize(640, 360);
        display::yield();
        return p;
    }

    // The event says nothing about buttons being held, so the button bits in the requests come
    // from the panel's own tracking of downs and ups.
    void mouse(wxEventType type, int x, int y, int rotation = 0) {
        wxMouseEvent event(type);
        event.SetPosition(wxPoint(x, y));
        event.m_wheelRotation = rotation;
        event.m_wheelDelta = 120;
        event.SetEventObject(panel);
        panel->ProcessWindowEvent(event);
        // Grab and release are announced on the bus, so the queue is run before a test counts
        // them.
        testbus::pump();
    }
    // A key as the toolkit reports it: its code, its character (0: none),
    // and the modifier keys down.
    bool key(wxEventType type, int code, wxChar unicode = 0, int modifiers = wxMOD_NONE) {
        wxKeyEvent event(type);
        event.m_keyCode = code;
        event.m_uniChar = unicode;
        event.SetControlDown(modifiers & wxMOD_CONTROL);
        event.SetShiftDown(modifiers & wxMOD_SHIFT);
        event.SetAltDown(modifiers & wxMOD_ALT);
        event.SetMetaDown(modifiers & wxMOD_META);
        event.SetEventObject(panel);
        panel->ProcessWindowEvent(event);
        testbus::pump();
        // True means the panel passed the key on to the window; false means it kept the key for
        // the target.
        return event.GetSkipped();
    }
    std::size_t grabs() const { return bus.count(EventId::InputGrabbed); }
    std::size_t releasesPosted() const { return bus.count(EventId::InputReleased); }

    RecordingTarget target;
    testbus::EventRecorder bus{EventId::InputGrabbed, EventId::InputReleased, EventId::SendCtrlAltDel};
};

using Mouse = RecordingTarget::Mouse;
using Keys = RecordingTarget::Keys;

TEST_F(KVMPanelInputTest, ThePointerEnteringGrabsTheInputAndLeavingGivesItBack) {
    open();
    mouse(wxEVT_MOTION, 10, 10);
    EXPECT_TRUE(target.mouse.empty()) << "not grabbed";
    mouse(wxEVT_ENTER_WINDOW, 10, 10);
    EXPECT_EQ(grabs(), 1u);
    EXPECT_EQ(bus.payloads<QualifiedAddressPayload>(EventId::InputGrabbed)[0], QualifiedAddressPayload(11, 1));
    EXPECT_TRUE(panel->isGrabbed());
    EXPECT_TRUE(target.mouse.empty()) << "grabbing sends nothing";
    EXPECT_TRUE(target.keys.empty());
    // x = 700 lies outside the 640 pixel wide panel.
    mouse(wxEVT_LEAVE_WINDOW, 700, 10);
    EXPECT_EQ(releasesPosted(), 1u);
    EXPECT_FALSE(panel->isGrabbed());
    EXPECT_TRUE(target.mouse.empty());
    EXPECT_EQ(target.releases, 0) << "nothing was held";
    // Keys go to the window while the panel does not have the input.
    EXPECT_TRUE(key(wxEVT_KEY_DOWN, 'A', 'A'));
    EXPECT_TRUE(target.keys.empty());
}

TEST_F(KVMPanelInputTest, MouseRequestsCarryButtonsAndDoubleClicksAndSkipWhatDidNotChange) {
    open();
    mouse(wxEVT_ENTER_WINDOW, 100, 50);
    mouse(wxEVT_MOTION, 100, 50);
    mouse(wxEVT_MOTION, 100, 50);  // the same pixel: nothing
    mouse(wxEVT_LEFT_DOWN, 100, 50);
    mouse(wxEVT_RIGHT_DOWN, 101, 50);
    mouse(wxEVT_LEFT_UP, 101, 50);
    mouse(wxEVT_RIGHT_UP, 101, 50);
    mouse(wxEVT_LEFT_DCLICK, 101, 50);
    mouse(wxEVT_MOTION, 102, 50);
    mouse(wxEVT_RIGHT_DCLICK, 102, 50);
    mouse(wxEVT_MIDDLE_DOWN, 102, 50);  // not taken
    // Ten events follow the entering and eight requests come out: the repeated motion and the
    // middle button give none. A press and a move can share a request, as in {3, 101, ...}. A
    // double click is a press with the flag set, and the motion after it reports no button, so it
    // does not count as held.
    const std::vector<Mouse> expected = {
        {0, 100, 50, 0, 0, 640, 360}, {1, 100, 50, 0, 0, 640, 360}, {3, 101, 50, 0, 0, 640, 360},
        {2, 101, 50, 0, 0, 640, 360}, {0, 101, 50, 0, 0, 640, 360}, {1, 101, 50, 0, 1, 640, 360},
        {0, 102, 50, 0, 0, 640, 360}, {2, 102, 50, 0, 1, 640, 360},
    };
    EXPECT_EQ(target.mouse, expected);
}

TEST_F(KVMPanelInputTest, TheWheelGoesWithOrWithoutTheGrab) {
    open();
    mouse(wxEVT_MOUSEWHEEL, 30, 40, 120);
    ASSERT_EQ(target.mouse.size(), 1u) << "not grabbed, and sent";
    // The rotation is divided by 5, so one notch of 120 becomes 24.
    EXPECT_EQ(target.mouse[0], (Mouse{0, 30, 40, 24, 0, 640, 360}));
    mouse(wxEVT_ENTER_WINDOW, 30, 40);
    mouse(wxEVT_LEFT_DOWN, 30, 40);
    // -7 / 5 is -1.4 and goes out as -1, not -2.
    mouse(wxEVT_MOUSEWHEEL, 30, 40, -7);
    EXPECT_EQ(target.mouse.back(), (Mouse{1, 30, 40, -1, 0, 640, 360})) << "with the buttons held";
}

TEST_F(KVMPanelInputTest, KeyboardReportsCarryTheSixLowestKeysAndTheModifiers) {
    open();
    mouse(wxEVT_ENTER_WINDOW, 10, 10);
    EXPECT_FALSE(key(wxEVT_KEY_DOWN, WXK_CONTROL, 0, wxMOD_NONE)) << "kept from the window";
    // The event flags name Ctrl alone, but the key going down counts as well: 0x01 for Ctrl plus
    // 0x04 for Alt gives 0x05.
    EXPECT_FALSE(key(wxEVT_KEY_DOWN, WXK_ALT, 0, wxMOD_CONTROL));
    EXPECT_EQ(target.keys.back(), (Keys{0x05, {}})) << "absolute mode: Ctrl+Alt goes to the target";
    EXPECT_TRUE(panel->isGrabbed());
    // The flags still include the key being released, so the panel has to take it out itself to
    // arrive at an empty report.
    key(wxEVT_KEY_UP, WXK_ALT, 0, wxMOD_CONTROL | wxMOD_ALT);
    key(wxEVT_KEY_UP, WXK_CONTROL, 0, wxMOD_CONTROL);
    EXPECT_EQ(target.keys.back(), (Keys{0, {}}));

    testbus::LogCapture log;
    target.keys.clear();
    // Pressed from the highest usage down. After six keys the report holds B to G; the seventh, A,
    // is the lowest and pushes out G (0x0A).
    for (wxChar c : wxString("GFEDCBA")) key(wxEVT_KEY_DOWN, c, c, wxMOD_SHIFT);
    ASSERT_EQ(target.keys.size(), 7u);
    EXPECT_EQ(target.keys[5], (Keys{0x02, {kB, 0x06, 0x07, 0x08, 0x09, 0x0A}}));
    EXPECT_EQ(target.keys[6], (Keys{0x02, {kA, kB, 0x06, 0x07, 0x08, 0x09}})) << "seven held: the six lowest";
    // Unlike mouse requests, an unchanged keyboard report is sent again.
    key(wxEVT_KEY_DOWN, 'A', 'A', wxMOD_SHIFT);  // repeated: the same report again
    EXPECT_EQ(target.keys[7], target.keys[6]);
    testbus::pump();
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) {
                                return l.find("Too many keys to send at once, max 6 simultaneous keys") !=
                                       std::string::npos;
                            }),
              2)
        << "for every key event while seven are held";
    // G returns once A is up, so the panel remembers every held key and not merely the six it
    // reported.
    key(wxEVT_KEY_UP, 'A', 'A', wxMOD_SHIFT);
    EXPECT_EQ(target.keys.back(), (Keys{0x02, {kB, 0x06, 0x07, 0x08, 0x09, 0x0A}}));
}

TEST_F(KVMPanelInputTest, InRelativeModeCtrlAltAloneGivesTheInputBack) {
    // Here the combination is the user's way to get the pointer back, whereas absolute mode
    // forwards it.
    target.mode = 1;
    open();
    mouse(wxEVT_ENTER_WINDOW, 10, 10);
    // Ctrl+Alt+Del is a key: sent, the input kept.
    key(wxEVT_KEY_DOWN, WXK_CONTROL, 0, wxMOD_CONTROL);
    key(wxEVT_KEY_DOWN, WXK_ALT, 0, wxMOD_CONTROL | wxMOD_ALT);
    EXPECT_FALSE(panel->isGrabbed()) << "Ctrl then Alt, nothing else";
    // An empty report goes out with the release, so Ctrl does not stay down on the target.
    EXPECT_EQ(target.keys.back(), (Keys{0, {}}));
    EXPECT_EQ(releasesPosted(), 1u);

    mouse(wxEVT_ENTER_WINDOW, 10, 10);
    target.keys.clear();
    // No Ctrl or Alt press was seen since the new grab; the modifiers 0x05 come from the flags of
    // the Delete event.
    key(wxEVT_KEY_DOWN, WXK_DELETE, 0, wxMOD_CONTROL | wxMOD_ALT);
    EXPECT_TRUE(panel->isGrabbed());
    EXPECT_EQ(target.keys.back(), (Keys{0x05, {kDelete}}));
}

TEST_F(KVMPanelInputTest, WithTheWindowsSettingTheReleaseNeedsTheWindowsKeyToo) {
    app.values["/KVM/RelativeHotKeysWithWindows"] = "1";
    target.mode = 1;
    open();
    mouse(wxEVT_ENTER_WINDOW, 10, 10);
    key(wxEVT_KEY_DOWN, WXK_CONTROL, 0, wxMOD_CONTROL);
    key(wxEVT_KEY_DOWN, WXK_ALT, 0, wxMOD_CONTROL | wxMOD_ALT);
    EXPECT_TRUE(panel->isGrabbed());
    EXPECT_EQ(target.keys.back(), (Keys{0x05, {}})) << "forwarded";
    // The release comes with the third key, whose event still carries the Ctrl and Alt flags.
    key(wxEVT_KEY_DOWN, WXK_WINDOWS_LEFT, 0, wxMOD_CONTROL | wxMOD_ALT);
    EXPECT_FALSE(panel->isGrabbed());
    EXPECT_EQ(target.keys.back(), (Keys{0, {}}));
}

TEST_F(KVMPanelInputTest, WhatIsHeldIsLetGoWhenThePointerLeavesAndTheNextGrabStartsClean) {
    open();
    mouse(wxEVT_ENTER_WINDOW, 10, 10);
    key(wxEVT_KEY_DOWN, 'A', 'A');
    mouse(wxEVT_LEFT_DOWN, 10, 10);
    mouse(wxEVT_LEAVE_WINDOW, 700, 10);
    EXPECT_EQ(target.releases, 1) << "every key and button up on the target";
    // The button's release never reached the panel, so this grab has to start from its own cleared
    // state.
    mouse(wxEVT_ENTER_WINDOW, 20, 20);
    mouse(wxEVT_MOTION, 20, 20);
    EXPECT_EQ(target.mouse.back().buttons, 0);
    key(wxEVT_KEY_DOWN, 'B', 'B');
    EXPECT_EQ(target.keys.back(), (Keys{0, {kB}})) << "A is not down any more";

    // Losing the focus lets go too (key releases would go elsewhere).
    wxFocusEvent lost(wxEVT_KILL_FOCUS);
    lost.SetEventObject(panel);
    // B is held at this point, so there is something to let go and the count rises to 2.
    panel->ProcessWindowEvent(lost);
    EXPECT_EQ(target.releases, 2);
    // A direct call with nothing held must not reach the target again.
    panel->releaseHeld();
    EXPECT_EQ(target.releases, 2) << "nothing held any more";
}

TEST_F(KVMPanelInputTest, TheHotKeysAreKeptFromOthersWhileGrabbed) {
    open();
    // Bound before the panel's handlers: it sees what the panel passes on.
    testbus::EventRecorder others{EventId::CtrlAltDelHotKey, EventId::PassthroughInputGrabbed};
    mouse(wxEVT_ENTER_WINDOW, 10, 10);
    // While grabbed, the panel swallows the hot key and posts SendCtrlAltDel with the emulator's
    // key instead.
    bus::post(EventId::CtrlAltDelHotKey);
    bus::post(EventId::PassthroughInputGrabbed);
    testbus::pump();
    EXPECT_EQ(others.count(EventId::CtrlAltDelHotKey), 0u);
    EXPECT_EQ(others.count(EventId::PassthroughInputGrabbed), 0u);
    ASSERT_EQ(bus.count(EventId::SendCtrlAltDel), 1u);
    EXPECT_EQ(bus.payloads<QualifiedAddressPayload>(EventId::SendCtrlAltDel)[0], QualifiedAddressPayload(11, 1));

    mouse(wxEVT_LEAVE_WINDOW, 700, 10);
    bus::post(EventId::CtrlAltDelHotKey);
    bus::post(EventId::PassthroughInputGrabbed);
    testbus::pump();
    EXPECT_EQ(others.count(EventId::CtrlAltDelHotKey), 1u) << "not grabbed: passed on";
    EXPECT_EQ(others.count(EventId::PassthroughInputGrabbed), 1u);
    // Still the one from the grabbed phase: without the grab, the hot key is not turned into a
    // request.
    EXPECT_EQ(bus.count(EventId::SendCtrlAltDel), 1u);
}

// Run by its own test entry under GDK_SCALE=2 (a display with two physical
// pixels to a toolkit unit).
TEST_F(KVMPanelInputTest, DISABLED_AtContentScaleTwoPositionsAreInPhysicalPixels) {
    open();
    // An ASSERT, because at any other scale the doubled numbers below would mean nothing.
    ASSERT_EQ(panel->GetContentScaleFactor(), 2.0) << "run with GDK_SCALE=2";
    mouse(wxEVT_ENTER_WINDOW, 100, 50);
    mouse(wxEVT_MOTION, 100, 50);
    ASSERT_EQ(target.mouse.size(), 1u);
    const wxSize client = panel->GetClientSize();
    // Position and panel size are both doubled: (100, 50) becomes (200, 100).
    EXPECT_EQ(target.mouse[0], (Mouse{0, 200, 100, 0, 0, client.x * 2, client.y * 2}));
}

}  // namespace
