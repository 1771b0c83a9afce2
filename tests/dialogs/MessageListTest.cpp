// The message list and the nickname prompt, reached through the bus as the
// rest of the client reaches them, and the text prompt they share.

#include <wx/button.h>
#include <wx/listctrl.h>

#include "BusRecorder.h"
#include "DialogFixture.h"
#include "MessageListWindow.h"
#include "OrvTextEntryDialog.h"

namespace {

// Drives the message list and the nickname prompt by posting bus events and pumping them, then
// inspects the windows, log lines and recorded events that result. Each test opens the window
// first, because the helpers work on its frame. A prompt blocks until it is answered, so the
// driver or expectation that answers it has to be in place before the pump or ShowModal that opens
// it.
class MessageListTest : public DialogTest {
protected:
    // Posting only queues the event; the pump has it handled before the caller looks at the
    // result.
    void message(const wxString& text, int64_t style) {
        bus::post<EventId::DisplayCoalescableMessageBox>(MessageBoxEvent(text, style));
        testbus::pump();
    }
    // The message list of this window, if one has been made.
    MessageListWindow* messageList() {
        // The parent is checked as well as the type, so a list belonging to another frame is not
        // taken for this one. Null is a normal answer, and the log test relies on it.
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* list = dynamic_cast<MessageListWindow*>(top); list && list->GetParent() == gui->mainFrame())
                return list;
        return nullptr;
    }
    static int iconOf(wxListCtrl* list, long row) {
        // GetItem fills in just what the mask asks for, so without the image bit the icon index
        // would not be fetched.
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE | wxLIST_MASK_TEXT);
        list->GetItem(item);
        return item.GetImage();
    }
};

TEST_F(MessageListTest, MessagesGatherInOneWindowWithTheirIconsAndComeBackAfterOk) {
    openWindow();
    gui->start();
    message("Unable to connect to 10.0.0.9:7575 (timed out)", MessageBoxEvent::kError);
    MessageListWindow* window = messageList();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(display::waitUntilMapped(window));
    // Counting starts after the first message has mapped the window, so that first show is left
    // out and the expected count is 0. Skip lets the normal handling of the event go on.
    int shows = 0;
    window->Bind(wxEVT_SHOW, [&](wxShowEvent& e) {
        if (e.IsShown()) ++shows;
        e.Skip();
    });
    message("The device Stick is busy, it will be used when it is free", MessageBoxEvent::kWarning);
    message("Server Lab: firmware 4.9.1 is available", MessageBoxEvent::kInformation);
    display::yield();

    EXPECT_EQ(messageList(), window) << "one window for all of them";
    EXPECT_EQ(window->GetTitle(), "Orvane Client");
    EXPECT_FALSE(window->HasFlag(wxCLOSE_BOX)) << "dismissed with OK only";
    EXPECT_FALSE(window->IsModal());
    wxListCtrl* list = window->list();
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(list->GetItemText(0), "Unable to connect to 10.0.0.9:7575 (timed out)");
    // The image index follows the severity: 0 for error, 1 for warning, 2 for information.
    EXPECT_EQ(iconOf(list, 0), 0);
    EXPECT_EQ(iconOf(list, 1), 1);
    EXPECT_EQ(iconOf(list, 2), 2);
    EXPECT_EQ(shows, 0) << "shown once, then rows are only added";
    // Row 1 holds the longest of the three texts, and it arrived after the first row, so the
    // column must have grown with it.
    EXPECT_GE(list->GetColumnWidth(0), list->GetTextExtent(list->GetItemText(1)).GetWidth())
        << "the column is as wide as its widest row";
    std::printf("message list: %s\n", display::saveScreenshot(window, "message-list").c_str());

    // OK hides the window and empties its list but does not destroy it, which is why the window
    // and list pointers are still used below.
    click(in<wxButton>(*window, "okButton"));
    EXPECT_FALSE(window->IsShown());
    EXPECT_EQ(list->GetItemCount(), 0);

    // Both the error and the warning bit: the error icon.
    message("Not authorised to use this device", MessageBoxEvent::kError | wxICON_EXCLAMATION);
    EXPECT_EQ(messageList(), window) << "the same window comes back";
    EXPECT_TRUE(display::waitUntilMapped(window));
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(iconOf(list, 0), 0);
    EXPECT_EQ(window->rowCount(), 1);
}

