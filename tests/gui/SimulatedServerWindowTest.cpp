// The window with the real connection manager and a simulated USB server on
// loopback: the server a finder reports becomes a node named by the server's
// own hello, and goes again when its connection closes.

#include <wx/filename.h>

#include <functional>

#include "BusHarness.h"
#include "ConnectionManager.h"
#include "FakeKernel.h"
#include "FakeKernelDriver.h"
#include "FoundServer.h"
#include "ProgramServices.h"
#include "SimUsbModel.h"
#include "Payloads.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "TreeIcons.h"
#include "WindowFixture.h"

namespace {

class SimulatedServerWindowTest : public WindowTest {};

TEST_F(SimulatedServerWindowTest, FoundServerAppearsInTheTreeAndGoesWithItsConnection) {
    sim::SimulatedServer server;
    ASSERT_TRUE(server.start());
    openWindow({{"/General/AutoRefreshLookupPeriod", "0"}});
    gui->start();
    auto manager = std::make_unique<ConnectionManager>(application.get(), application->driverSlot());

    // What a finder does with a server it has found (here: the manual list).
    found::serverAt(server.port(), application.get());

    wxTreeItemId node;
    ASSERT_TRUE(display::yieldUntil([&] {
        node = gui->findConnectionItem(1);
        return node.IsOk() && tree().GetItemText(node) == "Simulated Server";
    })) << "the node is named by the server's hello";
    EXPECT_EQ(tree().GetItemImage(node), treeicon::BulletGreen);
    EXPECT_EQ(rootText(), "USB Servers");
    EXPECT_EQ(gui->mainFrame()->GetTitle(), "Orvane Client");

    const std::string shot = display::saveScreenshot(gui->mainFrame(), "main-window-simulated-server");
    EXPECT_FALSE(shot.empty());
    std::printf("main window with the simulated server: %s\n", shot.c_str());

    bus::post(EventId::CloseAllConnections);
    EXPECT_TRUE(display::yieldUntil([&] { return !gui->findConnectionItem(1).IsOk(); }))
        << "a closed connection takes its node with it";
    manager.reset();
}

// The whole client behind the window: the application core with its real
// driver on the fake kernel side and its real connection manager, talking to
// the simulated server over loopback. The user uses and releases a device
// from the context menu.
class DeviceUseWindowTest : public WindowTest {
protected:
    void configure(WindowTestApplication& app) override {
        fakekernel::useDriver(app, kernel);
        app.services.createConnectionManager = [](LocalApplication& a) {
            return makeConnectionManagerControl(
                a, [](Application*) { return std::vector<std::unique_ptr<LookupService>>(); });
        };
    }

    // The simulated server with its device, and the window whose client has
    // found it; `beforeTheClient` runs once the server listens.
    void startWithTheDevice(const std::function<void()>& beforeTheClient = nullptr) {
        answerControlWith(sim, model);
        sim::SimulatedServer::Device device = sim::SimulatedServer::Device::make(kAddress, model.idVendor, model.idProduct);
        device.descriptors = model.descriptorBlock();
        sim.addDevice(device);
        ASSERT_TRUE(sim.start());
        if (beforeTheClient) beforeTheClient();
        openWindow({{"/General/AutoRefreshLookupPeriod", "3600"}});
        gui->start();
        connectApplicationTo(sim.port());
    }

