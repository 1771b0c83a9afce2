// A server's reverse clients, opened from the server menu: the version gate,
// the list asked for and shown, additions and removals sent at once, and the
// dialog going with its link.

#include <wx/listbox.h>

#include "BusRecorder.h"
#include "DialogFixture.h"
#include "OrvTextEntryDialog.h"
#include "Payloads.h"

namespace {

class ReverseClientsTest : public DialogTest {
protected:
    // Server 1 "Lab" (serial SRV1) of `major.minor.revision`.
    void openFor(uint8_t major, uint8_t minor, uint8_t revision, bool secure = false) {
        openWindow();
        ConnectionEvent c = server(1, "Lab", ConnectionEvent::kHelloAccepted, "SRV1", major, minor, revision);
        c.secure = secure;
        post(c);
    }
    bool openClients(const std::function<void(wxDialog&)>& body) {
        display::ModalDriver driver(display::ModalDriver::named("reverseClientsDialog"), body);
        chooseFor(gui->findConnectionItem(1), "reverseClientsMenuItem");
        testbus::pump();
        result = driver.result();
        return driver.ran();
    }
    static void add(wxDialog& d, const wxString& typed, int answer = wxID_OK) {
        wxTEST_DIALOG(click(in<wxWindow>(d, "addButton")), ExpectTextEntry(typed, answer));
        testbus::pump();
    }
    // The list of `serial` from the link `connectionId` (the dialog's is 1).
    static void answerList(const wxString& serial, const wxString& list, uint16_t connectionId = 1) {
        deliver<EventId::ListReverseClientsAckReceived>(ListReverseClientsAckPayload(serial, list, connectionId));
    }
    // What went to the server: "<id> <serial> <host> <port> @<connection>",
    // "226 <serial> @<connection>" (the list asked of a link) or "76 <serial>".
    std::vector<wxString> sent() {
        std::vector<wxString> out;
        for (const wxThreadEvent& e : recorder.events) {
            const auto r = bus::payloadIf<ReversePayload>(e);
            if (r && e.GetId() == static_cast<int>(EventId::SendListReverseClientsOfLink))
                out.push_back(wxString::Format("%d %s @%u", e.GetId(), r->serverSerial,
                                               static_cast<unsigned>(r->connectionId)));
            else if (r)
                out.push_back(wxString::Format("%d %s %s %u @%u", e.GetId(), r->serverSerial, r->clientHost,
                                               r->clientPort, static_cast<unsigned>(r->connectionId)));
            else if (auto s = bus::payloadIf<StringPayload>(e))
                out.push_back(wxString::Format("%d %s", e.GetId(), s->string));
        }
        return out;
    }

    // Server 1's link, as the connection reports it when it has closed.
    void closeLink(uint16_t connectionId = 1) {
        deliver<EventId::ConnectionChanged>(
            server(connectionId, "Lab", ConnectionEvent::kClosed, connectionId == 1 ? "SRV1" : "SRV2", 4, 9, 0));
    }

