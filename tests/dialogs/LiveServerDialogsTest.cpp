// The running client on a desktop (a window manager on the virtual display),
// with its real connection manager, manual server list and driver (on the
// fake kernel side), talking over loopback to the simulated USB server: a
// server named in the server list dialog is connected to; a protected
// device is used after its password is typed into the password dialog (a
// wrong one first, which the dialog then says; remembered, the right one is
// used again on a new link without asking); the server's
// reverse clients and ignored devices are edited on the server itself; the
// About box and the settings as the desktop shows them.

#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include "DialogFixture.h"
#include "FakeKernelDriver.h"
#include "FoundServer.h"
#include "LookupService.h"
#include "ManualLookupService.h"
#include "ProgramServices.h"
#include "SimUsbModel.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"

namespace {

constexpr uint32_t kServedStick = 0x10001;
constexpr uint8_t kDevicePassword = 66;  // the server message that carries it

class LiveServerDialogsTest : public DialogTest {
protected:
    void configure(WindowTestApplication& app) override {
        fakekernel::useDriver(app, kernel);
        // The manual list is the only finder: what the dialog adds is found there.
        app.services.createConnectionManager = [](LocalApplication& a) {
            return makeConnectionManagerControl(a, [](Application* application) {
                std::vector<std::unique_ptr<LookupService>> finders;
                finders.push_back(std::make_unique<ManualLookupService>(application));
                return finders;
            });
        };
    }
    // The window and the core behind it, as the program starts them.
    void start(std::map<wxString, wxString> settings = {}) {
        sim::SimulatedServer::Options options;
        options.releaseDevicesOfClosedSession = true;
        sim.setOptions(options);
        answerControlWith(sim, model);
        ASSERT_TRUE(sim.start());
        settings["/General/ClientId"] = "desk-7";
        openWindow(settings);
        gui->start();
        // Once the desktop has placed the frame (its size is then kept), as a
        // user would open a dialog: one opened while the window manager is
        // still placing the frame may be put in the corner of the screen.
        ASSERT_TRUE(display::waitUntilMapped(gui->mainFrame()));
        ASSERT_TRUE(display::yieldUntil([&] { return setting("/General/MainFrameWidth") != "<none>"; }));
        application->bindStartupHandlers();
        application->createConnectionManager();
    }
    void TearDown() override {
        if (gui) {
            bus::post(EventId::CloseAllConnections);
            display::yieldUntil([&] { return !gui->findConnectionItem(1).IsOk() && !gui->findConnectionItem(2).IsOk(); });
        }
        DialogTest::TearDown();
        sim.stop();
    }
    wxString simAddress() const { return wxString::Format("127.0.0.1:%u", static_cast<unsigned>(sim.port())); }

    // The first connection node, once there is one.
    wxTreeItemId anyServer() {
        for (uint16_t id = 1; id < 8; ++id)
            if (const wxTreeItemId item = gui->findConnectionItem(id); item.IsOk()) return item;
        return {};
    }
    // "Use this device" (or "Stop using") from the device's context menu.
    void chooseUse(uint16_t connection) { chooseFor(node(connection, kServedStick), "shareMenuItem"); }
    bool inUseByUs(uint16_t connection) {
        const wxTreeItemId item = node(connection, kServedStick);
        return item.IsOk() && tree().GetItemText(item).EndsWith("(In use by you)");
    }

    // The server connected, its device in the tree.
    void connect() {
        found::serverAt(sim.port());
        ASSERT_TRUE(display::yieldUntil([&] { return node(1, kServedStick).IsOk(); }, std::chrono::seconds(10)));
    }

