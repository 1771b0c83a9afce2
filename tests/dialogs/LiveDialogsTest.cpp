// The dialogs of the running client on a desktop (a window manager on the
// virtual display): the window with the real connection manager and
// protocol handler, talking over loopback to the simulated USB server.
// Properties opened from the context menus show what the server reported
// and follow it: a rename comes back through the server's report, a device
// released or gone and a link closed show in the open dialog.

#include <wx/datetime.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <ctime>

#include "BusRecorder.h"
#include "DialogFixture.h"
#include "FoundServer.h"
#include "LatencyGraph.h"
#include "OrvTextEntryDialog.h"
#include "ProgramServices.h"
#include "SimulatedServer.h"
#include "StatisticsViewer.h"
#include "TCPTransport.h"

namespace {

constexpr uint32_t kPrinter = 0x10001;

class LiveDialogsTest : public DialogTest {
protected:
    void configure(WindowTestApplication& app) override {
        app.services.createConnectionManager = [](LocalApplication& a) {
            return makeConnectionManagerControl(
                a, [](Application*) { return std::vector<std::unique_ptr<LookupService>>(); });
        };
    }
    // The window, its core and connection manager, connected to the simulated server.
    void connect(std::map<wxString, wxString> settings = {}) {
        ASSERT_TRUE(sim.start());
        settings["/General/AutoRefreshLookupPeriod"] = "3600";
        openWindow(settings);
        gui->start();
        connectApplicationTo(sim.port());
        ASSERT_TRUE(display::yieldUntil([&] { return node(1, kPrinter).IsOk(); }, std::chrono::seconds(10)))
            << "the server and its device show in the tree";
    }
    void TearDown() override {
        if (gui) {
            bus::post(EventId::CloseAllConnections);
            display::yieldUntil([&] { return !gui->findConnectionItem(1).IsOk() && !gui->findConnectionItem(2).IsOk(); });
        }
        DialogTest::TearDown();
        sim.stop();
        twin.stop();
    }

    // The simulated server (reverse client "10.0.0.5:7573") and a second
    // one that gives its serial, as a server may give another's ("Twin
    // Server", reverse client "build.lab:7573"), each with a printer, the
    // twin on connection 2.
    void connectWithATwin() {
        sim.addDevice(sim::SimulatedServer::Device::make(kPrinter, 0x04b8, 0x0005));
        sim.setReverseClients({"10.0.0.5:7573"});
        sim::SimulatedServer::Options options = twin.options();
        options.name = "Twin Server";
        options.serial = sim.options().serial;
        options.hostname = "twinhost";
        twin.setOptions(options);
        twin.addDevice(sim::SimulatedServer::Device::make(kPrinter, 0x04b8, 0x0005));
        twin.setReverseClients({"build.lab:7573"});
        ASSERT_TRUE(twin.start());
        connect();
        found::serverAt(twin.port(), nullptr, wxString::Format("127.0.0.1:%u", static_cast<unsigned>(twin.port())));
        ASSERT_TRUE(display::yieldUntil([&] { return node(2, kPrinter).IsOk(); }, std::chrono::seconds(10)));
    }