TEST_F(MessageListTest, WithALogTargetOrAsTheServicesWindowMessagesGoToTheLog) {
    // Each pass turns on one condition alone: first a log file with the flag off, then the flag
    // with an empty log target.
    for (const bool service : {false, true}) {
        SCOPED_TRACE(service ? "service window" : "log file");
        openWindow({}, service ? "" : dir.file("client.log"));
        application->isServiceGUI = service;
        testbus::LogCapture log;
        message("Unable to connect to 10.0.0.9:7575", MessageBoxEvent::kError);
        display::yield();
        EXPECT_EQ(messageList(), nullptr) << "no window";
        EXPECT_TRUE(log.contains("Unable to connect to 10.0.0.9:7575"));
        // Closed inside the loop so that the next pass opens its own window with the other log
        // target.
        closeWindow();
    }
}

class TextPromptTest : public DialogTest {};

// The shared prompt as a user sees it: the client's caption, the initial
// text selected in full, OK and Cancel.
TEST_F(TextPromptTest, SelectsItsTextAndKeepsItOnCancel) {
    openWindow();
    gui->start();
    struct Case {
        wxString typed;
        int button;
        wxString value;
    };
    // The Cancel case types a new name and still expects the initial one, so the typed text must
    // not reach GetValue; with OK even an empty entry replaces it.
    const Case cases[] = {{"", wxID_OK, ""}, {"Printer", wxID_CANCEL, "Old name"}, {"Printer", wxID_OK, "Printer"}};
    bool pictured = false;
    for (const Case& c : cases) {
        OrvTextEntryDialog prompt(gui->mainFrame(), "Please enter a nickname for this device", "Old name");
        display::ModalDriver driver(display::ModalDriver::ofClass<OrvTextEntryDialog>(), [&](wxDialog& d) {
            auto& asked = static_cast<OrvTextEntryDialog&>(d);
            EXPECT_EQ(asked.GetTitle(), "Orvane Client");
            long from = -1, to = -1;
            asked.textField()->GetSelection(&from, &to);
            EXPECT_EQ(from, 0);
            // The initial text "Old name" has 8 characters, so a selection from 0 to 8 covers it.
            EXPECT_EQ(to, 8) << "typing replaces the whole initial text";
            EXPECT_GE(asked.textField()->GetSize().GetWidth(), 300);
            if (!pictured) {
                std::printf("nickname prompt: %s\n", display::saveScreenshot(&d, "nickname-prompt").c_str());
                pictured = true;
            }
            asked.textField()->SetValue(c.typed);
            // The press is sent as an event to the dialog itself, and ShowModal then returns the
            // id of the pressed button.
            wxCommandEvent press(wxEVT_BUTTON, c.button);
            press.SetEventObject(d.FindWindow(c.button));
            d.GetEventHandler()->ProcessEvent(press);
        });
        EXPECT_EQ(prompt.ShowModal(), c.button);
        EXPECT_EQ(prompt.GetValue(), c.value);
    }
}

class NicknamePromptTest : public DialogTest {
protected:
    DisplayNicknameChangeDialogPayload request(bool addressOnly = false, wxWindow* parent = nullptr) {
        return DisplayNicknameChangeDialogPayload("Old", "Please enter a nickname for this device", 1, 0x10001, 0x1234,
                                                  0x5678, "SER-1", addressOnly, parent ? parent : gui->mainFrame());
    }
    void ask(const DisplayNicknameChangeDialogPayload& p) {
        bus::post<EventId::DisplayNicknameChangeDialog>(p);
        testbus::pump();
    }
};

