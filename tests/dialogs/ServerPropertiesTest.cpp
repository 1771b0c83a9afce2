// The server properties dialog over the main window, opened from the server
// menu with records posted on the bus: what it shows, what its actions post,
// how it follows the connection, and its rendezvous line.

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <ctime>
#include <set>

#include "BusRecorder.h"
#include "DesktopServices.h"
#include "DialogFixture.h"
#include "LanguageScope.h"
#include "OrvTextEntryDialog.h"
#include "Translation.h"
#include "WindowTexts.h"

namespace {

// Runs the real dialog over a main window and acts as both user and server. A test adjusts the
// record from lab() and hands it to openProperties, which posts it, picks the menu item and runs
// the test's body while the dialog is modal. Inside the body, clicks stand for the user and
// delivered events for the server's reports, while a BusRecorder catches the requests sent out.
// openProperties returns whether the body ran at all, which tests have to check, since otherwise a
// dialog that never opened would pass unnoticed. The modal result is left in `result` for checks
// after closing.
class ServerPropertiesTest : public DialogTest {
protected:
    // Server 1 "Lab" (serial SRV1) at 10.0.0.5:7575, logged in for 41 s.
    ConnectionEvent lab(uint8_t major = 4, uint8_t minor = 9, uint8_t revision = 0) {
        ConnectionEvent c = server(1, "Lab", ConnectionEvent::kHelloAccepted, "SRV1", major, minor, revision);
        c.host = "10.0.0.5";
        c.interfaceName = "eth0";
        // Taken from the real clock because the open dialog counts in real time; the count starts
        // at 41, or a little more when opening is slow.
        c.connectedTime = static_cast<int64_t>(std::time(nullptr)) - 41;
        return c;
    }
    // Opens the dialog for server 1 from its menu and runs `body` in it.
    bool openProperties(const ConnectionEvent& record, const std::function<void(wxDialog&)>& body) {
        // A test that has already opened the window, to prepare it or to bind a recorder after it,
        // keeps that one.
        if (!gui) openWindow();
        post(record);
        // The driver has to exist before the menu item is chosen: the choice shows a modal dialog
        // and does not return until that has closed.
        display::ModalDriver driver(display::ModalDriver::named("serverPropertiesDialog"), body);
        chooseFor(gui->findConnectionItem(record.connectionId), "serverPropertiesMenuItem");
        result = driver.result();
        return driver.ran();
    }