    display::WindowManager wm;
    sim::SimulatedServer sim;
    // A second server, for the tests that need one.
    sim::SimulatedServer twin;
};

TEST_F(LiveDialogsTest, ServerPropertiesShowTheLinkFollowARenameAndCloseWithTheLink) {
    sim.addDevice(sim::SimulatedServer::Device::make(kPrinter, 0x04b8, 0x0005));
    connect();
    const wxString address = wxString::Format("127.0.0.1:%u", static_cast<unsigned>(sim.port()));
    display::ModalDriver driver(display::ModalDriver::named("serverPropertiesDialog"), [&](wxDialog& d) {
        EXPECT_EQ(text(d, "nameTextCtrl"), "Simulated Server");
        EXPECT_EQ(text(d, "versionTextCtrl"), "4.9.0");
        EXPECT_EQ(text(d, "stateTextCtrl"), "Logged in");
        EXPECT_EQ(text(d, "addressTextCtrl"), address);
        EXPECT_EQ(text(d, "serialNumberTextCtrl"), "SIM-0001");
        EXPECT_EQ(text(d, "serverNetworkInterfaceTextCtrl"), "lo");
        EXPECT_EQ(text(d, "connectionIdTextCtrl"), "1");
        EXPECT_TRUE(text(d, "connectedForTextCtrl").EndsWith(" sec"));
        std::printf("server properties of the simulated server: %s\n",
                    display::saveScreenshot(&d, "server-properties-simulated-server").c_str());
        std::printf("the same on the desktop: %s\n", display::saveScreenshot(nullptr, "server-properties-desktop").c_str());

        // Renamed through the prompt: the server's report brings the name back.
        wxTEST_DIALOG(click(in<wxWindow>(d, "renameServerLink")), ExpectTextEntry("Bench Server", wxID_OK));
        EXPECT_TRUE(display::yieldUntil([&] { return text(d, "nameTextCtrl") == "Bench Server"; }, std::chrono::seconds(10)));
        EXPECT_EQ(sim.options().name, "Bench Server");

        // The server closes the link while the dialog is open.
        sim.injectFault(0, sim::SimulatedServer::Fault::GracefulClose);
        EXPECT_TRUE(display::yieldUntil([&] { return !d.IsModal(); }, std::chrono::seconds(10)))
            << "the dialog closes with its connection";
    });
    chooseFor(gui->findConnectionItem(1), "serverPropertiesMenuItem");
    EXPECT_TRUE(driver.ran());
    EXPECT_EQ(driver.result(), wxID_OK);
}

// The server drops the link while the user types an address into its Reverse
// Clients dialog, and comes back on a new link before the answer: what was
// typed goes to no server and shows in no row, and the dialog goes with its
// link. The server's node on the new link opens a dialog of its own, whose
// addition reaches the server.
TEST_F(LiveDialogsTest, ReverseClientsCloseWithTheLinkAndTheServerBackOnANewLinkHasItsOwn) {
    sim.addDevice(sim::SimulatedServer::Device::make(kPrinter, 0x04b8, 0x0005));
    sim.setReverseClients({"10.0.0.5:7573"});
    connect();
    if (HasFatalFailure()) return;
    BusRecorder changes{EventId::SendAddReverseClient, EventId::SendRemoveReverseClient};
    bool promptShown = false;
    display::ModalDriver clients(display::ModalDriver::named("reverseClientsDialog"), [&](wxDialog& d) {
        ASSERT_TRUE(display::yieldUntil([&] { return listRows(d).size() == 1; }, std::chrono::seconds(10)));
        display::ModalDriver prompt(
            display::ModalDriver::ofClass<OrvTextEntryDialog>(),
            [&](wxDialog& p) {
                promptShown = true;
                sim.injectFault(0, sim::SimulatedServer::Fault::GracefulClose);
                ASSERT_TRUE(display::yieldUntil([&] { return !gui->findConnectionItem(1).IsOk(); },
                                                std::chrono::seconds(10)));
                found::serverAt(sim.port());
                ASSERT_TRUE(display::yieldUntil([&] { return node(2, kPrinter).IsOk(); }, std::chrono::seconds(10)))
                    << "the server is back on link 2";
                EXPECT_TRUE(p.IsModal()) << "the prompt is the user's to answer";
                static_cast<OrvTextEntryDialog&>(p).SetValue("desk.lab");
            },
            wxID_OK);
        click(in<wxWindow>(d, "addButton"));
        EXPECT_TRUE(promptShown);
        EXPECT_EQ(listRows(d), std::vector<wxString>{"10.0.0.5:7573"}) << "a row that went to no server";
        EXPECT_TRUE(display::yieldUntil([&] { return !d.IsModal(); }, std::chrono::seconds(10)))
            << "the dialog closes with its link";
    });
    chooseFor(gui->findConnectionItem(1), "reverseClientsMenuItem");
    ASSERT_TRUE(clients.ran());
    EXPECT_EQ(clients.result(), wxID_OK);
    testbus::pump();
    EXPECT_TRUE(changes.events.empty()) << "sent for a link that is gone";

    display::ModalDriver again(display::ModalDriver::named("reverseClientsDialog"), [&](wxDialog& d) {
        ASSERT_TRUE(display::yieldUntil([&] { return listRows(d).size() == 1; }, std::chrono::seconds(10)));
        wxTEST_DIALOG(click(in<wxWindow>(d, "addButton")), ExpectTextEntry("desk.lab", wxID_OK));
        EXPECT_EQ(listRows(d), (std::vector<wxString>{"10.0.0.5:7573", "desk.lab:7573"}));
        EXPECT_TRUE(display::yieldUntil(
            [&] { return sim.reverseClients() == std::vector<std::string>{"10.0.0.5:7573", "desk.lab:7573"}; },
            std::chrono::seconds(10)));
        click(in<wxWindow>(d, "wxID_OK"));
    });
    chooseFor(gui->findConnectionItem(2), "reverseClientsMenuItem");
    ASSERT_TRUE(again.ran());
    EXPECT_EQ(sim.reverseClients(), (std::vector<std::string>{"10.0.0.5:7573", "desk.lab:7573"}))
        << "the server got the address once, from the dialog of its link";
}

// Two servers that give one serial, as a server may give another's: Rename in
// the second's properties and an addition in its reverse clients reach that
// server alone.
TEST_F(LiveDialogsTest, ServerPropertiesAndReverseClientsOfOneOfTwoServersWithOneSerialReachItAlone) {
    connectWithATwin();
    if (HasFatalFailure()) return;
    constexpr uint8_t kRenameServer = 40, kCustomEvent = 47;
    // Every request the window sent the first server before this one has
    // reached it once this one has: each link sends in order.
    const auto allReachedTheFirst = [&] {
        const size_t before = sim.countReceived(kCustomEvent);
        bus::post<EventId::SendCustomEvent>(AddressConnIdStringPayload(kPrinter, 1, "BARRIER"));
        return display::yieldUntil([&] { return sim.countReceived(kCustomEvent) > before; }, std::chrono::seconds(10));
    };

    display::ModalDriver properties(display::ModalDriver::named("serverPropertiesDialog"), [&](wxDialog& d) {
        EXPECT_EQ(text(d, "connectionIdTextCtrl"), "2");
        EXPECT_EQ(text(d, "serialNumberTextCtrl"), "SIM-0001");
        wxTEST_DIALOG(click(in<wxWindow>(d, "renameServerLink")), ExpectTextEntry("Bench Twin", wxID_OK));
        EXPECT_TRUE(display::yieldUntil([&] { return text(d, "nameTextCtrl") == "Bench Twin"; }, std::chrono::seconds(10)));
        click(in<wxWindow>(d, "closeButton"));
    });
    chooseFor(gui->findConnectionItem(2), "serverPropertiesMenuItem");
    ASSERT_TRUE(properties.ran());
    EXPECT_EQ(twin.countReceived(kRenameServer), 1u);
    ASSERT_TRUE(allReachedTheFirst());
    EXPECT_EQ(sim.countReceived(kRenameServer), 0u) << "the other server with the serial was renamed too";
    EXPECT_EQ(sim.options().name, "Simulated Server");

    display::ModalDriver clients(display::ModalDriver::named("reverseClientsDialog"), [&](wxDialog& d) {
        ASSERT_TRUE(display::yieldUntil([&] { return listRows(d).size() == 1; }, std::chrono::seconds(10)));
        wxTEST_DIALOG(click(in<wxWindow>(d, "addButton")), ExpectTextEntry("desk.lab", wxID_OK));
        EXPECT_TRUE(display::yieldUntil(
            [&] { return twin.reverseClients() == std::vector<std::string>{"build.lab:7573", "desk.lab:7573"}; },
            std::chrono::seconds(10)));
        click(in<wxWindow>(d, "wxID_OK"));
    });
    chooseFor(gui->findConnectionItem(2), "reverseClientsMenuItem");
    ASSERT_TRUE(clients.ran());
    ASSERT_TRUE(allReachedTheFirst());
    EXPECT_EQ(sim.reverseClients(), std::vector<std::string>{"10.0.0.5:7573"}) << "the other server took the addition";
}

// The same two servers: each one's Reverse Clients lists that server's own
// clients every time it opens, whatever list the other server sends
// meanwhile, and a removal there reaches that server, which then has it no
// more, while the other keeps its own.
TEST_F(LiveDialogsTest, ReverseClientsOfEachOfTwoServersWithOneSerialListAndRemoveItsOwn) {
    connectWithATwin();
    if (HasFatalFailure()) return;
    const auto shows = [&](wxDialog& d, const std::vector<wxString>& rows) {
        return display::yieldUntil([&] { return listRows(d) == rows; }, std::chrono::seconds(10));
    };
    // Bound before any dialog: an answer recorded here has been through the
    // open dialog's own handler.
    BusRecorder answers{EventId::ListReverseClientsAckReceived};
    const auto answersFrom = [&](uint16_t connectionId) {
        return std::count_if(answers.events.begin(), answers.events.end(), [&](const wxThreadEvent& e) {
            const auto list = bus::payloadIf<ListReverseClientsAckPayload>(e);
            return list && list->connectionId == connectionId;
        });
    };
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        display::ModalDriver clients(display::ModalDriver::named("reverseClientsDialog"), [&](wxDialog& d) {
            EXPECT_TRUE(shows(d, {"build.lab:7573"})) << listRows(d).size() << " rows, the first "
                                                      << (listRows(d).empty() ? wxString() : listRows(d)[0]);
            // The other server's list, asked for another window, comes back
            // while the dialog is open: it is not this server's.
            const auto before = answersFrom(1);
            bus::post<EventId::SendListReverseClientsOfLink>(ReversePayload(sim.options().serial, "", 0, 1));
            EXPECT_TRUE(display::yieldUntil([&] { return answersFrom(1) > before; }, std::chrono::seconds(10)));
            EXPECT_EQ(listRows(d), std::vector<wxString>{"build.lab:7573"});
            click(in<wxWindow>(d, "wxID_OK"));
        });
        chooseFor(gui->findConnectionItem(2), "reverseClientsMenuItem");
        ASSERT_TRUE(clients.ran());
    }

