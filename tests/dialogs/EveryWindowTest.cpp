// Every window a user opens from the main window, opened as the user opens
// it: each comes up without a complaint of the toolkit (the display tests'
// main fails the running test on one), and Escape closes each as its Close
// or Cancel does. The windows that come up by themselves wait for the modal
// dialog that runs.

#include <glib.h>
#include <gtest/gtest-spi.h>
#include <wx/listctrl.h>

#include <functional>

#include "DialogFixture.h"
#include "MessageListWindow.h"
#include "OrvTextEntryDialog.h"
#include "StatisticsViewer.h"
#include "ToolkitLog.h"

namespace {

class EveryWindowTest : public DialogTest {
protected:
    // A connected server "Lab" with a device, two servers in the manual list.
    void openScene() {
        openWindow({{"/Settings/ManualHubs", "192.0.2.10:7575,lab.example:7575"}});
        gui->start();
        post(server(1, "Lab"));
        post(device(1, 7, "Stick"));
    }

    // Escape as the toolkit delivers a key: to the focused control of
    // `window` (the window itself when the focus is elsewhere), from where it
    // travels up to the window.
    static void pressEscape(wxWindow& window) {
        wxWindow* target = wxWindow::FindFocus();
        if (!target || wxGetTopLevelParent(target) != &window) target = &window;
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(target);
        target->HandleWindowEvent(key);
    }

    // Shown, and every size and paint of its first showing handled.
    static void showsFully(wxWindow& window) {
        ASSERT_TRUE(display::waitUntilMapped(&window));
        display::settle();
        display::yield();
    }

    template <class T>
    T* topWindow() {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* w = dynamic_cast<T*>(top); w && !w->IsBeingDeleted()) return w;
        return nullptr;
    }

    void message(const wxString& text) {
        bus::post<EventId::DisplayCoalescableMessageBox>(MessageBoxEvent(text, MessageBoxEvent::kWarning));
        testbus::pump();
    }
    void warning(const wxString& text) {
        wxLogRecordInfo info;
        bus::post<EventId::LogItemAdded>(LogItemEvent(wxLOG_Warning, text, info));
        testbus::pump();
    }
};

TEST_F(EveryWindowTest, TheToolkitsComplaintsFailTheTest) {
    // The listener the other tests rely on is in place.
    EXPECT_NONFATAL_FAILURE(g_log("Gtk", G_LOG_LEVEL_CRITICAL, "gtk_made_up: assertion 'size >= 0' failed"),
                            "the toolkit complained: Gtk: gtk_made_up: assertion 'size >= 0' failed");
    EXPECT_NONFATAL_FAILURE(g_log("Gtk", G_LOG_LEVEL_WARNING, "Negative content width -5"),
                            "Negative content width");
    // A machine's own state is no fault of a window.
    const std::size_t before = display::toolkitComplaints().size();
    g_log("GLib-GIO", G_LOG_LEVEL_WARNING, "no session bus here");
    EXPECT_EQ(display::toolkitComplaints().size(), before);
}

