// Where the dialogs open on a desktop (a window manager on the virtual
// display), whatever was open before: Advanced Settings, About and Device
// Properties opened after System Messages was closed, after the message list
// of failed uses was closed and after the save-and-restart question was
// declined come up where and as large as when each opened first over the
// main window. A window the program hides is told by the window manager that
// it has no frame any more, which the toolkit took for the frame of the next
// dialog: it opened in the screen's corner, its inside smaller by the frame.

#include <wx/button.h>
#include <wx/display.h>
#include <wx/notebook.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "CustomLogViewerController.h"
#include "DialogFixture.h"
#include "LanguageScope.h"
#include "MessageListWindow.h"
#include "Payloads.h"
#include "WindowTexts.h"

namespace {

constexpr uint32_t kPlacedDevice = 0x10001;

std::string describe(const wxRect& r) {
    return wxString::Format("%d,%d %dx%d", r.x, r.y, r.width, r.height).utf8_string();
}
std::string describe(const wxSize& s) { return wxString::Format("%dx%d", s.x, s.y).utf8_string(); }
wxPoint centreOf(const wxRect& r) { return wxPoint(r.x + r.width / 2, r.y + r.height / 2); }

// What the desktop shows of a dialog once the window manager has framed it.
struct Shown {
    wxRect frame;     // title bar and borders included, as the manager frames it
    wxSize inside;    // the dialog's client area, where its layout lives
    bool tabsWhole = true;  // every tab of a notebook shown, none behind its scroll arrows
};

// Answers the message boxes shown while it lives with No, as a user who has
// read the question while the desktop took away the dialog that asked it.
class DeclineOnceTheDialogHasGone : public wxModalDialogHook {
public:
    explicit DeclineOnceTheDialogHasGone(const wxString& dialogName) : dialogName(dialogName) { Register(); }
    int questions = 0;

protected:
    int Enter(wxDialog* dialog) override {
        if (!dynamic_cast<wxMessageDialog*>(dialog)) return wxID_NONE;
        ++questions;
        for (wxWindow* window : wxTopLevelWindows) {
            if (window->GetName() != dialogName || window->IsShown()) continue;
            EXPECT_TRUE(display::yieldUntil([&] { return !display::framedRect(*window); }, display::kDesktopPatience))
                << "the window manager still frames the hidden " << dialogName;
        }
        return wxID_NO;
    }
    void Exit(wxDialog*) override {}

private:
    wxString dialogName;
};

class DialogPlacementTest : public DialogTest {
protected:
    // The main window shown on the desktop with a server and its device.
    void openMainWindow() {
        openWindow();
        gui->start();
        ASSERT_TRUE(display::waitUntilMapped(gui->mainFrame()));
        ASSERT_TRUE(display::yieldUntil([&] { return display::framedRect(*gui->mainFrame()).has_value(); },
                                        display::kDesktopPatience));
        post(server(1, "Lab"));
        post(device(1, kPlacedDevice, "Stick"));
        ASSERT_TRUE(node(1, kPlacedDevice).IsOk());
    }

    // Opens the dialog `name` with `open` and waits until the desktop shows
    // it as the toolkit has it; `picture` names its screenshot.
    std::optional<Shown> measure(const char* name, const std::function<void()>& open, const std::string& picture) {
        std::optional<Shown> shown;
        display::ModalDriver driver(display::ModalDriver::named(name), [&](wxDialog& d) {
            std::optional<wxRect> frame, before;
            // Framed where and as large as the toolkit believes, and so on two
            // looks in a row: the manager has answered all the toolkit asked
            // of it, and the toolkit asks nothing more.
            const bool settled = display::yieldUntil(
                [&] {
                    before = frame;
                    frame = display::framedRect(d);
                    return frame && frame == before && frame->GetPosition() == d.GetPosition() &&
                           frame->GetSize() == d.GetSize();
                },
                display::kDesktopPatience);
            if (!frame) {
                ADD_FAILURE() << name << " is not framed";
                return;
            }
            EXPECT_TRUE(settled) << name << " framed at " << describe(*frame) << ", the toolkit has it at "
                                 << describe(wxRect(d.GetPosition(), d.GetSize()));
            Shown s{*frame, d.GetClientSize()};
            if (auto* pages = dynamic_cast<wxNotebook*>(d.FindWindow(wxXmlResource::GetXRCID("ID_NOTEBOOK")))) {
                // The toolkit places the tabs once the manager has the dialog at its size.
                s.tabsWhole = display::yieldUntil(
                    [&] {
                        display::settle();
                        const auto tabs = display::tabRects(*pages);
                        const wxRect area(wxPoint(0, 0), pages->GetSize());
                        return tabs.size() == pages->GetPageCount() &&
                               std::all_of(tabs.begin(), tabs.end(),
                                           [&](const auto& tab) { return tab && area.Contains(*tab); });
                    },
                    std::chrono::seconds(10));
            }
            std::printf("%s: %s\n", picture.c_str(), display::saveScreenshot(nullptr, picture).c_str());
            shown = s;
        });
        open();
        EXPECT_TRUE(driver.ran()) << name << " did not open";
        return shown;
    }

