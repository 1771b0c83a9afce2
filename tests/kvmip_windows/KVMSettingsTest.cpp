// The KVM settings dialog, run modally on the virtual display: its items,
// the selection of the format in use, a switch per choice, Remember on close,
// and Escape and Enter that save nothing.

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>

#include <functional>

#include "EventRecorder.h"
#include "KVMPayloads.h"
#include "KVMSettings.h"
#include "KVMWindowFixture.h"

namespace {

using namespace kvmtest;
using capture::kMJPG;

// Values stored under this key read "fps,index", so "15,1" means format 1 at 15 fps.
const wxString kKey = "/KVM/Video_ActiveFormatBySerial.SRV-1.CAP0001";

// The formats of a device with 1920 x 1080 at 60 fps (index 0) and 1280 x 720 at 30 fps (index 1).
std::vector<CaptureFormat> deviceFormats() {
    fakecapture::FakeCapture fake;
    fake.devices.push_back({kDevicePath, {{1920, 1080, kMJPG, 60, 24}, {1280, 720, kMJPG, 30, 24}}});
    return captureFormatsOf(*fake.makeContext(), 0);
}

// Each test gets a new fixture and so an empty app.values, which is why an empty map after a run
// proves that nothing was saved.
class KVMSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        loadKVMLayout();
        // The dialog takes its title from this frame: "Lab PC" becomes "Lab PC Settings".
        viewer = new wxFrame(nullptr, wxID_ANY, "Lab PC");
        viewer->SetSize(800, 600);
        viewer->Show();
        display::waitUntilMapped(viewer);
    }
    void TearDown() override {
        viewer->Destroy();
        // Destroy() on a top-level window is deferred, so the event loop has to run once for the
        // frame to be gone before the next test.
        display::yield();
    }

    // Runs the dialog; `drive` runs inside its modal loop and must end it.
    int run(uint64_t active, const std::function<void(KVMSettings&)>& drive,
            const std::vector<CaptureFormat>& formats = deviceFormats()) {
        // The dialog's owner lives only as long as this call, so `choice` and `remember` are for
        // use inside `drive`. Tests copy what they want to check into locals there.
        KVMSettings settings(viewer, videoRecord(), &app, formats, active);
        choice = XRCCTRL(settings.getDialog(), "formatChoice", wxChoice);
        remember = XRCCTRL(settings.getDialog(), "rememberResolutionCheckBox", wxCheckBox);
        // Without its controls the dialog is never shown. The -1 differs from both results the
        // tests expect, wxID_OK and 0.
        if (!choice || !remember) {
            ADD_FAILURE() << "the layout's controls";
            return -1;
        }
        // Queued before showModal(), because that call blocks until the dialog ends; the modal
        // loop then runs the lambda. Capturing by reference works since run() does not return
        // before the loop does.
        settings.getDialog().CallAfter([&] {
            display::waitUntilMapped(&settings.getDialog());
            drive(settings);
        });
        return settings.showModal();
    }

    void choose(int item) {
        // SetSelection() sends no event of its own, so the wxEVT_CHOICE a user's click would cause
        // is built and sent by hand.
        choice->SetSelection(item);
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        event.SetInt(item);
        choice->ProcessWindowEvent(event);
    }

    // Sends the key to the dialog as a wxEVT_CHAR_HOOK event, the one wxWidgets raises before the
    // focused control sees a key.
    static void press(KVMSettings& settings, int key) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        event.SetEventObject(&settings.getDialog());
        settings.getDialog().ProcessWindowEvent(event);
    }

    static void closeButton(KVMSettings& settings) { settings.getDialog().Close(); }

    FakeApplication app;
    wxFrame* viewer = nullptr;
    wxChoice* choice = nullptr;
    wxCheckBox* remember = nullptr;
};