    int result = wxID_NONE;
    // The error boxes the dialog asks for, answered.
    MessageBoxAnswers errorBoxes{wxID_OK};
    BusRecorder recorder{EventId::SendListReverseClients, EventId::SendListReverseClientsOfLink,
                         EventId::SendAddReverseClient, EventId::SendRemoveReverseClient};
};

TEST_F(ReverseClientsTest, AServerBefore245GetsTheRefusal) {
    openFor(2, 4, 4);
    EXPECT_FALSE(openClients([](wxDialog&) {}));
    EXPECT_TRUE(sent().empty()) << "nothing asked of the server";
    EXPECT_EQ(errorBoxes.errorTexts(), std::vector<wxString>{"Requires version 2.4.5 or later of the Server"});
}

TEST_F(ReverseClientsTest, TheServersListIsAskedForAndShown) {
    openFor(2, 4, 5);
    std::vector<wxString> askedBeforeShown;
    ASSERT_TRUE(openClients([&](wxDialog& d) {
        askedBeforeShown = sent();
        EXPECT_EQ(d.GetTitle(), "Specify Reverse Clients");
        EXPECT_EQ(d.GetSize(), wxSize(450, 400));
        EXPECT_TRUE(listRows(d).empty()) << "until the server answers";
        answerList("SRV1", "10.0.0.5:7573,,desk.lab:7572,");
        EXPECT_EQ(listRows(d), (std::vector<wxString>{"10.0.0.5:7573", "", "desk.lab:7572"}));
        std::printf("reverse clients: %s\n", display::saveScreenshot(&d, "reverse-clients").c_str());
        // Another server's late answer is not this server's list, nor is
        // that of another link whose server gives the same serial.
        answerList("SRV9", "elsewhere:7573");
        answerList("SRV1", "twin:7573", 2);
        answerList("SRV1", "unknown:7573", 0);
        EXPECT_EQ(listRows(d).size(), 3u);
        answerList("SRV1", "");
        EXPECT_TRUE(listRows(d).empty());
    }));
    EXPECT_EQ(askedBeforeShown, std::vector<wxString>{"226 SRV1 @1"}) << "asked of the link it was opened for";
}

TEST_F(ReverseClientsTest, AddingTakesTheListenerPortOfTheLink) {
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        openFor(4, 9, 0, secure);
        recorder.clear();
        ASSERT_TRUE(openClients([&](wxDialog& d) {
            add(d, "ignored", wxID_CANCEL);
            add(d, "10.0.0.5");
            add(d, "10.0.0.5:9000");
            add(d, "[fe80::1]:7000");
            add(d, "a,b");  // refused: the server's list is ","-joined too
            EXPECT_EQ(listRows(d), (std::vector<wxString>{secure ? "10.0.0.5:7572" : "10.0.0.5:7573", "10.0.0.5:9000",
                                                      "[fe80::1]:7000"}));
        }));
        const wxString port = secure ? "7572" : "7573";
        EXPECT_EQ(sent(), (std::vector<wxString>{"226 SRV1 @1", "74 SRV1 10.0.0.5 " + port + " @1",
                                                 "74 SRV1 10.0.0.5 9000 @1", "74 SRV1 [fe80::1] 7000 @1"}));
        EXPECT_EQ(errorBoxes.errorTexts(), std::vector<wxString>{"\"a,b\" cannot be added: give a host name or IP address, "
                                                  "optionally with :port, without spaces or commas."});
        errorBoxes.boxes.clear();
        closeWindow();
    }
}

TEST_F(ReverseClientsTest, RemovingTheSelectedRow) {
    openFor(4, 9, 0);
    ASSERT_TRUE(openClients([&](wxDialog& d) {
        answerList("SRV1", "[fe80::1]:7000,10.0.0.5:7573,bare");
        recorder.clear();
        auto& list = in<wxListBox>(d, "listBox");
        list.SetSelection(wxNOT_FOUND);
        click(in<wxWindow>(d, "delButton"));
        testbus::pump();
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(errorBoxes.errorTexts(),
                  std::vector<wxString>{"Please select an item from the list before clicking this Delete button."});
        for (const char* row : {"[fe80::1]:7000", "bare"}) {
            list.SetSelection(list.FindString(row));
            click(in<wxWindow>(d, "delButton"));
        }
        testbus::pump();
        EXPECT_EQ(sent(), (std::vector<wxString>{"75 SRV1 [fe80::1] 7000 @1", "75 SRV1 bare 0 @1"}));
        EXPECT_EQ(listRows(d), std::vector<wxString>{"10.0.0.5:7573"});
    }));
}

TEST_F(ReverseClientsTest, EveryWayOfClosingGoesThroughTheCloseButton) {
    openFor(4, 9, 0);
    // The close box and Escape come to the Close button, the dialog's only one.
    for (const bool byButton : {true, false}) {
        ASSERT_TRUE(openClients([&](wxDialog& d) {
            if (byButton)
                click(in<wxWindow>(d, "wxID_OK"));
            else
                d.Close();
            EXPECT_FALSE(d.IsModal());
        }));
        EXPECT_EQ(result, wxID_OK);
        // A late answer finds nothing of the dialog bound.
        answerList("SRV1", "late:7573");
    }
}

