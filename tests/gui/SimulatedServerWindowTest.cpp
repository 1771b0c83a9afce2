// The window with the real connection manager and a simulated USB server on
// loopback: the server a finder reports becomes a node named by the server's
// own hello, and goes again when its connection closes.

#include <wx/filename.h>

#include "ConnectionManager.h"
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
    bus::post<EventId::ServerFound>(LookupStateChangePayload(
        new TCPTransport(-1, application.get(), "127.0.0.1", server.port(), false), nullptr, "127.0.0.1"));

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

}  // namespace