    // Stays wxID_NONE until a dialog has been driven, then holds the result of the latest one.
    int result = wxID_NONE;
};

TEST_F(ServerPropertiesTest, ShowsTheRecordCountsTheTimeAndClosesWithTheConnection) {
    ConnectionEvent record = lab();
    record.remoteAdmin = true;
    const bool ran = openProperties(record, [&](wxDialog& d) {
        EXPECT_EQ(d.GetTitle(), "Server Properties");
        EXPECT_EQ(text(d, "nameTextCtrl"), "Lab");
        EXPECT_EQ(text(d, "versionTextCtrl"), "4.9.0");
        EXPECT_EQ(text(d, "stateTextCtrl"), "Logged in");
        EXPECT_EQ(text(d, "addressTextCtrl"), "10.0.0.5:7575");
        EXPECT_EQ(text(d, "connectionIdTextCtrl"), "1");
        EXPECT_EQ(text(d, "serverNetworkInterfaceTextCtrl"), "eth0");
        EXPECT_EQ(text(d, "serialNumberTextCtrl"), "SRV1");
        EXPECT_TRUE(shown(d, "configureButton")) << "the server offers administration";
        EXPECT_TRUE(shown(d, "ignoredDevicesLabel"));
        EXPECT_TRUE(shown(d, "manageIgnoresLink"));
        EXPECT_FALSE(shown(d, "zelvioTextCtrl")) << "no rendezvous address";
        EXPECT_TRUE(in<wxTextCtrl>(d, "nameTextCtrl").HasFlag(wxTE_READONLY));

        // The count goes on from the value shown at opening, one per second.
        long first = 0;
        // Only the number before the first space is read. A failed ASSERT leaves just this body,
        // not the whole test.
        ASSERT_TRUE(text(d, "connectedForTextCtrl").BeforeFirst(' ').ToLong(&first));
        EXPECT_GE(first, 41);
        // No more than has passed since the connection began: a busy machine
        // may take seconds to open the dialog.
        EXPECT_LE(first, static_cast<int64_t>(std::time(nullptr)) - record.connectedTime);
        // Waiting lets the dialog's events run. With 41 shown at opening, the text has to become
        // exactly "42 sec".
        EXPECT_TRUE(display::yieldUntil([&] { return text(d, "connectedForTextCtrl") == wxString::Format("%ld sec", first + 1); }));

        std::printf("server properties: %s\n", display::saveScreenshot(&d, "server-properties").c_str());

        // Another connection closing, or this one changing otherwise, leaves it open.
        ConnectionEvent other = server(2, "Other", ConnectionEvent::kClosed, "SRV2");
        deliver<EventId::ConnectionChanged>(other);
        ConnectionEvent connecting = record;
        connecting.state = ConnectionEvent::kConnecting;
        deliver<EventId::ConnectionChanged>(connecting);
        EXPECT_TRUE(d.IsModal());

        ConnectionEvent closed = record;
        closed.state = ConnectionEvent::kClosed;
        deliver<EventId::ConnectionChanged>(closed);
        // The modal loop has been told to end, but d still exists while this body runs, so it can
        // be asked.
        EXPECT_FALSE(d.IsModal()) << "the link closed: the dialog goes";
    });
    EXPECT_TRUE(ran);
    // A close forced by the lost link gives the same result as a link or button that closes the
    // dialog.
    EXPECT_EQ(result, wxID_OK);
    EXPECT_FALSE(gui->findConnectionItem(1).IsOk()) << "and the window removed the server as before";
}

TEST_F(ServerPropertiesTest, RenamePostsTheTextAsEnteredAndTheNameFollowsTheServersReport) {
    BusRecorder recorder{EventId::SendRenameServer};
    ASSERT_TRUE(openProperties(lab(), [&](wxDialog& d) {
        wxHyperlinkCtrl& rename = in<wxHyperlinkCtrl>(d, "renameServerLink");
        wxString offered, caption;
        // The expectation answers the prompt in the user's place: it enters "ignored" and cancels,
        // and hands back the text and caption the prompt came up with.
        wxTEST_DIALOG(click(rename), ExpectTextEntry("ignored", wxID_CANCEL, &offered, &caption));
        EXPECT_EQ(offered, "Lab");
        EXPECT_EQ(caption, "Orvane Client");
        // Queued events are delivered first, so a count of zero means that nothing was sent and
        // not that something is still waiting.
        testbus::pump();
        EXPECT_EQ(recorder.count(EventId::SendRenameServer), 0) << "Cancel sends nothing";

        // The outer spaces and the comma show that nothing is trimmed or split, and the empty name
        // shows that OK on an empty field is a request and not a cancel.
        for (const wxString& name : {wxString(" Bench, left "), wxString()}) {
            wxTEST_DIALOG(click(rename), ExpectTextEntry(name, wxID_OK));
            testbus::pump();
            const auto sent = bus::payloadIf<RenameServerPayload>(*recorder.last(EventId::SendRenameServer));
            ASSERT_TRUE(sent);
            EXPECT_EQ(sent->serverSerial, "SRV1");
            EXPECT_EQ(sent->connectionId, 1) << "for this link's server alone";
            EXPECT_EQ(sent->serverName, name) << "sent as entered, even empty";
        }
        EXPECT_EQ(text(d, "nameTextCtrl"), "Lab") << "the name changes when the server says so";

        // Connection id and serial both belong to another server, so this report must leave the
        // name alone.
        ServerConfigChangedEvent other(2, "Elsewhere", "SRV2", false, false, {}, 0, 0);
        deliver<EventId::ServerConfigChangedReceived>(other);
        EXPECT_EQ(text(d, "nameTextCtrl"), "Lab");
        ServerConfigChangedEvent renamed(1, "Bench", "SRV1", false, false, {}, 0, 0);
        deliver<EventId::ServerConfigChangedReceived>(renamed);
        EXPECT_EQ(text(d, "nameTextCtrl"), "Bench");
        wxTEST_DIALOG(click(rename), ExpectTextEntry("", wxID_CANCEL, &offered));
        EXPECT_EQ(offered, "Bench") << "the prompt offers the name now shown";
    }));
    // One request for " Bench, left " and one for the empty name; the two cancelled prompts add
    // none.
    EXPECT_EQ(recorder.count(EventId::SendRenameServer), 2);
}

// The link closes while the user is typing a new name: the prompt stays
// until it is answered, and then the dialog is gone too.
TEST_F(ServerPropertiesTest, LinkClosingUnderTheRenamePromptEndsTheDialogAfterIt) {
    const ConnectionEvent record = lab();
    // Kept outside the drivers' bodies, since the checks inside the prompt would be skipped
    // silently if it never came up.
    bool promptShown = false;
    ASSERT_TRUE(openProperties(record, [&](wxDialog& d) {
        // This second driver is set up inside the first one's body and before the click, because
        // the click does not return until the prompt has been answered.
        display::ModalDriver prompt(display::ModalDriver::ofClass<OrvTextEntryDialog>(), [&](wxDialog& p) {
            promptShown = true;
            ConnectionEvent closed = record;
            closed.state = ConnectionEvent::kClosed;
            deliver<EventId::ConnectionChanged>(closed);
            // Gives the dialog underneath a chance to react to the closed link before the prompt
            // is checked to be still open.
            display::yield();
            EXPECT_TRUE(p.IsModal()) << "the prompt is the user's to answer";
        });
        click(in<wxWindow>(d, "renameServerLink"));
        // The dialog may end only when a later event is handled, so this waits instead of checking
        // once.
        EXPECT_TRUE(display::yieldUntil([&] { return !d.IsModal(); }));
    }));
    EXPECT_TRUE(promptShown);
    EXPECT_EQ(result, wxID_OK);
}

TEST_F(ServerPropertiesTest, LinksAndConfigurePostTheirRequestAndClose) {
    struct Case {
        const char* control;
        EventId posted;
    };
    const Case cases[] = {{"latencyLink", EventId::ShowStatistics},
                          {"manageIgnoresLink", EventId::ShowManageIgnores},
                          {"configureButton", EventId::SendServerAdminRequest}};
    ConnectionEvent record = lab();
    record.remoteAdmin = true;
    // Opened here and not by openProperties, because the recorder in the loop has to be bound
    // after the window and before the dialog is used.
    openWindow();
    // The requests are what is tested here, not the windows they open.
    windowServices().showStatistics = [](GUIController&, wxThreadEvent&) {};
    windowServices().manageIgnores = [](GUIController&, wxThreadEvent&) {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Bound after the window, so it sees the events the window handles.
        BusRecorder recorder{c.posted};
        ASSERT_TRUE(openProperties(record, [&](wxDialog& d) {
            click(in<wxWindow>(d, c.control));
            // The click alone ends the dialog; the request it posted is looked at only after the
            // dialog has gone.
            EXPECT_FALSE(d.IsModal());
        }));
        EXPECT_EQ(result, wxID_OK);
        testbus::pump();
        // The recorder is new in each pass, so exactly one request is expected each time and the
        // counts do not add up over the cases.
        ASSERT_EQ(recorder.count(c.posted), 1);
        const wxThreadEvent& e = *recorder.last(c.posted);
        // The connection id travels differently: the ignore request has it in its payload, with
        // address 0 and an empty string beside it, while the administration request has it in the
        // event's extra long. For the statistics request only the posting is checked.
        if (c.posted == EventId::ShowManageIgnores) {
            const auto p = bus::payloadIf<AddressConnIdStringPayload>(e);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->connectionId, 1);
            EXPECT_EQ(p->address, 0u);
            EXPECT_EQ(p->string, "");
        }
        if (c.posted == EventId::SendServerAdminRequest) {
            EXPECT_EQ(e.GetExtraLong(), 1);
        }
    }
}

