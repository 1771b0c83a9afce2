// The message list, reached through the bus as the rest of the client
// reaches it, and the text prompt every window shares.

#include <wx/button.h>
#include <wx/listctrl.h>

#include "DialogFixture.h"
#include "MessageListWindow.h"
#include "OrvTextEntryDialog.h"

namespace {

class MessageListTest : public DialogTest {
protected:
    void message(const wxString& text, int64_t style) {
        bus::post<EventId::DisplayCoalescableMessageBox>(MessageBoxEvent(text, style));
        testbus::pump();
    }
    // The message list of this window, if one has been made.
    MessageListWindow* messageList() {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* list = dynamic_cast<MessageListWindow*>(top); list && list->GetParent() == gui->mainFrame())
                return list;
        return nullptr;
    }
    static int iconOf(wxListCtrl* list, long row) {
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
    EXPECT_EQ(iconOf(list, 0), 0);
    EXPECT_EQ(iconOf(list, 1), 1);
    EXPECT_EQ(iconOf(list, 2), 2);
    EXPECT_EQ(shows, 0) << "shown once, then rows are only added";
    EXPECT_GE(list->GetColumnWidth(0), list->GetTextExtent(list->GetItemText(1)).GetWidth())
        << "the column is as wide as its widest row";
    std::printf("message list: %s\n", display::saveScreenshot(window, "message-list").c_str());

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
    for (const bool service : {false, true}) {
        SCOPED_TRACE(service ? "service window" : "log file");
        openWindow({}, service ? "" : dir.file("client.log"));
        application->isServiceGUI = service;
        testbus::LogCapture log;
        message("Unable to connect to 10.0.0.9:7575", MessageBoxEvent::kError);
        display::yield();
        EXPECT_EQ(messageList(), nullptr) << "no window";
        EXPECT_TRUE(log.contains("Unable to connect to 10.0.0.9:7575"));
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
            EXPECT_EQ(to, 8) << "typing replaces the whole initial text";
            EXPECT_GE(asked.textField()->GetSize().GetWidth(), 300);
            if (!pictured) {
                std::printf("nickname prompt: %s\n", display::saveScreenshot(&d, "nickname-prompt").c_str());
                pictured = true;
            }
            asked.textField()->SetValue(c.typed);
            wxCommandEvent press(wxEVT_BUTTON, c.button);
            press.SetEventObject(d.FindWindow(c.button));
            d.GetEventHandler()->ProcessEvent(press);
        });
        EXPECT_EQ(prompt.ShowModal(), c.button);
        EXPECT_EQ(prompt.GetValue(), c.value);
    }
}

}  // namespace