TEST_F(NicknamePromptTest, SendsTheNicknameQualifiedAsAskedAndRefusesAComma) {
    openWindow();
    BusRecorder recorder{EventId::SendSetDeviceNickname};
    // Dereferences the last recorded event, so it may be called only once something has been sent;
    // the count is asserted before its first use.
    auto last = [&] { return bus::payloadIf<SetDeviceNicknamePayload>(*recorder.last(EventId::SendSetDeviceNickname)); };

    wxString offered, caption;
    wxTEST_DIALOG(ask(request()), ExpectTextEntry("Printer", wxID_OK, &offered, &caption));
    EXPECT_EQ(offered, "Old");
    EXPECT_EQ(caption, "Orvane Client");
    ASSERT_EQ(recorder.count(EventId::SendSetDeviceNickname), 1);
    EXPECT_EQ(last()->nickname, "Printer");
    EXPECT_EQ(last()->idVendor, 0x1234);
    EXPECT_EQ(last()->idProduct, 0x5678);
    EXPECT_EQ(last()->deviceSerial, "SER-1");
    EXPECT_EQ(last()->address, 0x10001u);

    // The request's own flag is enough to blank the identity, while the setting has not been
    // written yet.
    wxTEST_DIALOG(ask(request(true)), ExpectTextEntry("Printer", wxID_OK));
    EXPECT_EQ(last()->idVendor, 0xFFFF);
    EXPECT_EQ(last()->idProduct, 0xFFFF);
    EXPECT_EQ(last()->deviceSerial, "");

    // Written while the window is open, the setting takes effect on the next request, whose own
    // flag is off.
    settings::write(application.get(), settings::QualifyNicknameByAddress, true);
    wxTEST_DIALOG(ask(request()), ExpectTextEntry("", wxID_OK));
    EXPECT_EQ(last()->idVendor, 0xFFFF);
    EXPECT_EQ(last()->nickname, "") << "an empty entry is sent as it is";
    ASSERT_EQ(recorder.count(EventId::SendSetDeviceNickname), 3);

    wxTEST_DIALOG(ask(request()), ExpectTextEntry("never", wxID_CANCEL));
    wxString message, boxCaption;
    long style = 0;
    // Two dialogs are answered in the order listed: the text entry, then the box that refuses the
    // comma. The second pump leaves room for a box that comes with a later event.
    wxTEST_DIALOG(
        {
            ask(request());
            testbus::pump();
        },
        ExpectTextEntry("Left,Right", wxID_OK), display::ExpectMessageBox(&message, &boxCaption, &style));
    EXPECT_EQ(message, "Sorry, the nickname cannot contain a comma.");
    EXPECT_EQ(style & wxICON_EXCLAMATION, wxICON_EXCLAMATION);
    EXPECT_EQ(recorder.count(EventId::SendSetDeviceNickname), 3) << "neither Cancel nor a comma sends anything";
}

TEST_F(NicknamePromptTest, PromptOverItsLiveParentOnly) {
    openWindow();
    gui->start();
    // A window of another subsystem asks (the toolkit parents a prompt only
    // to a window on the screen).
    auto* viewer = new wxFrame(nullptr, wxID_ANY, "viewer");
    viewer->Show();
    ASSERT_TRUE(display::waitUntilMapped(viewer));
    wxWindow* parent = nullptr;
    // The wanted parent is captured by value because it is a parameter that is gone once the
    // driver is returned; the outer variable is captured by reference and outlives both drivers.
    auto expectParent = [&parent](wxWindow* want) {
        return display::ModalDriver(display::ModalDriver::ofClass<OrvTextEntryDialog>(), [&parent, want](wxDialog& d) {
            parent = d.GetParent();
            EXPECT_EQ(parent, want);
        });
    };
    {
        // The block ends this driver's life before the second prompt, which expects a different
        // parent.
        auto driver = expectParent(viewer);
        ask(request(false, viewer));
        EXPECT_TRUE(driver.ran());
    }
    // The window that asked has gone before the request is handled.
    bus::post<EventId::DisplayNicknameChangeDialog>(request(false, viewer));
    // Deleted directly because Destroy may put off the deletion of a frame until idle time, and
    // the window has to be gone before the pump.
    delete viewer;
    {
        auto driver = expectParent(gui->mainFrame());
        testbus::pump();
        EXPECT_TRUE(driver.ran());
    }
}

}  // namespace
