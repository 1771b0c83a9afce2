// A server's ignored devices, opened as the server properties' link opens
// them: the list asked for and shown in columns, and entries taken off
// exactly as the server listed them.

#include <wx/listbox.h>
#include <wx/stattext.h>

#include "BusRecorder.h"
#include "DialogFixture.h"
#include "Payloads.h"

namespace {

class IgnoredDevicesTest : public DialogTest {
protected:
    bool openIgnores(const std::function<void(wxDialog&)>& body) {
        display::ModalDriver driver(display::ModalDriver::named("manageIgnoresDialog"), body);
        bus::post<EventId::ShowManageIgnores>(AddressConnIdStringPayload(0, 3, wxString()));
        testbus::pump();
        testbus::pump();
        result = driver.result();
        return driver.ran();
    }
    // The server's answer, over link `connectionId` (the dialog's is 3).
    static void answerList(const wxString& list, uint16_t connectionId = 3) {
        bus::post<EventId::IgnoredDevicesList>(AddressConnIdStringPayload(0, connectionId, list));
        testbus::pump();
    }
    static void closeLink(uint16_t connectionId) {
        deliver<EventId::ConnectionChanged>(server(connectionId, "Lab", ConnectionEvent::kClosed));
    }
    std::vector<wxString> sent() {
        std::vector<wxString> out;
        for (const wxThreadEvent& e : recorder.events) {
            if (auto p = bus::payloadIf<AddressConnIdStringPayload>(e))
                out.push_back(wxString::Format("%d %u %u %s", e.GetId(), p->address, p->connectionId, p->string));
        }
        return out;
    }

    int result = wxID_NONE;
    // The error boxes the dialog asks for, answered.
    MessageBoxAnswers errorBoxes{wxID_OK};
    BusRecorder recorder{EventId::SendListIgnoredDevices, EventId::SendRemoveIgnoredDevice};
};

TEST_F(IgnoredDevicesTest, TheServersListInColumnsAndUnignoringSendsTheEntryBack) {
    openWindow();
    ASSERT_TRUE(openIgnores([&](wxDialog& d) {
        EXPECT_EQ(sent(), std::vector<wxString>{"101 0 3 "}) << "asked for as it opens";
        EXPECT_EQ(d.GetTitle(), "Ignored Devices");
        EXPECT_TRUE(listRows(d).empty());
        answerList("0951/1666/ABC123,046d/c52b,0951/zz/S1,,1a86/7523/CH340 Serial");
        EXPECT_EQ(listRows(d), (std::vector<wxString>{"0x0951       0x1666       ABC123", "0x046d       0xc52b       ",
                                                  "0951/zz/S1", "0x1a86       0x7523       CH340 Serial"}));
        auto& list = in<wxListBox>(d, "listBox");
        auto& heading = in<wxStaticText>(d, "manageIgnoresColumnHeading");
        EXPECT_TRUE(list.GetFont().IsFixedWidth());
        EXPECT_TRUE(heading.GetFont().IsFixedWidth());
        EXPECT_EQ(heading.GetLabel().find("Product Id"), listRows(d)[0].find("0x1666"));
        EXPECT_GE(list.GetSize().GetWidth(), 350);
        list.SetSelection(0);
        std::printf("ignored devices: %s\n", display::saveScreenshot(&d, "ignored-devices").c_str());

        recorder.clear();
        list.SetSelection(wxNOT_FOUND);
        click(in<wxWindow>(d, "delButton"));
        testbus::pump();
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(errorBoxes.errorTexts(),
                  std::vector<wxString>{"Please select an item from the list before clicking this Delete button."});

        recorder.clear();
        list.SetSelection(0);
        click(in<wxWindow>(d, "delButton"));
        list.SetSelection(1);  // the entry whose product id is no number
        click(in<wxWindow>(d, "delButton"));
        testbus::pump();
        EXPECT_EQ(sent(), (std::vector<wxString>{"103 0 3 0951/1666/ABC123", "103 0 3 0951/zz/S1"}));
        EXPECT_EQ(listRows(d), (std::vector<wxString>{"0x046d       0xc52b       ",
                                                  "0x1a86       0x7523       CH340 Serial"}));

        answerList("");
        EXPECT_TRUE(listRows(d).empty());
    }));
}

// Another server's list (late, asked for by a dialog closed since) is not
// shown: an entry taken off it would go to this server.
TEST_F(IgnoredDevicesTest, AnotherLinksListIsNotShown) {
    openWindow();
    ASSERT_TRUE(openIgnores([&](wxDialog& d) {
        answerList("0951/1666/ABC123", 4);
        EXPECT_TRUE(listRows(d).empty());
        answerList("046d/c52b");
        EXPECT_EQ(listRows(d), std::vector<wxString>{"0x046d       0xc52b       "});
        click(in<wxWindow>(d, "wxID_OK"));
    }));
}

// The link closes while the dialog is open: the dialog goes with it, as the
// server properties it was opened from do. A click queued before the close
// sends nothing, and a list that comes after shows nothing.
TEST_F(IgnoredDevicesTest, TheDialogClosesWithItsLinkAndAClickAfterDoesNothing) {
    openWindow();
    ASSERT_TRUE(openIgnores([&](wxDialog& d) {
        answerList("0951/1666/ABC123,046d/c52b");
        closeLink(4);
        EXPECT_TRUE(d.IsModal()) << "another link closed";

        recorder.clear();
        closeLink(3);
        EXPECT_FALSE(d.IsModal()) << "its link closed: the dialog goes";
        in<wxListBox>(d, "listBox").SetSelection(0);
        click(in<wxWindow>(d, "delButton"));
        answerList("1a86/7523");
        testbus::pump();
        EXPECT_TRUE(sent().empty()) << "an entry sent over a link that is gone";
        EXPECT_EQ(listRows(d).size(), 2u);
    }));
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(errorBoxes.boxes.empty());
}

TEST_F(IgnoredDevicesTest, EveryWayOfClosingGoesThroughTheCloseButton) {
    openWindow();
    for (const bool byButton : {true, false}) {
        ASSERT_TRUE(openIgnores([&](wxDialog& d) {
            if (byButton)
                click(in<wxWindow>(d, "wxID_OK"));
            else
                d.Close();
        }));
        EXPECT_EQ(result, wxID_OK);
        answerList("0951/1666");
    }
}

}  // namespace