// The link closes while the dialog is open, as a server's link may drop at
// any moment: the dialog goes with it, as the server properties do. A click
// that reaches it afterwards (queued before the close) neither asks for an
// address nor sends or takes away a row: its link reaches no server.
TEST_F(ReverseClientsTest, TheDialogClosesWithItsLinkAndAClickAfterDoesNothing) {
    openFor(4, 9, 0);
    ASSERT_TRUE(openClients([&](wxDialog& d) {
        answerList("SRV1", "10.0.0.5:7573");
        // Another link closing, or this one changing otherwise, leaves it open.
        closeLink(2);
        ConnectionEvent renamed = server(1, "Bench", ConnectionEvent::kHelloAccepted, "SRV1", 4, 9, 0);
        deliver<EventId::ConnectionChanged>(renamed);
        EXPECT_TRUE(d.IsModal());

        recorder.clear();
        closeLink();
        EXPECT_FALSE(d.IsModal()) << "the link closed: the dialog goes";

        display::ModalDriver prompt(display::ModalDriver::ofClass<OrvTextEntryDialog>(), [](wxDialog&) {}, wxID_OK);
        click(in<wxWindow>(d, "addButton"));
        in<wxListBox>(d, "listBox").SetSelection(0);
        click(in<wxWindow>(d, "delButton"));
        testbus::pump();
        EXPECT_FALSE(prompt.ran()) << "an address asked for a link that is gone";
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(listRows(d), std::vector<wxString>{"10.0.0.5:7573"});
    }));
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(errorBoxes.boxes.empty());
}

// The link closes while the user types an address: the prompt is the
// user's to answer, what it takes then goes to no server and shows in no
// row, and the dialog goes once the prompt has.
TEST_F(ReverseClientsTest, LinkClosingUnderTheAddPromptAddsNothingAndEndsTheDialogAfterIt) {
    openFor(4, 9, 0);
    bool promptShown = false;
    ASSERT_TRUE(openClients([&](wxDialog& d) {
        recorder.clear();
        display::ModalDriver prompt(
            display::ModalDriver::ofClass<OrvTextEntryDialog>(),
            [&](wxDialog& p) {
                promptShown = true;
                closeLink();
                display::yield();
                EXPECT_TRUE(p.IsModal()) << "the prompt is the user's to answer";
                static_cast<OrvTextEntryDialog&>(p).SetValue("desk.lab");
            },
            wxID_OK);
        click(in<wxWindow>(d, "addButton"));
        testbus::pump();
        EXPECT_TRUE(listRows(d).empty()) << "a row that went to no server";
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(display::yieldUntil([&] { return !d.IsModal(); }));
    }));
    EXPECT_TRUE(promptShown);
    EXPECT_EQ(result, wxID_OK);
}

// Several selected servers get their dialogs one after the other: a server
// whose link closed while an earlier one's dialog was open gets none, since
// what it would send reaches no server; one whose link stays gets its own.
TEST_F(ReverseClientsTest, AServerWhoseLinkClosedBeforeItsTurnGetsNoDialog) {
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "the second link closes" : "the second link stays");
        openFor(4, 9, 0);
        post(server(2, "Bench", ConnectionEvent::kHelloAccepted, "SRV2", 4, 9, 0));
        recorder.clear();
        // The toolkit gives the selection in an order of its own.
        wxString asked;
        display::ModalDriver first(display::ModalDriver::named("reverseClientsDialog"), [&](wxDialog&) {
            asked = sent().at(0);
            if (closes) closeLink(asked == "226 SRV1 @1" ? 2 : 1);
        });
        display::ModalDriver second(
            [&](wxDialog* d) { return first.ran() && d->GetName() == "reverseClientsDialog"; }, [](wxDialog&) {});
        tree().UnselectAll();
        tree().SelectItem(gui->findConnectionItem(1));
        tree().SelectItem(gui->findConnectionItem(2));
        choose("reverseClientsMenuItem");
        EXPECT_TRUE(first.ran());
        EXPECT_EQ(second.ran(), !closes);
        const wxString other = asked == "226 SRV1 @1" ? "226 SRV2 @2" : "226 SRV1 @1";
        EXPECT_EQ(sent(), closes ? std::vector<wxString>{asked} : (std::vector<wxString>{asked, other}));
        closeWindow();
    }
}

}  // namespace