    display::ModalDriver remove(display::ModalDriver::named("reverseClientsDialog"), [&](wxDialog& d) {
        ASSERT_TRUE(shows(d, {"build.lab:7573"}));
        auto& list = in<wxListBox>(d, "listBox");
        list.SetSelection(list.FindString("build.lab:7573"));
        click(in<wxWindow>(d, "delButton"));
        EXPECT_TRUE(listRows(d).empty());
        EXPECT_TRUE(display::yieldUntil([&] { return twin.reverseClients().empty(); }, std::chrono::seconds(10)))
            << "the removal shown did not reach the server";
        click(in<wxWindow>(d, "wxID_OK"));
    });
    chooseFor(gui->findConnectionItem(2), "reverseClientsMenuItem");
    ASSERT_TRUE(remove.ran());

    // Opened again, it shows what the server has now; the other server's
    // dialog shows that server's list, which the removal did not touch.
    const auto answeredBefore = answersFrom(2);
    display::ModalDriver again(display::ModalDriver::named("reverseClientsDialog"), [&](wxDialog& d) {
        EXPECT_TRUE(display::yieldUntil([&] { return answersFrom(2) > answeredBefore; }, std::chrono::seconds(10)));
        EXPECT_TRUE(listRows(d).empty()) << listRows(d).size() << " rows";
        click(in<wxWindow>(d, "wxID_OK"));
    });
    chooseFor(gui->findConnectionItem(2), "reverseClientsMenuItem");
    ASSERT_TRUE(again.ran());
    display::ModalDriver first(display::ModalDriver::named("reverseClientsDialog"), [&](wxDialog& d) {
        EXPECT_TRUE(shows(d, {"10.0.0.5:7573"}));
        click(in<wxWindow>(d, "wxID_OK"));
    });
    chooseFor(gui->findConnectionItem(1), "reverseClientsMenuItem");
    ASSERT_TRUE(first.ran());
    EXPECT_EQ(sim.reverseClients(), std::vector<std::string>{"10.0.0.5:7573"});
}

