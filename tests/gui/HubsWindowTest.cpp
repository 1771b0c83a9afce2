// Show Hubs as a user meets it: the window over the real connection manager
// and a simulated USB server that reports a hub and the devices on its ports.
// The setting is kept across a restart and a reconnect, and switching it on
// during a session puts the devices under the hub the server reported.

#include <wx/filename.h>

#include "ConnectionManager.h"
#include "FoundServer.h"
#include "Payloads.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "TreeFixture.h"

namespace {

constexpr uint32_t kHub = 0x10001;
constexpr uint32_t kKeyboard = 0x10002;
constexpr uint32_t kDisk = 0x10003;
constexpr uint32_t kPrinter = 0x20001;  // on the server's root hub, which is no device

class HubsWindowTest : public TreeTest {
protected:
    void SetUp() override {
        sim::SimulatedServer::Device hub = sim::SimulatedServer::Device::make(kHub, 0x05e3, 0x0608);
        hub.product = "USB2.0 Hub";
        hub.interfaceClass = 9;
        hub.numPorts = 4;
        hub.hubAddress = 0x20000;
        hub.hubPort = 1;
        sim.addDevice(hub);
        sim::SimulatedServer::Device keyboard = sim::SimulatedServer::Device::make(kKeyboard, 0x046d, 0xc31c);
        keyboard.product = "USB Keyboard";
        keyboard.interfaceClass = 3;
        keyboard.interfaceProtocol = 1;
        keyboard.hubAddress = kHub;
        keyboard.hubPort = 1;
        sim.addDevice(keyboard);
        sim::SimulatedServer::Device disk = sim::SimulatedServer::Device::make(kDisk, 0x0781, 0x5567);
        disk.product = "Flash Disk";
        disk.interfaceClass = 8;
        disk.hubAddress = kHub;
        disk.hubPort = 3;
        sim.addDevice(disk);
        sim::SimulatedServer::Device printer = sim::SimulatedServer::Device::make(kPrinter, 0x04b8, 0x0005);
        printer.product = "Laser Printer";
        printer.interfaceClass = 7;
        printer.hubAddress = 0x20000;
        printer.hubPort = 2;
        sim.addDevice(printer);
        ASSERT_TRUE(sim.start());
    }
    void TearDown() override {
        manager.reset();
        TreeTest::TearDown();
        sim.stop();
    }

    void connect() {
        if (!manager) manager = std::make_unique<ConnectionManager>(application.get(), application->driverSlot());
        found::serverAt(sim.port(), application.get());
    }
    // The tree once the server's four records are in it.
    std::string shapeWhenComplete() {
        std::string last;
        display::yieldUntil(
            [&] {
                last = shape();
                return last.find("Laser Printer") != std::string::npos &&
                       last.find("Flash Disk") != std::string::npos && last.find("USB Keyboard") != std::string::npos;
            },
            std::chrono::seconds(10));
        return last;
    }
    wxTreeItemId serverNode() {
        wxTreeItemIdValue cookie;
        return tree().GetFirstChild(tree().GetRootItem(), cookie);
    }

    sim::SimulatedServer sim;
    std::unique_ptr<ConnectionManager> manager;
};

const char* const kWithHubs =
    "Simulated Server{Root Hub [24]{(Port 1) 4-Port Hub [24]{(Port 1) USB Keyboard [10],(Port 3) Flash Disk [7]},"
    "(Port 2) Laser Printer [8]}}";
const char* const kFlat = "Simulated Server{Flash Disk [7],Laser Printer [8],USB Keyboard [10]}";

TEST_F(HubsWindowTest, ShownHubsSurviveARestartAndAReconnect) {
    display::WindowManager wm;
    // A restart: the setting is in the configuration before the server connects.
    openWindow({{"/General/ShowHubs.SIM-0001", "1"},
                {"/General/AutoRefreshLookupPeriod", "3600"},
                {"/General/MainFrameX", "600"},
                {"/General/MainFrameY", "300"},
                {"/General/MainFrameWidth", "440"},
                {"/General/MainFrameHeight", "300"}});
    gui->start();
    connect();
    EXPECT_EQ(shapeWhenComplete(), kWithHubs);

    // A reconnect: the link drops, the server comes back as a new connection.
    bus::post(EventId::CloseAllConnections);
    ASSERT_TRUE(display::yieldUntil([&] { return !serverNode().IsOk(); }));
    connect();
    EXPECT_EQ(shapeWhenComplete(), kWithHubs);
    const std::string shot = display::saveScreenshot(gui->mainFrame(), "hubs-after-reconnect");
    EXPECT_FALSE(shot.empty());
    std::printf("hubs after a reconnect: %s\n", shot.c_str());
}

TEST_F(HubsWindowTest, SwitchingHubsOnPutsTheDevicesUnderTheReportedHub) {
    openWindow({{"/General/AutoRefreshLookupPeriod", "3600"}});
    gui->start();
    connect();
    EXPECT_EQ(shapeWhenComplete(), kFlat);

    tree().SetFocusedItem(serverNode());
    choose("showHubsMenuItem");
    EXPECT_EQ(setting("/General/ShowHubs.SIM-0001"), "1");
    EXPECT_EQ(shape(), kWithHubs);

    choose("showHubsMenuItem");
    EXPECT_EQ(shape(), kFlat);
}

}  // namespace
