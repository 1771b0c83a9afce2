// The KVM items of the device menu and the hub control submenu in real
// popups, driven as a user does with the keyboard (the toolkit hides a menu
// before it delivers the chosen item, so the items must outlive the close),
// and a picture of the tree with the KVM adapters behind one of the maker's
// hubs and the menu open.

#include <dlfcn.h>

#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <functional>
#include <thread>

#include "KVMFixture.h"
#include "KVMPayloads.h"
#include "KVMTreeFixture.h"
#include "PopupHelpers.h"
#include "TreeIcons.h"
#include "WindowServices.h"

namespace kvmtest {
namespace {

using namespace std::chrono_literals;

class KVMPopupTest : public KVMTreeTest {
protected:
    void SetUp() override { installKVMWindowServices(windowServices()); }
    void TearDown() override {
        KVMTreeTest::TearDown();
        windowServices().createKVMController = nullptr;
    }

    // A server with the maker's hub and the three adapters of one target behind it.
    void openTarget() {
        openWindow({{"/General/MainFrameX", "300"},
                    {"/General/MainFrameY", "200"},
                    {"/General/MainFrameWidth", "560"},
                    {"/General/MainFrameHeight", "360"},
                    {"/General/ShowHubs.SRV1", "1"}});
        gui->start();
        post(server(1, "Rack server"));
        DeviceEvent makers = hub(1, 50, 4);
        makers.idVendor = ADAPTER_VENDOR_ID;
        makers.idProduct = kvmProduct::Hub;
        makers.product = "USB Hub";
        show(makers);
        show(usedByUs(kvmDevice(1, 51, kvmProduct::EmulatorAdapter, "KVM Emulator", "", 50, 1)));
        show(kvmDevice(1, 52, kvmProduct::VideoCapture, "KVM Video Capture", "", 50, 2));
        show(usedByUs(kvmDevice(1, 53, kvmProduct::ATXAdapter, "KVM ATX Adapter", "", 50, 3)));
        show(device(1, 54, "USB Keyboard", 3, 50, 4));
        // The ATX adapter reports the target powered on.
        bus::post<EventId::PowerLedLevel>(KVMIPATXGPIOResponsePayload(1, 53, 1));
        EXPECT_TRUE(display::yieldUntil([&] { return tree().GetItemImage(node(1, 53)) == treeicon::KvmAtxGreen; }))
            << tree().GetItemImage(node(1, 53));
        tree().ExpandAll();
        tree().UnselectAll();
    }
    // Sends key presses to whatever has the keyboard (the open menu).
    static void press(std::initializer_list<int> keys) {
        wxUIActionSimulator keyboard;
        for (int key : keys) {
            keyboard.Char(key);
            display::yield();
            std::this_thread::sleep_for(60ms);
        }
    }
    // Right-clicks the node with a real popup; `whileOpen` runs once the
    // menu is on the screen, inside the popup's own loop.
    void popUp(uint32_t address, std::function<void(wxMenu&)> whileOpen) {
        wxMenu* menu = gui->deviceMenu();
        Ticker ticker([&] {
            if (!shownOnScreen(*menu)) return false;
            whileOpen(*menu);
            popDown(*menu);
            return true;
        });
        gui->showTreeContextMenu(node(1, address));
        EXPECT_TRUE(ticker.done) << "the menu never showed";
        display::yield();
    }
};

TEST_F(KVMPopupTest, AnItemChosenInTheATXSubmenuPressesTheButton) {
    openTarget();
    testbus::EventRecorder presses{EventId::PressReset, EventId::PressPowerShort, EventId::PressPowerLong};
    popUp(53, [](wxMenu&) { press({WXK_DOWN, WXK_RIGHT, WXK_DOWN, WXK_RETURN}); });
    ASSERT_TRUE(testbus::pumpUntil([&] { return presses.count(EventId::PressPowerShort) == 1; }))
        << "the second item of the ATX submenu";
    EXPECT_EQ(presses.payloads<QualifiedAddressPayload>(EventId::PressPowerShort)[0].address, 53u);
    EXPECT_EQ(presses.count(EventId::PressReset) + presses.count(EventId::PressPowerLong), 0u);
    EXPECT_TRUE(display::yieldUntil([&] { return gui->deviceMenu()->FindItem(wxXmlResource::GetXRCID("atxMenu")) == nullptr; }))
        << "the items go after the close";
}

TEST_F(KVMPopupTest, AnItemChosenInTheHubControlSubmenuReachesTheHub) {
    openTarget();
    testbus::EventRecorder reboots{EventId::RebootHub};
    wxMenu* menu = gui->hubMenu();
    Ticker ticker([&] {
        if (!shownOnScreen(*menu)) return false;
        // The last item of the hub menu, then the last of its submenu.
        press({WXK_UP, WXK_RIGHT, WXK_UP, WXK_RETURN});
        popDown(*menu);
        return true;
    });
    gui->showTreeContextMenu(node(1, 50));
    ASSERT_TRUE(ticker.done) << "the menu never showed";
    ASSERT_TRUE(testbus::pumpUntil([&] { return reboots.count(EventId::RebootHub) == 1; }));
    EXPECT_EQ(reboots.payloads<QualifiedAddressPayload>(EventId::RebootHub)[0].address, 50u);
}

TEST_F(KVMPopupTest, PictureOfTheTreeWithTheKVMMenuOpen) {
    display::WindowManager manager;
    openTarget();
    ASSERT_TRUE(display::waitUntilMapped(gui->mainFrame()));
    // The window manager places the frame a little after it is mapped.
    wxPoint placed = this->tree().GetScreenPosition();
    int still = 0;
    display::yieldUntil([&] {
        display::settle();
        const wxPoint now = this->tree().GetScreenPosition();
        still = now == placed ? still + 1 : 0;
        placed = now;
        return still >= 5;
    });
    // The pointer on the ATX adapter's node, where a right-click opens the menu.
    wxRect rect;
    ASSERT_TRUE(this->tree().GetBoundingRect(node(1, 53), rect, true));
    wxUIActionSimulator().MouseMove(this->tree().ClientToScreen(rect.GetPosition() + wxPoint(40, rect.height / 2)));
    display::yield();
    std::string path;
    popUp(53, [&](wxMenu&) {
        press({WXK_DOWN, WXK_RIGHT});  // the ATX submenu opens beside the menu
        path = display::saveScreenshot(nullptr, "kvm-device-menu-screen");
        press({WXK_ESCAPE, WXK_ESCAPE});
    });
    ASSERT_FALSE(path.empty());
    // The part of the screen with the window and the menu.
    wxImage screen(path, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(screen.IsOk());
    const wxRect frame = gui->mainFrame()->GetScreenRect();
    const wxRect part = wxRect(frame.GetPosition(), wxSize(frame.width + 560, frame.height + 220))
                            .Intersect(wxRect(0, 0, screen.GetWidth(), screen.GetHeight()));
    const std::string picture = std::string(ORV_SCREENSHOT_DIR) + "/kvm-device-menu.png";
    ASSERT_TRUE(screen.GetSubImage(part).SaveFile(picture, wxBITMAP_TYPE_PNG));
    std::printf("device tree with the KVM menu: %s\n", picture.c_str());

    // And the tree alone, nothing selected, with the adapters' icons.
    this->tree().UnselectAll();
    const std::string tree = display::saveScreenshot(gui->mainFrame(), "kvm-device-tree");
    std::printf("device tree with the KVM adapters: %s\n", tree.c_str());
}

}  // namespace
}  // namespace kvmtest