TEST_F(LiveDialogsTest, DevicePropertiesShowWhoHoldsItFollowItsReleaseAndCloseWhenItGoes) {
    // Held by another client for a day and more, last touched 12 s ago.
    sim::SimulatedServer::Device printer = sim::SimulatedServer::Device::make(kPrinter, 0x04b8, 0x0005);
    printer.product = "Label Printer";
    printer.vendor = "Maker";
    printer.serial = "LP-0042";
    printer.state = 3;
    printer.boundUuid = {0x99};
    printer.clientId = "alice";
    printer.boundHostname = "alice-pc";
    printer.boundIPv4 = {192, 168, 1, 20};
    printer.boundSeconds = 27 * 3600 + 3 * 60 + 10;
    printer.lastAccessSeconds = 12;
    sim.addDevice(printer);
    connect();

    display::ModalDriver driver(display::ModalDriver::named("devicePropertiesDialog"), [&](wxDialog& d) {
        EXPECT_EQ(text(d, "nameTextCtrl"), "Label Printer");
        EXPECT_EQ(text(d, "vendorIdTextCtrl"), "0x04B8");
        EXPECT_EQ(text(d, "productIdTextCtrl"), "0x0005");
        EXPECT_EQ(text(d, "serialTextCtrl"), "LP-0042");
        EXPECT_EQ(text(d, "addressTextCtrl"), "65537");
        // The server answers how long and how recently.
        EXPECT_TRUE(display::yieldUntil(
            [&] {
                return label(d, "inUseLabel").EndsWith("(27:03:10 ago)") &&
                       label(d, "lastAccessedTimeLabel") == "Last accessed 12 sec ago";
            },
            std::chrono::seconds(10)))
            << label(d, "inUseLabel") << " / " << label(d, "lastAccessedTimeLabel");
        EXPECT_TRUE(label(d, "inUseLabel")
                        .StartsWith("This device is being used by:\n\nUSER: alice\nHOST: alice-pc\nIP: 192.168.1.20\n"));
        std::printf("device properties of a device of the simulated server: %s\n",
                    display::saveScreenshot(&d, "device-properties-simulated-server").c_str());
        std::printf("the same on the desktop: %s\n", display::saveScreenshot(nullptr, "device-properties-desktop").c_str());

        // Released by its user: nobody uses it now.
        sim::SimulatedServer::Device released = printer;
        released.state = 1;
        released.boundUuid = {};
        released.clientId.clear();
        sim.addDevice(released);
        EXPECT_TRUE(display::yieldUntil([&] { return label(d, "inUseLabel") == "No one is using this device"; },
                                        std::chrono::seconds(10)));
        EXPECT_EQ(label(d, "lastAccessedTimeLabel"), "");
        EXPECT_TRUE(d.IsModal());

        // Unplugged from the server: the dialog goes.
        sim.removeDevice(kPrinter);
        EXPECT_TRUE(display::yieldUntil([&] { return !d.IsModal(); }, std::chrono::seconds(10)));
    });
    chooseFor(node(1, kPrinter), "devicePropertiesMenuItem");
    EXPECT_TRUE(driver.ran());
    EXPECT_FALSE(node(1, kPrinter).IsOk());
}