    static constexpr uint32_t kAddress = 0x10001;
    FakeUsbDevice model;
    sim::SimulatedServer sim;
    std::shared_ptr<FakeKernel> kernel = std::make_shared<FakeKernel>();
};

TEST_F(DeviceUseWindowTest, DeviceIsUsedAndReleasedFromItsContextMenu) {
    sim::SimulatedServer::Options options;
    options.releaseDevicesOfClosedSession = true;
    sim.setOptions(options);
    startWithTheDevice();
    if (HasFatalFailure()) return;

    wxTreeItemId node;
    ASSERT_TRUE(display::yieldUntil([&] {
        node = gui->findDeviceItem(tree().GetRootItem(), 1, kAddress);
        return node.IsOk();
    })) << "the server's device shows in the tree";
    const wxString freeLabel = tree().GetItemText(node);

    auto chooseUseItem = [&] {
        tree().UnselectAll();
        node = gui->findDeviceItem(tree().GetRootItem(), 1, kAddress);
        wxMenuItem* item = nullptr;
        gui->popupMenu = [&](wxMenu& menu) { item = menu.FindItem(wxXmlResource::GetXRCID("shareMenuItem")); };
        gui->showTreeContextMenu(node);
        tree().SetFocusedItem(node);
        ASSERT_NE(item, nullptr);
        const wxString label = item->GetItemLabelText();
        choose("shareMenuItem");
        std::printf("chose \"%s\"\n", label.utf8_string().c_str());
    };

    chooseUseItem();
    std::shared_ptr<FakeUsbipDevice> attached;
    ASSERT_TRUE(display::yieldUntil(
        [&] { return (attached = kernel->waitForAttach(std::chrono::milliseconds(10))) != nullptr; },
        std::chrono::seconds(10)))
        << "the kernel side sees the attach";
    ASSERT_TRUE(display::yieldUntil(
        [&] {
            node = gui->findDeviceItem(tree().GetRootItem(), 1, kAddress);
            return node.IsOk() && tree().GetItemText(node).EndsWith("(In use by you)");
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(tree().IsBold(node));

    chooseUseItem();
    EXPECT_TRUE(kernel->waitForDetach(attached->port)) << "the kernel side sees the detach";
    EXPECT_TRUE(display::yieldUntil([&] {
        node = gui->findDeviceItem(tree().GetRootItem(), 1, kAddress);
        return node.IsOk() && tree().GetItemText(node) == freeLabel;
    }));
    EXPECT_EQ(kernel->detachLines().size(), 1u);

    bus::post(EventId::CloseAllConnections);
    EXPECT_TRUE(display::yieldUntil([&] { return !gui->findConnectionItem(1).IsOk(); }));
    closeWindow();
    sim.stop();
}

// The server's answer to the use is late: the row shows the request on its
// way, a second double-click on it joins the request (nothing more goes to
// the server), and its menu offers the let-go, not a second use. The one
// answer attaches the device once, and its let-go leaves no port in use. A
// let-go chosen from the menu while the answer is on its way releases what
// the answer binds and attaches nothing.
TEST_F(DeviceUseWindowTest, TheRowShowsARequestOnItsWayAndAskingAgainJoinsIt) {
    constexpr uint8_t kUseDevice = 25;
    startWithTheDevice([&] { sim.holdAnswers(kUseDevice, sim::SimulatedServer::Late::Decision); });
    if (HasFatalFailure()) return;

    wxTreeItemId node;
    const auto row = [&] {
        node = gui->findDeviceItem(tree().GetRootItem(), 1, kAddress);
        return node.IsOk() ? tree().GetItemText(node) : wxString();
    };
    ASSERT_TRUE(display::yieldUntil([&] { return !row().empty(); })) << "the server's device shows in the tree";
    const wxString freeLabel = row();
    const auto doubleClick = [&] {
        tree().UnselectAll();
        row();
        tree().SelectItem(node);
        tree().SetFocusedItem(node);
        wxTreeEvent activated(wxEVT_TREE_ITEM_ACTIVATED, &tree(), node);
        tree().GetEventHandler()->ProcessEvent(activated);
        testbus::pump();
    };
    // The label of the row's use item as its menu shows it, and the item chosen.
    const auto menuUseItem = [&](bool chooseIt) {
        tree().UnselectAll();
        row();
        wxString label;
        gui->popupMenu = [&](wxMenu& menu) {
            if (wxMenuItem* item = menu.FindItem(wxXmlResource::GetXRCID("shareMenuItem")))
                label = item->GetItemLabelText();
        };
        gui->showTreeContextMenu(node);
        tree().SetFocusedItem(node);
        if (chooseIt) choose("shareMenuItem");
        return label;
    };

    doubleClick();
    ASSERT_TRUE(display::yieldUntil([&] { return sim.heldAnswers(kUseDevice) == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(display::yieldUntil([&] { return row().EndsWith("(Asked for, waiting for the server)"); })) << row();
    EXPECT_FALSE(tree().IsBold(node));
    const std::string shot = display::saveScreenshot(gui->mainFrame(), "main-window-use-on-its-way");
    std::printf("a request on its way: %s\n", shot.c_str());
    EXPECT_EQ(menuUseItem(false), "Stop using this device") << "the menu offers a second use";

    testbus::LogCapture log;
    doubleClick();
    ASSERT_TRUE(display::yieldUntil([&] {
        wxLog::FlushActive();
        return log.contains("Device 65537 on connection 1 is asked for again") || sim.countReceived(kUseDevice) > 1;
    }));
    EXPECT_EQ(sim.countReceived(kUseDevice), 1u) << "the second double-click went to the server";

    EXPECT_EQ(sim.releaseAnswers(kUseDevice), 1u);
    ASSERT_TRUE(display::yieldUntil([&] { return row().EndsWith("(In use by you)"); })) << row();
    EXPECT_TRUE(tree().IsBold(node));
    EXPECT_EQ(kernel->attachLines().size(), 1u);
    EXPECT_EQ(kernel->portsInUse(), 1);

    EXPECT_EQ(menuUseItem(true), "Stop using this device");
    ASSERT_TRUE(display::yieldUntil([&] { return row() == freeLabel && kernel->portsInUse() == 0; })) << row();
    EXPECT_EQ(kernel->detachLines().size(), 1u);

    // Asked for, then let go from the menu while its answer is on its way:
    // the answer binds nothing, and the device is released at once.
    sim.holdAnswers(kUseDevice, sim::SimulatedServer::Late::Decision);
    doubleClick();
    ASSERT_TRUE(display::yieldUntil([&] { return sim.heldAnswers(kUseDevice) == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(display::yieldUntil([&] { return row().EndsWith("(Asked for, waiting for the server)"); })) << row();
    EXPECT_EQ(menuUseItem(true), "Stop using this device");
    ASSERT_TRUE(display::yieldUntil([&] { return row() == freeLabel; })) << row();
    EXPECT_EQ(sim.releaseAnswers(kUseDevice), 1u);
    // The answer's bind is released at once: "(Being released)" until the
    // server's answer to the release comes.
    ASSERT_TRUE(display::yieldUntil([&] {
        const std::optional<sim::SimulatedServer::Device> d = sim.device(kAddress);
        return d && !(d->state & 2) && row() == freeLabel;
    })) << "the server keeps the device bound for a request let go, or the row shows " << row();
    EXPECT_EQ(kernel->attachLines().size(), 1u) << "the answer to a request let go was attached";
    EXPECT_EQ(kernel->portsInUse(), 0);

    bus::post(EventId::CloseAllConnections);
    EXPECT_TRUE(display::yieldUntil([&] { return !gui->findConnectionItem(1).IsOk(); }));
    closeWindow();
    sim.stop();
}

}  // namespace