    display::WindowManager wm;
    FakeUsbDevice model;
    sim::SimulatedServer sim;
    std::shared_ptr<FakeKernel> kernel = std::make_shared<FakeKernel>();
};

TEST_F(LiveServerDialogsTest, AServerAddedInTheServerListIsConnectedTo) {
    start();
    EXPECT_FALSE(anyServer().IsOk());
    display::ModalDriver driver(display::ModalDriver::named("specifyHubsDialog"), [&](wxDialog& d) {
        wxTEST_DIALOG(click(in<wxWindow>(d, "addButton")), ExpectTextEntry(simAddress(), wxID_OK));
        EXPECT_TRUE(display::yieldUntil(
            [&] {
                const wxTreeItemId item = anyServer();
                return item.IsOk() && tree().GetItemText(item) == "Simulated Server";
            },
            std::chrono::seconds(10)))
            << "connected at once, well within the lookup period";
        EXPECT_EQ(in<wxListBox>(d, "listBox").FindString(simAddress()), 0);
        display::settle();
        std::printf("server list over the window, the server connected: %s\n",
                    display::saveScreenshot(nullptr, "server-list-desktop").c_str());
        click(in<wxWindow>(d, "wxID_OK"));
    });
    choose("manualHubsMenuItem");
    ASSERT_TRUE(driver.ran());
    std::printf("the window with the server added: %s\n",
                display::saveScreenshot(gui->mainFrame(), "server-list-connected").c_str());
    EXPECT_EQ(setting("/Settings/ManualHubs"), simAddress()) << "kept for the next start";
}

TEST_F(LiveServerDialogsTest, AProtectedDeviceIsUsedWithItsTypedPasswordAfterAWrongOneAndRememberedForTheNextLink) {
    sim::SimulatedServer::Device stick = sim::SimulatedServer::Device::make(kServedStick, model.idVendor, model.idProduct);
    stick.descriptors = model.descriptorBlock();
    stick.product = "Key Stick";
    stick.passwordDigest = "5ebe2294ecd0e0f08eab7690d2a6ee69";  // md5 of "secret"
    sim.addDevice(stick);
    start();
    testbus::LogCapture log;
    connect();

    // The server refuses the use until it has the password; the dialog asks.
    // A wrong one first: the server refuses it, and the dialog asks again.
    // Both answers are ready before the first dialog opens: the second may
    // open while the first one's answer is still being handled.
    const auto saysWrong = [](wxDialog* d) {
        wxWindow* note = d->FindWindow(wxXmlResource::GetXRCID("wrongPasswordLabel"));
        return d->GetName() == "saveablePasswordDialog" && note && note->IsShown();
    };
    display::ModalDriver first([&](wxDialog* d) { return d->GetName() == "saveablePasswordDialog" && !saysWrong(d); },
                               [&](wxDialog& d) {
                                   EXPECT_FALSE(shown(d, "usernameTextCtrl"))
                                       << "a password, not a user's credentials, was asked for";
                                   in<wxTextCtrl>(d, "passwordTextCtrl").SetValue("sekret");
                                   display::settle();
                                   std::printf("device password: %s\n",
                                               display::saveScreenshot(&d, "device-password-dialog-desktop").c_str());
                                   std::printf("device password over the window: %s\n",
                                               display::saveScreenshot(nullptr, "device-password-desktop").c_str());
                                   click(in<wxWindow>(d, "okButton"));
                               });
    display::ModalDriver again(saysWrong, [&](wxDialog& d) {
        EXPECT_FALSE(shown(d, "usernameTextCtrl")) << "it says that the password was wrong, and asks for nothing else";
        display::settle();
        std::printf("device password after a wrong one: %s\n",
                    display::saveScreenshot(&d, "device-password-wrong-desktop").c_str());
        std::printf("the same over the window: %s\n",
                    display::saveScreenshot(nullptr, "device-password-wrong-screen").c_str());
        in<wxTextCtrl>(d, "passwordTextCtrl").SetValue("secret");
        in<wxCheckBox>(d, "saveCheckBox").SetValue(true);
        click(in<wxWindow>(d, "okButton"));
    });
    chooseUse(1);
    ASSERT_TRUE(display::yieldUntil([&] { return first.ran(); }, std::chrono::seconds(10)))
        << "the password dialog opened";
    ASSERT_TRUE(display::yieldUntil([&] { return again.ran(); }, std::chrono::seconds(10)))
        << "the password dialog came back, saying the password was wrong";
    std::shared_ptr<FakeUsbipDevice> attached;
    ASSERT_TRUE(display::yieldUntil(
        [&] { return (attached = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; },
        std::chrono::seconds(10)))
        << "used with the typed password";
    ASSERT_TRUE(display::yieldUntil([&] { return inUseByUs(1); }, std::chrono::seconds(10)));
    const std::vector<sim::SimMessage> given = sim.receivedOfType(kDevicePassword);
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(given[1].text(33, 32), "5ebe2294ecd0e0f08eab7690d2a6ee69");
    EXPECT_EQ(given[1].text(65), "desk-7") << "a 4.9 server gets the client's identity with it";
    EXPECT_TRUE(display::yieldUntil([&] { return setting("/General/PresavedPasswords").Contains("md5:"); }))
        << setting("/General/PresavedPasswords");
    EXPECT_FALSE(setting("/General/PresavedPasswords").Contains("secret")) << "never kept in the clear";

    // A new link: the remembered password goes by itself, nobody is asked.
    sim.injectFault(0, sim::SimulatedServer::Fault::GracefulClose);
    EXPECT_TRUE(display::yieldUntil([&] { return kernel->portStatus(attached->port) == 4; }, std::chrono::seconds(10)))
        << "detached with its link";
    ASSERT_TRUE(display::yieldUntil([&] { return !gui->findConnectionItem(1).IsOk(); }, std::chrono::seconds(10)));
    found::serverAt(sim.port());
    ASSERT_TRUE(display::yieldUntil([&] { return node(2, kServedStick).IsOk(); }, std::chrono::seconds(10)));
    display::ModalDriver notAsked(display::ModalDriver::named("saveablePasswordDialog"), [](wxDialog&) {});
    chooseUse(2);
    ASSERT_TRUE(display::yieldUntil([&] { return inUseByUs(2); }, std::chrono::seconds(10)));
    EXPECT_FALSE(notAsked.ran());
    EXPECT_EQ(sim.countReceived(kDevicePassword), 3u) << "the wrong one, the typed one, the remembered one";

    for (const std::string& line : log.lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(LiveServerDialogsTest, ReverseClientsAndIgnoredDevicesAreEditedOnTheServer) {
    sim.addDevice(sim::SimulatedServer::Device::make(kServedStick, model.idVendor, model.idProduct));
    sim.setReverseClients({"10.0.0.5:7573", "build.lab:7573"});
    sim.setIgnoredDevices({"0951/1666/ABC123", "046d/c52b"});
    start();
    connect();

    // The server's reverse clients, from the server's context menu: a client
    // added (the plain listener's port, this link being plain) and one removed.
    display::ModalDriver clients(display::ModalDriver::named("reverseClientsDialog"), [&](wxDialog& d) {
        ASSERT_TRUE(display::yieldUntil([&] { return listRows(d).size() == 2; }, std::chrono::seconds(10)))
            << "the server's list";
        wxTEST_DIALOG(click(in<wxWindow>(d, "addButton")), ExpectTextEntry("desk.lab", wxID_OK));
        auto& list = in<wxListBox>(d, "listBox");
        list.SetSelection(list.FindString("10.0.0.5:7573"));
        click(in<wxWindow>(d, "delButton"));
        EXPECT_EQ(listRows(d), (std::vector<wxString>{"build.lab:7573", "desk.lab:7573"}));
        EXPECT_TRUE(display::yieldUntil([&] {
            return sim.reverseClients() == std::vector<std::string>{"build.lab:7573", "desk.lab:7573"};
        }));
        list.SetSelection(1);
        std::printf("reverse clients of the simulated server: %s\n",
                    display::saveScreenshot(&d, "reverse-clients-desktop").c_str());
    });
    chooseFor(gui->findConnectionItem(1), "reverseClientsMenuItem");
    ASSERT_TRUE(clients.ran());

    // Its ignored devices, through the server properties' link: one unignored.
    display::ModalDriver ignores(display::ModalDriver::named("manageIgnoresDialog"), [&](wxDialog& d) {
        ASSERT_TRUE(display::yieldUntil([&] { return listRows(d).size() == 2; }, std::chrono::seconds(10)))
            << "the server's list";
        EXPECT_EQ(listRows(d), (std::vector<wxString>{"0x0951       0x1666       ABC123", "0x046d       0xc52b       "}));
        in<wxListBox>(d, "listBox").SetSelection(0);
        std::printf("ignored devices of the simulated server: %s\n",
                    display::saveScreenshot(&d, "ignored-devices-desktop").c_str());
        click(in<wxWindow>(d, "delButton"));
        EXPECT_TRUE(display::yieldUntil([&] { return sim.ignoredDevices() == std::vector<std::string>{"046d/c52b"}; }));
    });
    display::ModalDriver properties(display::ModalDriver::named("serverPropertiesDialog"),
                                    [&](wxDialog& d) { click(in<wxWindow>(d, "manageIgnoresLink")); });
    chooseFor(gui->findConnectionItem(1), "serverPropertiesMenuItem");
    ASSERT_TRUE(properties.ran());
    EXPECT_TRUE(display::yieldUntil([&] { return ignores.ran(); }, std::chrono::seconds(10)));
}

TEST_F(LiveServerDialogsTest, AboutAndSettingsOnTheDesktop) {
    start();
    display::ModalDriver about(display::ModalDriver::named("aboutDialog"), [&](wxDialog& d) {
        std::printf("about on the desktop: %s\n", display::saveScreenshot(&d, "about-desktop").c_str());
    });
    choose("aboutMenuItem");
    ASSERT_TRUE(about.ran());

    display::ModalDriver settings(display::ModalDriver::named("settingsDialog"), [&](wxDialog& d) {
        auto& pages = in<wxNotebook>(d, "ID_NOTEBOOK");
        for (size_t page = 0; page < pages.GetPageCount(); ++page) {
            pages.SetSelection(page);
            const std::string name = "settings-desktop-" + std::to_string(page + 1);
            std::printf("settings, page \"%s\": %s\n", pages.GetPageText(page).utf8_string().c_str(),
                        display::saveScreenshot(&d, name).c_str());
        }
    });
    choose("settingsMenuItem");
    ASSERT_TRUE(settings.ran());
}

}  // namespace