TEST_F(ServerPropertiesTest, OlderConnectingAndServiceModeServersShowLess) {
    // A server at 3.8 keeps no ignore list; one still connecting has no
    // version, time or serial and cannot be renamed yet.
    ConnectionEvent connecting = lab(3, 8, 5);
    connecting.state = ConnectionEvent::kConnecting;
    connecting.error = true;
    // With no connected time the version stays blank, although the record carries 3.8.5.
    connecting.connectedTime = 0;
    ASSERT_TRUE(openProperties(connecting, [&](wxDialog& d) {
        EXPECT_EQ(text(d, "stateTextCtrl"), "Connecting (error)");
        EXPECT_EQ(text(d, "versionTextCtrl"), "");
        EXPECT_EQ(text(d, "connectedForTextCtrl"), "");
        // The record does carry SRV1; the field is left blank because the server is still
        // connecting.
        EXPECT_EQ(text(d, "serialNumberTextCtrl"), "");
        EXPECT_FALSE(shown(d, "renameServerLink"));
        EXPECT_FALSE(shown(d, "latencyLink"));
        EXPECT_FALSE(shown(d, "ignoredDevicesLabel"));
        EXPECT_FALSE(shown(d, "manageIgnoresLink"));
        EXPECT_FALSE(shown(d, "configureButton")) << "no remote administration";
    }));

    // The daemon's window front end: no latency, and the actions that need
    // the client's own process only say so.
    closeWindow();
    openWindow();
    // Set once the new window is up and before the dialog opens, so the dialog meets it from its
    // first moment.
    application->isServiceGUI = true;
    ConnectionEvent record = lab();
    record.state = ConnectionEvent::kConnected;
    record.remoteAdmin = true;
    record.zelvioAvailable = true;
    // With the address available but switched off, the link offers to switch it on, and so the
    // refusal speaks of starting and not of stopping.
    record.zelvioEnabled = false;
    record.zelvioAuthorized = 1;
    // One recorder takes both requests, so the zero counts at the end show that a refused action
    // posts nothing.
    BusRecorder recorder{EventId::SendServerAdminRequest, EventId::SendToggleZelvio};
    ASSERT_TRUE(openProperties(record, [&](wxDialog& d) {
        EXPECT_EQ(text(d, "stateTextCtrl"), "Connected");
        EXPECT_TRUE(shown(d, "renameServerLink"));
        EXPECT_FALSE(shown(d, "latencyLink"));
        struct Refusal {
            const char* control;
            const char* message;
        };
        for (const Refusal r : {Refusal{"configureButton", "Currently unavailable when running the client as a service"},
                                Refusal{"zelvioLink", "Cannot start Zelvio when running the client as a service"}}) {
            wxString message, caption;
            long style = 0;
            // The pump is inside the tested block so that a message box opened by a queued event
            // still meets the expectation.
            wxTEST_DIALOG(
                {
                    click(in<wxWindow>(d, r.control));
                    testbus::pump();
                },
                display::ExpectMessageBox(&message, &caption, &style));
            EXPECT_EQ(message, r.message);
            EXPECT_EQ(caption, "Orvane Client");
            // The mask looks at these two flags only, so further style bits do not matter.
            EXPECT_EQ(style & (wxICON_EXCLAMATION | wxOK), wxICON_EXCLAMATION | wxOK);
            // A refusal keeps the dialog open, whereas Configure closes it when the request is
            // really sent.
            EXPECT_TRUE(d.IsModal()) << r.control;
        }
    }));
    EXPECT_EQ(recorder.count(EventId::SendServerAdminRequest), 0);
    EXPECT_EQ(recorder.count(EventId::SendToggleZelvio), 0);
}