TEST_F(EveryWindowTest, EveryModalWindowOpensCleanlyAndEscapeClosesIt) {
    openScene();
    struct Case {
        const char* window;
        display::ModalDriver::Match match;
        std::function<void()> open;
    };
    using D = display::ModalDriver;
    const Case cases[] = {
        {"Server Properties", D::named("serverPropertiesDialog"),
         [&] { chooseFor(gui->findConnectionItem(1), "serverPropertiesMenuItem"); }},
        {"Reverse Clients", D::named("reverseClientsDialog"),
         [&] { chooseFor(gui->findConnectionItem(1), "reverseClientsMenuItem"); }},
        {"Device Properties", D::named("devicePropertiesDialog"),
         [&] { chooseFor(node(1, 7), "devicePropertiesMenuItem"); }},
        {"custom device event prompt", D::ofClass<OrvTextEntryDialog>(),
         [&] { chooseFor(node(1, 7), "deviceCustomEventHandlerMenuItem"); }},
        {"Specify USB Server (with entries)", D::named("specifyHubsDialog"), [&] { choose("manualHubsMenuItem"); }},
        {"Advanced Settings", D::named("settingsDialog"), [&] { choose("settingsMenuItem"); }},
        {"About", D::named("aboutDialog"), [&] { choose("aboutMenuItem"); }},
        {"ignored devices", D::named("manageIgnoresDialog"),
         [&] { bus::post<EventId::ShowManageIgnores>(AddressConnIdStringPayload(0, 1, wxString())); }},
        {"device password", D::named("saveablePasswordDialog"),
         [&] { bus::post<EventId::RequestDevicePassword>(RequestDevicePasswordPayload(7, 1, false)); }},
        {"nickname prompt", D::ofClass<OrvTextEntryDialog>(),
         [&] {
             bus::post<EventId::DisplayNicknameChangeDialog>(DisplayNicknameChangeDialogPayload(
                 "", "Please enter a nickname for this device", 1, 7, 0x1234, 7, "", false, gui->mainFrame()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        bool endedByEscape = false;
        display::ModalDriver driver(c.match, [&](wxDialog& d) {
            showsFully(d);
            pressEscape(d);
            endedByEscape = !d.IsModal();
        });
        c.open();
        testbus::pump();
        ASSERT_TRUE(driver.ran()) << "not opened";
        EXPECT_TRUE(endedByEscape);
    }
}

TEST_F(EveryWindowTest, EveryToolWindowOpensCleanlyAndEscapeClosesIt) {
    openScene();

    choose("systemMessagesMenuItem");
    wxDialog& log = *gui->logViewer()->dialog;
    showsFully(log);
    pressEscape(log);
    EXPECT_FALSE(log.IsShown()) << "System Messages";

    bus::post(EventId::ShowStatistics);
    testbus::pump();
    StatisticsViewer* statistics = topWindow<StatisticsViewer>();
    ASSERT_NE(statistics, nullptr);
    showsFully(*statistics);
    pressEscape(*statistics);
    EXPECT_TRUE(display::yieldUntil([&] { return topWindow<StatisticsViewer>() == nullptr; })) << "Statistics";

    message("The device Stick is busy, it will be used when it is free");
    MessageListWindow* list = topWindow<MessageListWindow>();
    ASSERT_NE(list, nullptr);
    showsFully(*list);
    pressEscape(*list);
    EXPECT_FALSE(list->IsShown()) << "message list";
    EXPECT_EQ(list->list()->GetItemCount(), 0) << "dismissed as by OK";
}

TEST_F(EveryWindowTest, WindowsThatComeUpByThemselvesWaitForTheModalDialog) {
    openScene();
    wxDialog& log = *gui->logViewer()->dialog;
    bool shownDuring = true;
    display::ModalDriver driver(display::ModalDriver::named("serverPropertiesDialog"), [&](wxDialog& d) {
        showsFully(d);
        warning("Connection 2 (Office) remotely disconnected");
        message("The device Stick is busy, it will be used when it is free");
        display::yield();
        MessageListWindow* list = topWindow<MessageListWindow>();
        shownDuring = log.IsShown() || (list && list->IsShown());
        // The dialog is still the one the user answers.
        EXPECT_TRUE(d.IsModal());
    });
    chooseFor(gui->findConnectionItem(1), "serverPropertiesMenuItem");
    ASSERT_TRUE(driver.ran());
    EXPECT_FALSE(shownDuring) << "neither came up over the modal dialog";

    // Once it has closed, both come up, and can be closed.
    ASSERT_TRUE(display::yieldUntil([&] {
        MessageListWindow* list = topWindow<MessageListWindow>();
        return log.IsShown() && list && list->IsShown();
    }));
    EXPECT_TRUE(log.IsEnabled());
    EXPECT_TRUE(gui->logViewer()->logTextCtrl->GetValue().Contains("Connection 2 (Office) remotely disconnected"));
    pressEscape(log);
    EXPECT_FALSE(log.IsShown());

    // Without a modal dialog a warning brings the window up at once.
    warning("Connection 3 (Lab) remotely disconnected");
    EXPECT_TRUE(log.IsShown());
}

}  // namespace
