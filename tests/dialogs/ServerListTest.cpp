// The server list dialog, opened from the root menu: the list as the settings
// hold it, additions and removals as bus events, the Delete key and the two
// reverse listener switches.

#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/notebook.h>

#include "BusRecorder.h"
#include "DialogFixture.h"
#include "OrvTextEntryDialog.h"
#include "Payloads.h"

namespace {

class ServerListTest : public DialogTest {
protected:
    bool openList(const std::function<void(wxDialog&)>& body) {
        display::ModalDriver driver(display::ModalDriver::named("specifyHubsDialog"), body);
        choose("manualHubsMenuItem");
        return driver.ran();
    }
    // Types `typed` into the add prompt and answers `answer`.
    void add(wxDialog& d, const wxString& typed, int answer = wxID_OK) {
        wxTEST_DIALOG(click(in<wxWindow>(d, "addButton")),
                      ExpectTextEntry(typed, answer, &offered, &caption, &prompt));
        testbus::pump();
    }
    // What went to discovery, one text per event, in order.
    std::vector<wxString> sent() {
        std::vector<wxString> out;
        for (const wxThreadEvent& e : recorder.events) {
            if (auto hp = bus::payloadIf<HostPortPayload>(e))
                out.push_back(wxString::Format("%d %s %u", e.GetId(), hp->host, hp->port));
            else if (auto s = bus::payloadIf<StringPayload>(e))
                out.push_back(wxString::Format("%d %s", e.GetId(), s->string));
            else
                out.push_back(wxString::Format("%d", e.GetId()));
        }
        return out;
    }
    static void select(wxDialog& d, std::initializer_list<const char*> texts) {
        auto& list = in<wxListBox>(d, "listBox");
        list.DeselectAll();
        for (const char* t : texts) list.SetSelection(list.FindString(t, true));
    }