// Follows the line through its states in one opening: waiting for an answer, given up, active,
// switched off by the user, and being switched on again. Each step starts from the state the one
// before left behind, so their order matters.
TEST_F(ServerPropertiesTest, RendezvousLineWaitsTogglesAndGivesUp) {
    ConnectionEvent record = lab();
    record.zelvioAvailable = true;
    record.zelvioEnabled = true;
    record.zelvioAuthorized = 0;  // asked for, no answer yet
    // This id and the pin bytes below give the address text checked in the body; both are also
    // used in the rules test.
    record.zelvioId[15] = 58;
    record.zelvioPin = {0, 0, 0, 1};
    wxString opened;
    // A copy to put back at the end, because the replacement below holds a reference to `opened`,
    // which lives only as long as this test.
    const DesktopServices realDesktop = desktopServices();
    desktopServices().openInBrowser = [&](const wxString& address) {
        opened = address;
        return true;
    };
    BusRecorder recorder{EventId::SendToggleZelvio};
    ASSERT_TRUE(openProperties(record, [&](wxDialog& d) {
        wxTextCtrl& address = in<wxTextCtrl>(d, "zelvioTextCtrl");
        EXPECT_TRUE(address.IsShown());
        EXPECT_EQ(address.GetValue(), "11111111111111121-1112");
        EXPECT_FALSE(shown(d, "zelvioLink")) << "nothing to switch while the server has not answered";
        EXPECT_EQ(address.GetForegroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));

        // 2.5 s without an active address: the status line says so, and the
        // server is told once to switch the address off.
        wxHyperlinkCtrl& status = in<wxHyperlinkCtrl>(d, "zelvioStatusLink");
        // Six seconds leave room over the 2.5 s on a slow machine; the wait ends as soon as the
        // label changes.
        EXPECT_TRUE(display::yieldUntil([&] { return status.GetLabel() == "Zelvio unavailable from this server"; },
                                        std::chrono::seconds(6)));
        EXPECT_TRUE(status.IsShown());
        // The request may arrive later than the new label, so it is waited for separately.
        EXPECT_TRUE(display::yieldUntil([&] { return recorder.count(EventId::SendToggleZelvio) == 1; }));
        auto off = bus::payloadIf<ToggleZelvioPayload>(*recorder.last(EventId::SendToggleZelvio));
        ASSERT_TRUE(off);
        EXPECT_FALSE(off->on);
        EXPECT_EQ(off->serverSerial, "SRV1");
        EXPECT_EQ(off->connectionId, 1);

        // The server reports the address active: it can be switched off.
        ServerConfigChangedEvent active(1, "Lab", "SRV1", true, true, record.zelvioId, 1, 1);
        deliver<EventId::ServerConfigChangedReceived>(active);
        wxHyperlinkCtrl& toggle = in<wxHyperlinkCtrl>(d, "zelvioLink");
        // A late answer still counts: the line had already given up, yet the link appears and the
        // address loses its grey.
        EXPECT_TRUE(toggle.IsShown());
        EXPECT_EQ(toggle.GetLabel(), "(Disable)");
        EXPECT_EQ(address.GetToolTipText(), "Send this Zelvio address to anyone and they can connect to this server");
        EXPECT_EQ(address.GetForegroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
        std::printf("server properties with a rendezvous address: %s\n",
                    display::saveScreenshot(&d, "server-properties-zelvio").c_str());
        click(toggle);
        testbus::pump();
        // The click changes nothing by itself except to show the wait. The link stays hidden until
        // the server reports, so a second request cannot be sent meanwhile.
        EXPECT_EQ(address.GetValue(), "Please wait...");
        EXPECT_FALSE(toggle.IsShown());
        off = bus::payloadIf<ToggleZelvioPayload>(*recorder.last(EventId::SendToggleZelvio));
        ASSERT_TRUE(off);
        EXPECT_FALSE(off->on);

        // Switched off, as the next report says: it can be switched on.
        ServerConfigChangedEvent disabled(1, "Lab", "SRV1", true, false, record.zelvioId, 1, 1);
        deliver<EventId::ServerConfigChangedReceived>(disabled);
        // The address comes back from the report although it is switched off; only the tooltip and
        // the link tell the difference.
        EXPECT_EQ(address.GetValue(), "11111111111111121-1112");
        EXPECT_EQ(toggle.GetLabel(), "(Enable)");
        EXPECT_EQ(address.GetToolTipText(), "Zelvio is disabled");
        click(toggle);
        testbus::pump();
        const auto on = bus::payloadIf<ToggleZelvioPayload>(*recorder.last(EventId::SendToggleZelvio));
        ASSERT_TRUE(on);
        EXPECT_TRUE(on->on);
        EXPECT_EQ(on->connectionId, 1);

        // Its label opens the service's help page, through the desktop.
        click(in<wxWindow>(d, "zelvioLabelLink"));
        EXPECT_EQ(opened, "https://www.orvane.example/zelvio");
        // Opening the help page leaves the dialog up, unlike the links that lead to other windows
        // of the client.
        EXPECT_TRUE(d.IsModal());
    }));
    // The automatic switch-off after the wait, then the user's "(Disable)" and "(Enable)".
    EXPECT_EQ(recorder.count(EventId::SendToggleZelvio), 3);
    desktopServices() = realDesktop;
}