// A server that says since when a device is in use by the moment itself, and
// gives a last access of -1: the moment and the time since, the last access
// unknown; a moment in the future is unknown too, and nothing counts from it.
TEST_F(LiveDialogsTest, DevicePropertiesReadTheServersMomentAndShowImpossibleTimesAsUnknown) {
    const std::time_t bound = std::time(nullptr) - 3 * 3600;
    sim::SimulatedServer::Device printer = sim::SimulatedServer::Device::make(kPrinter, 0x04b8, 0x0005);
    printer.product = "Label Printer";
    printer.state = 3;
    printer.boundUuid = {0x99};
    printer.clientId = "alice";
    printer.boundHostname = "alice-pc";
    printer.boundIPv4 = {192, 168, 1, 20};
    printer.boundSeconds = bound;
    printer.lastAccessSeconds = -1;
    sim.addDevice(printer);
    connect();

    const wxString since = "\nSince " + wxDateTime(bound).Format("%Y-%m-%d %H:%M:%S") + " (";
    display::ModalDriver driver(display::ModalDriver::named("devicePropertiesDialog"), [&](wxDialog& d) {
        EXPECT_TRUE(display::yieldUntil(
            [&] {
                return label(d, "inUseLabel").Contains(since) &&
                       label(d, "lastAccessedTimeLabel") == "Last accessed: unknown";
            },
            std::chrono::seconds(30)))
            << label(d, "inUseLabel") << " / " << label(d, "lastAccessedTimeLabel");
        // Three hours and what the test has taken since, never a negative time.
        const wxString span = label(d, "inUseLabel").AfterLast('(').BeforeFirst(' ');
        unsigned long hours = 0, minutes = 0;
        EXPECT_TRUE(span.BeforeFirst(':').ToULong(&hours) && span.AfterFirst(':').BeforeFirst(':').ToULong(&minutes))
            << span;
        EXPECT_EQ(hours, 3u) << span;
        EXPECT_LT(minutes, 10u) << span;
        std::printf("device properties, the server's moment and an unknown last access: %s\n",
                    display::saveScreenshot(&d, "device-properties-moment-and-unknown-access").c_str());

        // The server now says the device was bound a day from now.
        sim::SimulatedServer::Device ahead = printer;
        ahead.boundSeconds = std::time(nullptr) + 86'400;
        sim.addDevice(ahead);
        // The new record clears the last access and asks both times again;
        // the two answers come apart, so both are waited for.
        EXPECT_TRUE(display::yieldUntil(
            [&] {
                return label(d, "inUseLabel").EndsWith("\nSince: unknown") &&
                       label(d, "lastAccessedTimeLabel") == "Last accessed: unknown";
            },
            std::chrono::seconds(30)))
            << label(d, "inUseLabel") << " / " << label(d, "lastAccessedTimeLabel");
        // The dialog has fitted itself to the line hidden and shown again
        // once the desktop shows all of it.
        wxWindow& close = in<wxWindow>(d, "closeButton");
        EXPECT_TRUE(display::yieldUntil(
            [&] {
                display::settle();
                return wxRect(d.ClientToScreen(wxPoint(0, 0)), d.GetClientSize()).Contains(close.GetScreenRect());
            },
            std::chrono::seconds(30)));
        std::printf("device properties, the times unknown: %s\n",
                    display::saveScreenshot(&d, "device-properties-unknown-times").c_str());
        click(in<wxWindow>(d, "closeButton"));
    });
    chooseFor(node(1, kPrinter), "devicePropertiesMenuItem");
    EXPECT_TRUE(driver.ran());
}