TEST_F(KVMSettingsTest, ListsTheFormatsWithTheirValuesAndSelectsTheOneInUse) {
    wxString title;
    std::vector<wxString> labels, values;
    // Starts at -2 because wxNOT_FOUND is -1: a `drive` that never ran can't pass for an empty
    // selection. `rememberChecked` starts true for the same reason.
    int selected = -2;
    bool rememberChecked = true;
    const int result = run(formatValue(30, 0), [&](KVMSettings& settings) {
        title = settings.getDialog().GetTitle();
        for (unsigned i = 0; i < choice->GetCount(); ++i) {
            labels.push_back(choice->GetString(i));
            // Each item carries its format value as decimal text in its client data.
            values.push_back(static_cast<wxStringClientData*>(choice->GetClientObject(i))->GetData());
        }
        selected = choice->GetSelection();
        rememberChecked = remember->IsChecked();
        const std::string shot = display::saveScreenshot(&settings.getDialog(), "kvm-settings-dialog");
        EXPECT_FALSE(shot.empty());
        std::printf("KVM settings dialog: %s\n", shot.c_str());
        closeButton(settings);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(title, "Lab PC Settings");
    EXPECT_EQ(labels, (std::vector<wxString>{"1920x1080 x 60fps", "1920x1080 x 30fps", "1920x1080 x 10fps",
                                             "1920x1080 x 5fps", "1280x720 x 30fps", "1280x720 x 15fps"}));
    // A value holds the frame rate in the upper 32 bits and the format index in the lower ones: 30
    // x 4294967296 + 1 = 128849018881 is format 1 at 30 fps. Items 0 to 3 come from format 0 and
    // items 4 and 5 from format 1, so the active value (30, 0) is item 1.
    EXPECT_EQ(values, (std::vector<wxString>{"257698037760", "128849018880", "42949672960", "21474836480",
                                             "128849018881", "64424509441"}));
    EXPECT_EQ(selected, 1);
    EXPECT_FALSE(rememberChecked);
    EXPECT_TRUE(app.values.empty()) << "nothing saved without Remember";
}

TEST_F(KVMSettingsTest, EachChoiceSwitchesTheVideoAtOnce) {
    testbus::EventRecorder switches{EventId::SetResolution};
    std::vector<size_t> seen;
    run(formatValue(30, 0), [&](KVMSettings& settings) {
        choose(4);
        // The recorder sees a posted event only once the bus is pumped. Counting after each
        // choice, before the dialog closes, shows that the switch doesn't wait for the close.
        testbus::pump();
        seen.push_back(switches.count(EventId::SetResolution));
        choose(0);
        testbus::pump();
        seen.push_back(switches.count(EventId::SetResolution));
        closeButton(settings);
    });
    EXPECT_EQ(seen, (std::vector<size_t>{1, 2})) << "while the dialog is open, one per choice";
    const auto payloads = switches.payloads<KVMIPSetResolutionPayload>(EventId::SetResolution);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0].connectionId, kConnection);
    EXPECT_EQ(payloads[0].address, kAddress);
    // Item 4 is 1280 x 720 at 30 fps, hence (30, 1); item 0 is 1920 x 1080 at 60 fps, hence (60,
    // 0).
    EXPECT_EQ(uint64_t(payloads[0].value), formatValue(30, 1));
    EXPECT_EQ(uint64_t(payloads[1].value), formatValue(60, 0));
    EXPECT_TRUE(app.values.empty());
}