    // Waits until the window manager has let go of a window the program hid.
    static void waitUntilLetGo(wxWindow& window) {
        EXPECT_FALSE(window.IsShown());
        EXPECT_TRUE(display::yieldUntil([&] { return !display::framedRect(window); }, display::kDesktopPatience))
            << window.GetName() << " is still framed";
    }

    void closeSystemMessages() {
        choose("systemMessagesMenuItem");
        wxDialog& log = *gui->logViewer()->dialog;
        ASSERT_TRUE(display::yieldUntil([&] { return display::framedRect(log).has_value(); }, display::kDesktopPatience));
        click(*gui->logViewer()->closeButton);
        waitUntilLetGo(log);
    }

    void closeFailedUseList() {
        bus::post<EventId::DisplayCoalescableMessageBox>(MessageBoxEvent(
            "There was an error using this device. \"Stick\" (Lab): The server refused to share it.",
            MessageBoxEvent::kError));
        testbus::pump();
        MessageListWindow* list = MessageListWindow::of(gui->mainFrame());
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(display::yieldUntil([&] { return display::framedRect(*list).has_value(); }, display::kDesktopPatience));
        click(in<wxButton>(*list, "okButton"));
        waitUntilLetGo(*list);
    }

    void declineSaveAndRestart() {
        DeclineOnceTheDialogHasGone decline("settingsDialog");
        display::ModalDriver driver(display::ModalDriver::named("settingsDialog"), [&](wxDialog& d) {
            ASSERT_TRUE(display::yieldUntil([&] { return display::framedRect(d).has_value(); }, display::kDesktopPatience));
            in<wxTextCtrl>(d, "serverPingPeriodTextCtrl").SetValue("9");
            click(in<wxWindow>(d, "settingsSaveButton"));
        });
        choose("settingsMenuItem");
        ASSERT_TRUE(driver.ran());
        EXPECT_EQ(decline.questions, 1) << "the save-and-restart question";
        EXPECT_FALSE(gui->client().restartOnExit);
        display::settle();
    }

    display::WindowManager wm;
};

// Each dialog opened first over the main window, then after each window that
// the program hides on its way out: the same place and size every time, the
// first one where its code centres it, and in German the settings' tabs all
// shown.
TEST_F(DialogPlacementTest, EachDialogOpensAsAtFirstAfterAWindowWasClosed) {
    ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)";
    LanguageScope german("DE-DE");
    struct Dialog {
        const char* name;
        const char* picture;
        std::function<void()> open;
        bool centredOnMainWindow;  // else on the screen
    };
    const Dialog dialogs[] = {
        {"settingsDialog", "settings", [&] { choose("settingsMenuItem"); }, false},
        {"aboutDialog", "about", [&] { choose("aboutMenuItem"); }, false},
        {"devicePropertiesDialog", "device-properties",
         [&] { chooseFor(node(1, kPlacedDevice), "devicePropertiesMenuItem"); }, true},
    };
    struct Closing {
        const char* what;
        const char* picture;
        std::function<void()> close;
    };
    const Closing closings[] = {
        {"after System Messages was closed", "after-system-messages", [&] { closeSystemMessages(); }},
        {"after the failed-use list was closed", "after-failed-use-list", [&] { closeFailedUseList(); }},
        {"after the save-and-restart question was declined", "after-declined-restart",
         [&] { declineSaveAndRestart(); }},
    };
    // A frame is centred where its code puts it, give or take the frame the
    // toolkit guesses before the manager has told it.
    constexpr int kFrameGuess = 12;
    for (const Dialog& dialog : dialogs) {
        SCOPED_TRACE(dialog.name);
        // A main window of its own: each dialog opens first right after it.
        openMainWindow();
        const std::optional<wxRect> mainFrame = display::framedRect(*gui->mainFrame());
        ASSERT_TRUE(mainFrame);
        const std::optional<Shown> first =
            measure(dialog.name, dialog.open, std::string("placement-") + dialog.picture + "-first");
        ASSERT_TRUE(first);
        const wxPoint centre = centreOf(dialog.centredOnMainWindow ? *mainFrame : wxDisplay(0u).GetClientArea());
        const wxPoint firstCentre = centreOf(first->frame);
        EXPECT_LE(std::abs(firstCentre.x - centre.x), kFrameGuess) << "opened first at " << describe(first->frame);
        EXPECT_LE(std::abs(firstCentre.y - centre.y), kFrameGuess) << "opened first at " << describe(first->frame);
        EXPECT_TRUE(first->tabsWhole) << "a tab is hidden when it opens first";

        for (const Closing& closing : closings) {
            SCOPED_TRACE(closing.what);
            closing.close();
            if (HasFatalFailure()) return;
            const std::optional<Shown> again = measure(
                dialog.name, dialog.open, std::string("placement-") + dialog.picture + "-" + closing.picture);
            ASSERT_TRUE(again);
            EXPECT_EQ(describe(again->frame), describe(first->frame)) << "framed where and as large as at first";
            EXPECT_EQ(describe(again->inside), describe(first->inside)) << "as large inside as at first";
            EXPECT_TRUE(again->tabsWhole) << "a tab is hidden behind the tabs' scroll arrows";
        }
        closeWindow();
    }
}

}  // namespace
