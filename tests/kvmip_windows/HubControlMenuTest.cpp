// The hub control submenu: registered with the tree under the hub manager's
// key, added only to the maker's two hub products, its items reaching the
// hub manager's functions, and gone again when the menu closes.

#include <gtest/gtest.h>

#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include <mutex>

#include "BusHarness.h"
#include "ClientDriver.h"
#include "DisplayHelpers.h"
#include "EventRecorder.h"
#include "FakeApplication.h"
#include "HubControlMenu.h"
#include "KVMDeviceIds.h"
#include "SerializablePayloads.h"
#include "TreeItemData.h"
#include "WindowTypes.h"

namespace {

// Takes every message as a connection would and keeps its bytes.
class RecordingRouter : public ConnectionRouter {
public:
    // Copies the bytes before msg is replaced by an empty message, so the caller no longer holds
    // the content once this returns true. The lock covers the append because setups may be reading
    // the list at the same time.
    bool queueMsgToConnection(uint16_t connectionId, Message& msg) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.emplace_back(connectionId, std::vector<uint8_t>(msg.data(), msg.data() + msg.size()));
        msg = Message();
        return true;
    }
    wxString getServerSerial(uint16_t) override { return wxString(); }
    bool getServerVersion(uint16_t, uint8_t&, uint8_t&, uint8_t&) override { return false; }

    // The setup packets sent so far.
    std::vector<std::vector<uint8_t>> setups() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::vector<uint8_t>> out;
        // The eight-byte USB setup packet is taken from offset 33, so every recorded message must
        // be at least 41 bytes long.
        for (const auto& [id, bytes] : sent) out.emplace_back(bytes.begin() + 33, bytes.begin() + 41);
        return out;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> sent;
};

constexpr uint16_t kHubConnection = 3;
constexpr uint32_t kHub = 0x00010004;

// Builds a tree item that carries the hub interface class. Its connection and address are the ones
// the tests later expect in the posted requests.
std::unique_ptr<DeviceTreeItemData> hubItem(uint16_t idVendor, uint16_t idProduct) {
    auto item = std::make_unique<DeviceTreeItemData>();
    item->idVendor = idVendor;
    item->idProduct = idProduct;
    item->connectionId = kHubConnection;
    item->address = kHub;
    item->firstInterfaceClass = DeviceTreeItemData::kHubClass;
    return item;
}

// wxWidgets gives the same name the same numeric id throughout the process, so the test can find
// items by name that the menu code created.
int xrc(const char* name) { return wxXmlResource::GetXRCID(name); }

// Plays the tree's part: it catches the hook the hub manager registers and lets a test call it
// directly. The recorder is declared before hubs and the manager is created in the constructor
// body, so the registration cannot be missed.
struct MenuRig {
    FakeApplication app;
    RecordingRouter router;
    testbus::EventRecorder registrations{EventId::RegisterHubMenuHook, EventId::UnregisterHubMenuHook};
    std::unique_ptr<HubManager> hubs;
    HubMenuHook hook;

    MenuRig() {
        hubs = std::make_unique<HubManager>(&app, [this] { return &router; }, &HubControlMenu::make);
        testbus::pump();
        // The registration reaches the recorder only through the pump above; front() needs at
        // least one recorded event.
        const auto* registered = registrations.of(EventId::RegisterHubMenuHook).front();
        EXPECT_EQ(registered->GetEventObject(), hubs.get()) << "registered under the hub manager's key";
        hook = *bus::payloadIf<HubMenuHook>(*registered);
    }
    // Ends the manager while the router and recorder still exist, then pumps so that its last
    // events are handled. If a test has already reset hubs, the reset does nothing.
    ~MenuRig() {
        hubs.reset();
        testbus::pump();
    }
};

TEST(HubControlMenu, OnlyTheMakersTwoHubsGetTheSubmenu) {
    MenuRig rig;
    struct Case {
        uint16_t idVendor, idProduct;
        bool submenu;
    };
    // Vendor and product must both match: 0x0006 and 0x0001 fail on the product, and 0x1234:0x0004
    // fails on the vendor although its product number is accepted for the maker.
    for (const Case& c : {Case{ADAPTER_VENDOR_ID, 0x0004, true}, Case{ADAPTER_VENDOR_ID, 0x0005, true},
                          Case{ADAPTER_VENDOR_ID, 0x0006, false}, Case{ADAPTER_VENDOR_ID, 0x0001, false},
                          Case{0x1234, 0x0004, false}}) {
        SCOPED_TRACE(wxString::Format("%04x:%04x", c.idVendor, c.idProduct).ToStdString());
        wxMenu hubMenu;
        hubMenu.Append(wxID_ANY, "Properties");
        auto hub = hubItem(c.idVendor, c.idProduct);
        rig.hook(hub.get(), nullptr, &hubMenu);
        EXPECT_EQ(hubMenu.FindChildItem(xrc("orvHubControl")) != nullptr, c.submenu);
        // "Properties" is already there, so an accepted hub ends with two entries and a refused
        // one keeps its single entry.
        EXPECT_EQ(hubMenu.GetMenuItemCount(), c.submenu ? 2u : 1u);
        wxMenuEvent close(wxEVT_MENU_CLOSE, 0, &hubMenu);
        hubMenu.ProcessEvent(close);
    }
}