// In German every word of the dialog, of what it writes into its fields and
// of the prompt it opens is the language table's German.
TEST_F(ServerPropertiesTest, InGermanEveryTextIsGerman) {
    // Set before anything is opened, so that the window, its menu and the dialog are all built
    // under German, and held to the end of the test.
    LanguageScope german("DE-DE");
    const std::set<wxString> table = display::tableTexts("DE-DE");
    // With an empty table each text would be reported as not German; this stops with one clear
    // failure instead.
    ASSERT_FALSE(table.empty());
    // A text has to match a table entry as a whole. The client's name is let through because it is
    // the same in every language.
    const auto expectGerman = [&](wxWindow& window) {
        for (const display::ShownText& shown : display::shownTexts(window))
            EXPECT_TRUE(table.count(shown.text) || shown.text == "Orvane Client")
                << shown.where << " shows \"" << shown.text << "\", which is no German text of the table";
    };
    const auto de = [](const char* key) { return lookupTranslation(key, "DE-DE"); };
    ConnectionEvent record = lab();
    // The error flag makes the state field join two table texts, so that both parts are tested.
    record.error = true;
    record.remoteAdmin = true;
    record.zelvioAvailable = true;
    record.zelvioEnabled = true;
    record.zelvioAuthorized = 1;
    record.zelvioId[15] = 58;
    record.transportId = record.zelvioId;  // this link goes through the rendezvous service
    BusRecorder recorder{EventId::SendToggleZelvio};
    ASSERT_TRUE(openProperties(record, [&](wxDialog& d) {
        expectGerman(d);
        // Put together from two entries, this text is no table entry itself, so it is compared
        // with its parts joined.
        EXPECT_EQ(text(d, "stateTextCtrl"), de("SERVER_STATE_LOGGED_IN") + " (" + de("SERVER_STATE_ERROR") + ")");
        EXPECT_EQ(text(d, "addressTextCtrl"), de("ADDRESS_VIA_ZELVIO"));
        // The count goes on in German.
        long first = 0;
        ASSERT_TRUE(text(d, "connectedForTextCtrl").BeforeFirst(' ').ToLong(&first));
        // The unit is taken from the table's format, so the number read above has to fit back into
        // it exactly.
        EXPECT_EQ(text(d, "connectedForTextCtrl"), wxString::Format(de("CONNECTED_FOR_SECONDS"), first));
        EXPECT_TRUE(display::yieldUntil(
            [&] { return text(d, "connectedForTextCtrl") == wxString::Format(de("CONNECTED_FOR_SECONDS"), first + 1); }));
        std::printf("server properties in German: %s\n",
                    display::saveScreenshot(&d, "server-properties-all-german").c_str());

        // The rename prompt and its buttons.
        bool prompted = false;
        // In place before the click, which shows the prompt; `prompted` proves afterwards that its
        // texts were really looked at.
        display::ModalDriver prompt(display::ModalDriver::ofClass<OrvTextEntryDialog>(), [&](wxDialog& p) {
            prompted = true;
            expectGerman(p);
            std::printf("rename prompt in German: %s\n", display::saveScreenshot(&p, "rename-prompt-de").c_str());
        });
        click(in<wxWindow>(d, "renameServerLink"));
        EXPECT_TRUE(prompted);

        // Switching the rendezvous address off: the field waits in German.
        click(in<wxWindow>(d, "zelvioLink"));
        testbus::pump();
        EXPECT_EQ(text(d, "zelvioTextCtrl"), de("PLEASE_WAIT_TEXT"));
    }));
    // Only the user's click: the address was already active at opening, so no automatic switch-off
    // is added.
    EXPECT_EQ(recorder.count(EventId::SendToggleZelvio), 1);

    // The window front end of a service refuses in German too.
    closeWindow();
    openWindow();
    application->isServiceGUI = true;
    // The transport id no longer equals zelvioId, so this time the link is a direct one.
    record.transportId = {};
    ASSERT_TRUE(openProperties(record, [&](wxDialog& d) {
        // The address is still on in this record, so its link leads to the refusal to stop, the
        // counterpart of the refusal to start tested in English.
        for (const char* control : {"configureButton", "zelvioLink"}) {
            wxString message, caption;
            long style = 0;
            wxTEST_DIALOG(
                {
                    click(in<wxWindow>(d, control));
                    testbus::pump();
                },
                display::ExpectMessageBox(&message, &caption, &style));
            // The message is looked up whole, so a refusal with a single English word in it would
            // fail.
            EXPECT_TRUE(table.count(message)) << control << ": " << message;
        }
    }));
}

TEST_F(ServerPropertiesTest, NothingOpensWithoutAServerRecordSelected) {
    openWindow();
    post(lab());
    // Gives the tree an item under the server that is not itself a server, for the second attempt
    // below.
    post(device(1, 7, "Stick"));
    int shown = 0;
    // The driver covers both attempts, so a dialog opened by either one raises the count.
    display::ModalDriver driver(display::ModalDriver::named("serverPropertiesDialog"), [&](wxDialog&) { ++shown; });
    tree().UnselectAll();
    choose("serverPropertiesMenuItem");
    // A selected device does not stand in for the server it belongs to.
    tree().SelectItem(node(1, 7));
    choose("serverPropertiesMenuItem");
    EXPECT_EQ(shown, 0);
}

}  // namespace