    // The error boxes the dialog asks for, answered.
    MessageBoxAnswers errorBoxes{wxID_OK};
    BusRecorder recorder{EventId::AddManualHub,        EventId::RemoveManualHub,        EventId::AddZelvioAddress,
                         EventId::RemoveZelvioAddress, EventId::ToggleReverseLookup,    EventId::ToggleSSLReverseLookup};
    wxString offered, caption, prompt;
};

constexpr const char* kZelvio = "2NEpo7TZRRrLZSi2U-6pmQ";

TEST_F(ServerListTest, ShowsTheListAndTheListenersAsTheSettingsHoldThem) {
    openWindow({{"/Settings/ManualHubs", "lab:7575,,alpha:7600"}, {"/General/SSLReverseLookup", "1"}});
    ASSERT_TRUE(openList([&](wxDialog& d) {
        EXPECT_EQ(d.GetTitle(), "USB Servers");
        auto& pages = in<wxNotebook>(d, "notebook");
        ASSERT_EQ(pages.GetPageCount(), 2u);
        EXPECT_EQ(pages.GetPageText(0), "USB Servers");
        EXPECT_EQ(pages.GetPageText(1), "Advanced");
        EXPECT_EQ(pages.GetSelection(), 0);
        EXPECT_EQ(listRows(d), (std::vector<wxString>{"", "alpha:7600", "lab:7575"})) << "sorted, the empty entry kept";
        EXPECT_TRUE(in<wxListBox>(d, "listBox").HasMultipleSelection());
        EXPECT_FALSE(in<wxCheckBox>(d, "reverseCheckBox").GetValue());
        EXPECT_TRUE(in<wxCheckBox>(d, "sslReverseCheckBox").GetValue());
        std::printf("server list: %s\n", display::saveScreenshot(&d, "server-list").c_str());
        pages.SetSelection(1);
        display::settle();
        std::printf("server list, listeners: %s\n", display::saveScreenshot(&d, "server-list-advanced").c_str());

        // Each click is a switch; the state is the receiver's.
        wxCommandEvent click(wxEVT_CHECKBOX, in<wxCheckBox>(d, "reverseCheckBox").GetId());
        in<wxCheckBox>(d, "reverseCheckBox").GetEventHandler()->ProcessEvent(click);
        wxCommandEvent sslClick(wxEVT_CHECKBOX, in<wxCheckBox>(d, "sslReverseCheckBox").GetId());
        in<wxCheckBox>(d, "sslReverseCheckBox").GetEventHandler()->ProcessEvent(sslClick);
        testbus::pump();
    }));
    EXPECT_EQ(sent(), (std::vector<wxString>{"59", "60"}));
    EXPECT_EQ(setting("/Settings/ManualHubs"), "lab:7575,,alpha:7600") << "the dialog itself stores nothing";
}

TEST_F(ServerListTest, AddingServersAndRendezvousAddresses) {
    openWindow({{"/Settings/ManualHubs", "myserver:7600"}});
    ASSERT_TRUE(openList([&](wxDialog& d) {
        // Cancel, and OK on the offered text, add nothing.
        add(d, "ignored", wxID_CANCEL);
        EXPECT_EQ(offered, "server.local:7575");
        EXPECT_EQ(caption, "Orvane Client");
        EXPECT_EQ(prompt, "Enter the Server to add in the format host:port, or a Zelvio address");
        add(d, "server.local:7575");
        EXPECT_TRUE(sent().empty());

        add(d, "Bench.Lab:7601");
        add(d, "lab.local");
        add(d, kZelvio);
        add(d, "MyServer:7600");  // already listed: asked for again, listed once
        EXPECT_EQ(listRows(d), (std::vector<wxString>{kZelvio, "bench.lab:7601", "lab.local:7575", "myserver:7600"}));

        // What no list entry can be is refused with a message, nothing sent.
        add(d, "a,b:7575");
        add(d, ":7575");
        EXPECT_EQ(listRows(d).size(), 4u);
    }));
    EXPECT_EQ(sent(), (std::vector<wxString>{"21 Bench.Lab 7601", "21 lab.local 7575", wxString("23 ") + kZelvio,
                                             "21 MyServer 7600"}));
    ASSERT_EQ(errorBoxes.boxes.size(), 2u);
    EXPECT_EQ(errorBoxes.boxes[1].message, "\":7575\" cannot be added: give a host name or IP address, optionally "
                                           "with :port, without spaces or commas.");
    EXPECT_EQ(errorBoxes.boxes[1].caption, "Orvane Client");
    EXPECT_TRUE(errorBoxes.boxes[1].style & wxICON_ERROR);
}

TEST_F(ServerListTest, RemovingTheSelectionWithTheButtonOrTheDeleteKey) {
    openWindow({{"/Settings/ManualHubs", wxString("lab:7575,fe80::1:7575,") + kZelvio + ",Old:80,bare,,x:"}});
    ASSERT_TRUE(openList([&](wxDialog& d) {
        // Nothing selected: an error box, nothing else.
        in<wxListBox>(d, "listBox").DeselectAll();
        click(in<wxWindow>(d, "delButton"));
        testbus::pump();
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(errorBoxes.errorTexts(),
                  std::vector<wxString>{"Please select an item from the list before clicking this Delete button."});

        // Three at once, each of its kind; an IPv6 entry splits at its last colon.
        select(d, {"lab:7575", "fe80::1:7575", kZelvio});
        click(in<wxWindow>(d, "delButton"));
        testbus::pump();
        EXPECT_EQ(sent(), (std::vector<wxString>{wxString("24 ") + kZelvio, "22 fe80::1 7575", "22 lab 7575"}));
        EXPECT_EQ(listRows(d), (std::vector<wxString>{"", "bare", "Old:80", "x:"}));
        recorder.clear();

        // The Delete key, wherever the focus is in the dialog.
        select(d, {"bare", "x:"});
        in<wxWindow>(d, "addButton").SetFocus();
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_DELETE;
        key.SetEventObject(&in<wxWindow>(d, "addButton"));
        d.GetEventHandler()->ProcessEvent(key);
        testbus::pump();
        EXPECT_EQ(sent(), (std::vector<wxString>{"22 bare 0", "22 x 0"}));
        EXPECT_EQ(listRows(d), (std::vector<wxString>{"", "Old:80"}));

        // Other keys go on to their control.
        recorder.clear();
        select(d, {"Old:80"});
        wxKeyEvent other(wxEVT_CHAR_HOOK);
        other.m_keyCode = 'a';
        EXPECT_FALSE(d.GetEventHandler()->ProcessEvent(other)) << "skipped";
        testbus::pump();
        EXPECT_TRUE(sent().empty());
    }));
}

}  // namespace