TEST_F(KVMSettingsTest, TheCloseButtonWithRememberSavesTheSelectedFormat) {
    // An older choice is already stored, so the test also shows that saving replaces it.
    app.values[kKey] = "15,1";
    const int result = run(formatValue(60, 0), [&](KVMSettings& settings) {
        choose(1);  // 1920 x 1080 at 30 fps, derived from format 0 at 60
        remember->SetValue(true);
        closeButton(settings);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(app.values[kKey], "30,0");
}

TEST_F(KVMSettingsTest, EscapeAndEnterCloseWithoutSavingEvenWithRemember) {
    for (int key : {int(WXK_ESCAPE), int(WXK_RETURN)}) {
        // Cleared on each pass, so that a value saved under Escape can't be blamed on Enter.
        app.values.clear();
        const int result = run(formatValue(30, 0), [&](KVMSettings& settings) {
            remember->SetValue(true);
            press(settings, key);
        });
        // These keys end the dialog with 0, where the close button gives wxID_OK.
        EXPECT_EQ(result, 0) << key;
        EXPECT_TRUE(app.values.empty()) << key;
    }
}

TEST_F(KVMSettingsTest, RememberUncheckedKeepsWhatWasSaved) {
    app.values[kKey] = "15,1";
    run(formatValue(15, 1), [&](KVMSettings& settings) {
        // Moves the selection away from the saved format, so a save despite the unchecked box
        // would show up as "60,0".
        choose(0);
        closeButton(settings);
    });
    EXPECT_EQ(app.values[kKey], "15,1");
}

TEST_F(KVMSettingsTest, AFormatInUseThatIsNotListedSelectsNothingAndSavesNothing) {
    int selected = -2;
    // The device's list has no 25 fps item. With nothing selected there is no format to store,
    // even though Remember is ticked.
    run(formatValue(25, 0), [&](KVMSettings& settings) {
        selected = choice->GetSelection();
        remember->SetValue(true);
        closeButton(settings);
    });
    EXPECT_EQ(selected, wxNOT_FOUND);
    EXPECT_TRUE(app.values.empty());
}

TEST_F(KVMSettingsTest, OpenedAgainItShowsTheFormatInUseAndRememberUnchecked) {
    run(formatValue(30, 0), [&](KVMSettings& settings) {
        choose(4);
        remember->SetValue(true);
        closeButton(settings);
    });
    int selected = -2;
    bool checked = true;
    // The second run gets the format picked in the first, (30, 1), as the one in use. Remember
    // starts unchecked although the first run saved with it ticked.
    run(formatValue(30, 1), [&](KVMSettings& settings) {
        selected = choice->GetSelection();
        checked = remember->IsChecked();
        closeButton(settings);
    });
    EXPECT_EQ(selected, 4);
    EXPECT_FALSE(checked);
}

// The dialog over a viewer's live panel: a choice switches the video while
// the dialog is still open.
class KVMSettingsOverThePanelTest : public KVMWindowTest {};

TEST_F(KVMSettingsOverThePanelTest, AChoiceSwitchesThePanelWhileTheDialogIsOpen) {
    loadKVMLayout();
    // Both formats run at 30 fps and are listed at 30 and 15 each, so item 2 is the first one of
    // format 1.
    fake.devices.push_back({kDevicePath, {{1280, 720, kMJPG, 30, 24}, {640, 360, kMJPG, 30, 24}}});
    openViewer();
    viewer->SetTitle("Lab PC");
    ASSERT_TRUE(paintsMore(2));
    KVMSettings settings(viewer, videoRecord(), &app, formats, panel->getActiveFormat());
    auto* choice = XRCCTRL(settings.getDialog(), "formatChoice", wxChoice);
    ASSERT_NE(choice, nullptr);
    int widthWhileOpen = 0;
    settings.getDialog().CallAfter([&] {
        display::waitUntilMapped(&settings.getDialog());
        const std::string shot = display::saveScreenshot(nullptr, "kvm-viewer-with-settings");
        std::printf("viewer with the settings dialog: %s\n", shot.c_str());
        choice->SetSelection(2);  // 640 x 360 at 30 fps
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        choice->ProcessWindowEvent(event);
        // The panel changes format through events, so the modal loop has to keep running until the
        // new width arrives. The width is stored before Close() to prove that the switch came
        // while the dialog was open.
        display::yieldUntil([&] { return panel->getVideoWidth() == 640; });
        widthWhileOpen = panel->getVideoWidth();
        settings.getDialog().Close();
    });
    EXPECT_EQ(choice->GetString(0), "1280x720 x 30fps");
    EXPECT_EQ(settings.showModal(), wxID_OK);
    EXPECT_EQ(widthWhileOpen, 640);
    EXPECT_EQ(panel->getActiveFormat(), formatValue(30, 1));
    // Two more frames must be painted after the switch, so the video has to keep running and not
    // merely report the new size.
    EXPECT_TRUE(paintsMore(2));
    EXPECT_TRUE(app.values.empty()) << "not remembered";
}

}  // namespace