TEST_F(LiveDialogsTest, DeviceRenamedThroughItsPropertiesComesBackFromTheServer) {
    sim::SimulatedServer::Device printer = sim::SimulatedServer::Device::make(kPrinter, 0x04b8, 0x0005);
    printer.serial = "LP-0042";
    sim.addDevice(printer);
    connect();
    display::ModalDriver driver(display::ModalDriver::named("devicePropertiesDialog"), [&](wxDialog& d) {
        wxTEST_DIALOG(
            {
                click(in<wxWindow>(d, "renameDeviceLink"));
                testbus::pump();
            },
            ExpectTextEntry("Front desk", wxID_OK));
        EXPECT_TRUE(display::yieldUntil([&] { return text(d, "nameTextCtrl") == "Front desk"; }, std::chrono::seconds(10)));
    });
    chooseFor(node(1, kPrinter), "devicePropertiesMenuItem");
    EXPECT_TRUE(driver.ran());
    EXPECT_EQ(sim.device(kPrinter)->nickname, "Front desk");
    EXPECT_TRUE(tree().GetItemText(node(1, kPrinter)).Contains("Front desk"));
}

// "(Latency)" in the server properties opens the statistics window, whose
// graph draws the pings the simulated server answers, one a second.
TEST_F(LiveDialogsTest, LatencyLinkOpensTheStatisticsWindowWithTheServersPings) {
    sim.addDevice(sim::SimulatedServer::Device::make(kPrinter, 0x04b8, 0x0005));
    connect({{"/Transport/PingInterval", "1"}});
    display::ModalDriver driver(display::ModalDriver::named("serverPropertiesDialog"),
                                [&](wxDialog& d) { click(in<wxWindow>(d, "latencyLink")); });
    chooseFor(gui->findConnectionItem(1), "serverPropertiesMenuItem");
    ASSERT_TRUE(driver.ran());
    StatisticsViewer* viewer = nullptr;
    ASSERT_TRUE(display::yieldUntil([&] {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* v = dynamic_cast<StatisticsViewer*>(w)) viewer = v;
        return viewer != nullptr;
    }));
    EXPECT_EQ(viewer->GetParent(), gui->mainFrame());
    const auto& entries = viewer->latencyGraph()->entries();
    ASSERT_TRUE(display::yieldUntil(
        [&] { return entries.count(1) && entries.at(1).samples[28] != 0; }, std::chrono::seconds(10)))
        << "two answered pings";
    EXPECT_EQ(entries.at(1).connectionName, "Simulated Server");
    EXPECT_GT(entries.at(1).samples[29], 0);
    std::printf("statistics window over the simulated server: %s\n",
                display::saveScreenshot(viewer, "statistics-simulated-server").c_str());
}

}  // namespace