TEST(HubControlMenu, ItemsReachTheHubManagerAndTheMenuIsCleanedOnClose) {
    MenuRig rig;
    testbus::EventRecorder requests{EventId::SwitchFlexConnect, EventId::RebootHub, EventId::EmulateDeviceDisconnect};
    wxMenu hubMenu;
    auto hub = hubItem(ADAPTER_VENDOR_ID, 0x0005);
    rig.hook(hub.get(), nullptr, &hubMenu);

    wxMenuItem* control = hubMenu.FindChildItem(xrc("orvHubControl"));
    ASSERT_TRUE(control && control->GetSubMenu());
    EXPECT_EQ(control->GetItemLabelText(), "Hub Control");
    wxMenu* sub = control->GetSubMenu();
    std::vector<wxString> labels;
    for (wxMenuItem* item : sub->GetMenuItems()) labels.push_back(item->GetItemLabelText());
    // Checks the order as well as the texts; the fourth entry is the separator, which is looked up
    // by name below.
    EXPECT_EQ(labels, (std::vector<wxString>{"Power-Cycle", "Power-Off", "Power-On", "",
                                             "Attach Port 1 to Alternate Host", "Reboot Hub"}));
    EXPECT_TRUE(sub->FindChildItem(xrc("groupSeparator"))->IsSeparator());
    // Item names are the group name plus the port, such as powerOffPort2, so the same loop covers
    // all twelve port items.
    for (const char* group : {"powerCycle", "powerOff", "powerOn"}) {
        wxMenu* ports = sub->FindChildItem(xrc(group))->GetSubMenu();
        ASSERT_TRUE(ports) << group;
        ASSERT_EQ(ports->GetMenuItemCount(), 4u);
        for (int n = 1; n <= 4; ++n)
            EXPECT_EQ(ports->FindChildItem(xrc(wxString::Format("%sPort%d", group, n).c_str()))->GetItemLabelText(),
                      wxString::Format("Port %d", n));
    }

    // What a click on each item does.
    wxMenu* off = sub->FindChildItem(xrc("powerOff"))->GetSubMenu();
    wxMenu* on = sub->FindChildItem(xrc("powerOn"))->GetSubMenu();
    wxMenu* cycle = sub->FindChildItem(xrc("powerCycle"))->GetSubMenu();
    off->SendEvent(xrc("powerOffPort2"));
    on->SendEvent(xrc("powerOnPort4"));
    cycle->SendEvent(xrc("powerCyclePort1"));
    // Waits for all three messages before indexing; the ASSERT stops the test if fewer arrive, so
    // setups[2] is never read out of range.
    ASSERT_TRUE(display::yieldUntil([&] { return rig.router.setups().size() >= 3; }));
    const auto setups = rig.router.setups();
    // These are USB hub class requests on the port power feature (08 00): request 0x01 clears it,
    // 0x03 sets it, and the fifth byte is the port. Power-Off on port 2 therefore gives 23 01 08
    // 00 02.
    EXPECT_EQ(setups[0], (std::vector<uint8_t>{0x23, 0x01, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(setups[1], (std::vector<uint8_t>{0x23, 0x03, 0x08, 0x00, 0x04, 0x00, 0x00, 0x00}));
    // A power cycle begins with the same request as Power-Off, here for port 1. Its power-on half
    // is still outstanding and is checked at the end of the test.
    EXPECT_EQ(setups[2], (std::vector<uint8_t>{0x23, 0x01, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}));
    // These two items are checked through bus events carrying the hub's address and connection,
    // not through setup packets at the router.
    sub->SendEvent(xrc("flexHub"));
    sub->SendEvent(xrc("rebootHub"));
    testbus::pump();
    for (EventId id : {EventId::SwitchFlexConnect, EventId::RebootHub}) {
        const auto posted = requests.payloads<QualifiedAddressPayload>(id);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].address, kHub);
        EXPECT_EQ(posted[0].connectionId, kHubConnection);
    }

    // Closing the menu takes the submenu out again (once the close has been
    // handled); a later close of the same menu without it changes nothing.
    wxMenuEvent close(wxEVT_MENU_CLOSE, 0, &hubMenu);
    hubMenu.ProcessEvent(close);
    display::yield();
    EXPECT_EQ(hubMenu.FindChildItem(xrc("orvHubControl")), nullptr);
    // This menu started out empty, so a count of zero shows that nothing else was left behind with
    // the submenu.
    EXPECT_EQ(hubMenu.GetMenuItemCount(), 0u);
    hubMenu.ProcessEvent(close);

    // The hub manager's end removes the hook under the same key.
    HubManager* key = rig.hubs.get();
    rig.hubs.reset();  // also powers port 1 on again, ending the cycle
    testbus::pump();
    // A hook the tree still holds until it handles the removal does nothing.
    wxMenu late;
    // The rig's copy of the hook outlives the manager it came from, so calling it must neither add
    // an entry nor depend on the manager still existing.
    rig.hook(hub.get(), nullptr, &late);
    EXPECT_EQ(late.GetMenuItemCount(), 0u);
    std::size_t removals = 0;
    // The manager is already destroyed, so key is only compared and must not be dereferenced. Each
    // match adds one, which makes a repeated removal show up as well as a missing one.
    for (const auto* e : rig.registrations.of(EventId::UnregisterHubMenuHook)) removals += e->GetEventObject() == key;
    EXPECT_EQ(removals, 1u);
    // The last message is the power-on for port 1 (request 0x03), so destroying the manager in
    // mid-cycle does not leave the port switched off.
    EXPECT_EQ(rig.router.setups().back(), (std::vector<uint8_t>{0x23, 0x03, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}));
}

}  // namespace
