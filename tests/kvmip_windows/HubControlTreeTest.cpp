// The hub control submenu in the real device tree: offered while the context
// menu of one of the maker's hubs is open, gone once it closes, and not
// offered for other hubs.

#include <gtest/gtest.h>

#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include "FakeApplication.h"
#include "HubControlMenu.h"
#include "KVMDeviceIds.h"
#include "TreeFixture.h"

namespace {

class HubControlTreeTest : public TreeTest {};

TEST_F(HubControlTreeTest, OfferedInTheMakersHubMenusOnly) {
    openWindow({{"/General/ShowHubs.SRV1", "1"}});
    bool offered = false;
    gui->popupMenu = [&](wxMenu& menu) {
        wxMenuItem* control = menu.FindChildItem(wxXmlResource::GetXRCID("orvHubControl"));
        offered = control != nullptr;
        if (control) {
            // A click on "Power-Off / Port 2" while the menu is open.
            wxMenu* off = control->GetSubMenu()->FindChildItem(wxXmlResource::GetXRCID("powerOff"))->GetSubMenu();
            off->SendEvent(wxXmlResource::GetXRCID("powerOffPort2"));
        }
        wxMenuEvent close(wxEVT_MENU_CLOSE, 0, &menu);
        menu.ProcessEvent(close);
    };
    post(server(1, "Lab"));
    DeviceEvent maker = hub(1, 10, 4);
    maker.idVendor = ADAPTER_VENDOR_ID;
    maker.idProduct = kvmProduct::HubAlternate;
    post(maker);
    DeviceEvent other = hub(1, 11, 4);
    other.idVendor = ADAPTER_VENDOR_ID;
    other.idProduct = 0x0006;
    post(other);

    FakeApplication app;
    // No connection manager: the request cannot be sent and is logged, which
    // is enough to see the click arrive.
    HubManager hubs(&app, [] { return static_cast<ConnectionRouter*>(nullptr); }, &HubControlMenu::make);
    testbus::pump();
    testbus::LogCapture log;

    gui->showTreeContextMenu(node(1, 10));
    testbus::pump();
    EXPECT_TRUE(offered);
    EXPECT_TRUE(log.contains("Failed to send HUB request for power switch"));
    EXPECT_EQ(gui->hubMenu()->FindChildItem(wxXmlResource::GetXRCID("orvHubControl")), nullptr);

    gui->showTreeContextMenu(node(1, 11));
    testbus::pump();
    EXPECT_FALSE(offered);
    gui->showTreeContextMenu(node(1, 10));
    testbus::pump();
    EXPECT_TRUE(offered) << "offered again at the next popup";
}

}  // namespace
