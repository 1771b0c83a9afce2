// The popup menus of the tree: which one a node gets, how each is prepared
// from the settings and the node, what every action posts, the prompts
// answered through wxTEST_DIALOG, the tree hooks, and the window's keys.
// The popup itself is replaced by a function that looks at the prepared menu.

#include <dlfcn.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "ForeignWindows.h"
#include "GUIController.h"
#include "HotKeysDialog.h"
#include "KVMDeviceIds.h"
#include "LanguageScope.h"
#include "MessageBoxAnswers.h"
#include "MessageBoxes.h"
#include "ModalDriver.h"
#include "OrvTextEntryDialog.h"
#include "TreeFixture.h"
#include "TreeIcons.h"
#include "Translation.h"
#include "WindowServices.h"
#include "WindowTexts.h"

namespace {

// A copy of what a menu item looked like at one moment, which can still be compared after the item
// has left the menu. For a missing item everything keeps its default.
struct ItemState {
    bool present = false;
    bool enabled = false;
    bool checked = false;
    wxString label;
};

// Texts one after another, for a readable failure.
std::string joined(const std::vector<wxString>& texts) {
    // The brackets show where each text ends: {"a", "b"} gives "[a][b]" and {"ab"} gives "[ab]",
    // so two different lists don't read alike.
    std::string all;
    for (const wxString& text : texts) {
        all += '[';
        all += text.utf8_string();
        all += ']';
    }
    return all;
}

ItemState stateOf(wxMenu* menu, const char* name) {
    ItemState s;
    wxMenuItem* item = menu->FindItem(wxXmlResource::GetXRCID(name));
    if (!item) return s;
    s.present = true;
    s.enabled = item->IsEnabled();
    // Only a checkable item may be asked for its mark, so the order of the two conditions matters.
    s.checked = item->IsCheckable() && item->IsChecked();
    // This label comes without mnemonic marks and accelerator text, so it can be compared with the
    // plain wording.
    s.label = item->GetItemLabelText();
    return s;
}

// A text entry answered with `value` (OK) or cancelled; keeps the default it offered.
class ExpectTextEntry : public wxExpectModalBase<wxTextEntryDialog> {
public:
    // The pointer may be null. Otherwise its target must outlive the dialog, because the offered
    // text is written there.
    ExpectTextEntry(const wxString& value, int answer, wxString* offered = nullptr)
        : value(value), answer(answer), offered(offered) {}

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override {
        // Has to come before SetValue, which overwrites the default. The method is const, so the
        // text goes out through the pointer.
        if (offered) *offered = dialog->GetValue();
        dialog->SetValue(value);
        return answer;
    }

private:
    wxString value;
    int answer;
    wxString* offered;
};

class TreeMenusTest : public TreeTest {
protected:
    // A window with server 1 ("Lab", serial SRV1, version 5.0.0) and its devices.
    void openTree(const std::map<wxString, wxString>& settings = {}) {
        openWindow(settings);
        // Replaces the popup and returns at once, with nobody choosing anything. A test looks at
        // the menu either through whilePopupOpen, while temporary items are still in it, or
        // through shown afterwards.
        gui->popupMenu = [this](wxMenu& menu) {
            shown = &menu;
            ++popups;
            if (whilePopupOpen) whilePopupOpen(menu);
        };
        post(server(1, "Lab"));
    }
    // Right-click on a node with nothing else selected.
    void rightClick(const wxTreeItemId& item) {
        tree().UnselectAll();
        // Cleared first, so that null afterwards means no menu opened for this node.
        shown = nullptr;
        gui->showTreeContextMenu(item);
        testbus::pump();
    }
    // The order of the list matters: the first item ends up with the focus, and for several
    // actions the focused node decides. The list must not be empty, because its first element is
    // read.
    void selectOnly(std::initializer_list<wxTreeItemId> items) {
        tree().UnselectAll();
        // Selecting moves the focus: the first item is selected last.
        for (auto it = std::rbegin(items); it != std::rend(items); ++it) tree().SelectItem(*it, true);
        tree().SetFocusedItem(*items.begin());
    }
    // Chooses an item of the menu that was last shown.
    void chooseItem(const char* name) {
        // The command goes straight to the main frame, which works from the tree's focus and
        // selection. A test can therefore choose an item after selectOnly alone, without opening a
        // menu.
        wxCommandEvent event(wxEVT_MENU, wxXmlResource::GetXRCID(name));
        gui->mainFrame()->ProcessWindowEvent(event);
        testbus::pump();
    }

    wxMenu* shown = nullptr;
    int popups = 0;
    // Called with the prepared menu if set. It stays set until replaced, so a function that refers
    // to local variables must not be called after they are gone.
    std::function<void(wxMenu&)> whilePopupOpen;
};

TEST_F(TreeMenusTest, EachNodeKindGetsItsMenuAndPlaceholdersNone) {
    openTree({{"/General/ShowHubs.SRV1", "1"}});
    // Hub 50 is never posted. With hubs shown, the tree puts a placeholder above the mouse, and
    // that is the node looked up last.
    post(device(1, 3, "Mouse", 3, 50, 1));
    post(hub(1, 60, 4));
    rightClick(tree().GetRootItem());
    EXPECT_EQ(shown, gui->rootMenu());
    rightClick(gui->findConnectionItem(1));
    EXPECT_EQ(shown, gui->serverMenu());
    rightClick(node(1, 3));
    EXPECT_EQ(shown, gui->deviceMenu());
    rightClick(node(1, 60));
    EXPECT_EQ(shown, gui->hubMenu());
    rightClick(node(1, 50));
    EXPECT_EQ(shown, nullptr) << "a placeholder has no menu";
}

// One row of the table: the situation on the left, the expected menu on the right.
struct DeviceMenuCase {
    const char* name;
    std::map<wxString, wxString> settings;
    int selected;  // devices selected (1 or 2)
    bool admin;
    int use;  // 0 free, 1 in use by us, 2 in use elsewhere
    const char* label;
    bool shareEnabled;
    bool autoEnabled;
    bool checked[3];  // device/port, device, port
    bool singleItems;  // ignore, custom event, properties enabled
};

// In the setting keys, 4660 is the vendor id 0x1234 in decimal, while 3 is both the address and
// the product id of the test device. The longest key marks the device on its port, the one without
// the last number the device, and the shortest the port. A server-wide or global entry checks all
// three items and disables them, together with the use item.
TEST_F(TreeMenusTest, DeviceMenuIsPreparedFromSettingsSelectionAndState) {
    const DeviceMenuCase cases[] = {
        {"free device, nothing set", {}, 1, false, 0, "Use this device", true, true, {false, false, false}, true},
        {"used by this client", {}, 1, false, 1, "Stop using this device", true, true, {false, false, false}, true},
        {"used elsewhere, admin", {}, 1, true, 2, "Disconnect from user", true, true, {false, false, false}, true},
        {"used elsewhere", {}, 1, false, 2, "In use elsewhere...", true, true, {false, false, false}, true},
        {"server auto-used", {{"/AutoShare/SRV1", "1"}}, 1, false, 0, "Use this device", false, false,
         {true, true, true}, true},
        {"all auto-used", {{"/AutoShare/All", "1"}}, 1, false, 0, "Use this device", false, false, {true, true, true}, true},
        {"all at 0 counts as off", {{"/AutoShare/All", "0"}}, 1, false, 0, "Use this device", true, true,
         {false, false, false}, true},
        {"own entries", {{"/AutoShare/SRV1.3.4660.3", "1"}, {"/AutoShare/SRV1.3", "1"}}, 1, false, 0,
         "Use this device", true, true, {true, false, true}, true},
        {"model entry", {{"/AutoShare/SRV1.3.4660", "1"}}, 1, false, 0, "Use this device", true, true,
         {false, true, false}, true},
        {"two selected", {}, 2, false, 0, "Use this device", true, false, {false, false, false}, false},
    };
    for (const DeviceMenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the window opens, as is each row's settings map, so the window starts with
        // both.
        adminMode = c.admin;
        openTree(c.settings);
        DeviceEvent d = device(1, 3, "Mouse", 3);
        if (c.use == 1) d = usedByUs(d);
        if (c.use == 2) d = usedElsewhere(d, "Bob", "bench");
        post(d);
        // Present in every row, but selected only where the row asks for two devices.
        post(device(1, 4, "Disk", 8));
        tree().UnselectAll();
        // Only the second device is selected here. The right-click on the first then adds it to
        // the selection, which makes two.
        if (c.selected == 2) tree().SelectItem(node(1, 4), true);
        gui->showTreeContextMenu(node(1, 3));
        ASSERT_EQ(shown, gui->deviceMenu());
        wxMenu* menu = gui->deviceMenu();
        EXPECT_EQ(stateOf(menu, "shareMenuItem").label, c.label);
        EXPECT_EQ(stateOf(menu, "shareMenuItem").enabled, c.shareEnabled);
        // In the same order as the checked array: device on port, device, port.
        const char* autoItems[] = {"autoShareDevicePortMenuItem", "autoShareDeviceMenuItem", "autoSharePortMenuItem"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(stateOf(menu, autoItems[i]).enabled, c.autoEnabled) << autoItems[i];
            EXPECT_EQ(stateOf(menu, autoItems[i]).checked, c.checked[i]) << autoItems[i];
        }
        for (const char* name : {"ignoreDeviceMenuItem", "deviceCustomEventHandlerMenuItem", "devicePropertiesMenuItem"})
            EXPECT_EQ(stateOf(menu, name).enabled, c.singleItems) << name;
        // Each row needs a new window, because settings and devices of one row must not reach the
        // next.
        closeWindow();
    }
}

// The item needs a server of at least 4.6.3. It leaves the menu only for the time of the popup, so
// its absence can be seen only while the menu is open.
TEST_F(TreeMenusTest, ServerMenuOffersShowHubsOnlyWhereHubsCanBeShown) {
    struct Case {
        const char* name;
        uint8_t version[3];
        bool serviceGUI;
        bool present;
    };
    const Case cases[] = {
        {"4.6.2 is too old", {4, 6, 2}, false, false},
        {"4.6.3", {4, 6, 3}, false, true},
        {"4.7.0", {4, 7, 0}, false, true},
        {"5.0.0", {5, 0, 0}, false, true},
        {"3.9.9", {3, 9, 9}, false, false},
        {"the daemon's front end", {5, 0, 0}, true, false},
    };
    openTree({{"/AutoShare/SRV1", "1"}});
    // Read before any popup, to show that the item belongs to the menu from the start.
    const std::string before = stateOf(gui->serverMenu(), "showHubsMenuItem").present ? "present" : "absent";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        application->isServiceGUI = c.serviceGUI;
        // Sent again for connection 1, so the same server node now has the version of this row.
        post(server(1, "Lab", ConnectionEvent::kHelloAccepted, "SRV1", c.version[0], c.version[1], c.version[2]));
        bool presentWhileOpen = false;
        // Refers to variables of this pass, so it is set anew before each popup. The automatic-use
        // item is checked because of the server's entry in the settings above.
        whilePopupOpen = [&](wxMenu& menu) {
            presentWhileOpen = stateOf(&menu, "showHubsMenuItem").present;
            EXPECT_TRUE(stateOf(&menu, "autoShareServerMenuItem").checked);
            EXPECT_TRUE(stateOf(&menu, "autoShareServerMenuItem").enabled);
        };
        rightClick(gui->findConnectionItem(1));
        EXPECT_EQ(presentWhileOpen, c.present);
        EXPECT_TRUE(stateOf(gui->serverMenu(), "showHubsMenuItem").present) << "back in place once the menu closed";
    }
    // Put back before the part with two servers, where the item must be missing because of the
    // selection and not because of this flag.
    application->isServiceGUI = false;
    EXPECT_EQ(before, "present");

    // Several servers selected: no show-hubs item, server-wide items for one only.
    post(server(2, "Bench", ConnectionEvent::kHelloAccepted, "SRV2"));
    ItemState showHubs, properties;
    whilePopupOpen = [&](wxMenu& menu) {
        showHubs = stateOf(&menu, "showHubsMenuItem");
        properties = stateOf(&menu, "serverPropertiesMenuItem");
    };
    tree().UnselectAll();
    // Server 2 is selected and server 1 is clicked, and the click joins the two.
    tree().SelectItem(gui->findConnectionItem(2), true);
    gui->showTreeContextMenu(gui->findConnectionItem(1));
    EXPECT_FALSE(showHubs.present);
    EXPECT_FALSE(properties.enabled);
}

TEST_F(TreeMenusTest, ShowHubsFlipsTheServersSettingAndRebuilds) {
    openTree();
    // The parent hub 9 is never posted, so once hubs are shown the tree stands a "Root Hub" in for
    // it.
    post(device(1, 3, "Mouse", 3, 9, 2));
    BusRecorder recorder({EventId::RebuildTree});
    selectOnly({gui->findConnectionItem(1)});
    chooseItem("showHubsMenuItem");
    EXPECT_EQ(setting("/General/ShowHubs.SRV1"), "1");
    ASSERT_EQ(recorder.count(EventId::RebuildTree), 1);
    // The extra value is the connection whose part of the tree is to be rebuilt.
    EXPECT_EQ(recorder.last(EventId::RebuildTree)->GetExtraLong(), 1);
    EXPECT_EQ(shape(), "Lab{Root Hub [24]{(Port 2) Mouse [4]}}");
    // Looked up and selected again, so the second choice does not depend on nodes from before the
    // rebuild.
    selectOnly({gui->findConnectionItem(1)});
    chooseItem("showHubsMenuItem");
    EXPECT_EQ(setting("/General/ShowHubs.SRV1"), "0");
    EXPECT_EQ(recorder.count(EventId::RebuildTree), 2);
    EXPECT_EQ(shape(), "Lab{Mouse [4]}");
}

TEST_F(TreeMenusTest, UseStopUsingAndTakeOverFollowTheFocusedDevice) {
    adminMode = true;
    openTree();
    post(device(1, 3, "Mouse", 3));
    post(usedByUs(device(1, 4, "Disk", 8)));
    post(usedElsewhere(device(1, 5, "Dongle", 0), "Bob (bob)", "bench"));
    BusRecorder recorder({EventId::UseDeviceRequest, EventId::StopUsingDeviceRequest, EventId::PerformStopUsingDevice});

    // Both devices are selected, but the mouse has the focus. It is free, so the action is to use,
    // and the disk, already used by this client, gets no request.
    selectOnly({node(1, 3), node(1, 4)});
    chooseItem("shareMenuItem");
    ASSERT_EQ(recorder.ids, std::vector<int>{int(EventId::UseDeviceRequest)}) << "the free focused device decides";
    EXPECT_EQ(recorder.events[0].GetPayload<QualifiedAddressPayload>().address, 3u);

    recorder.clear();
    // The same selection with the focus on the disk. Now the action is to stop using, and the free
    // mouse is left out.
    selectOnly({node(1, 4), node(1, 3)});
    chooseItem("shareMenuItem");
    ASSERT_EQ(recorder.ids, std::vector<int>{int(EventId::StopUsingDeviceRequest)});
    EXPECT_EQ(recorder.events[0].GetPayload<QualifiedAddressPayload>().address, 4u);

    // Taking a device from another user asks first; "No" (the Cancel button) skips it.
    recorder.clear();
    // Filled by the expected message box through the pointers, so each one overwrites what the one
    // before had left.
    wxString message, caption;
    long style = 0;
    selectOnly({node(1, 5)});
    {
        wxTEST_DIALOG(chooseItem("shareMenuItem"), display::ExpectMessageBox(&message, &caption, &style, wxID_CANCEL));
    }
    EXPECT_TRUE(recorder.ids.empty());
    EXPECT_EQ(message, "Are you sure you want to disconnect Bob (bob) from Dongle?");
    EXPECT_EQ(caption, "Orvane Client");
    // "Yes, never prompt" (the No button) takes it and stops the question.
    {
        wxTEST_DIALOG(chooseItem("shareMenuItem"), display::ExpectMessageBox(&message, &caption, &style, wxID_NO));
    }
    // Taking a device from someone else posts a different event from giving up one's own, which
    // would be StopUsingDeviceRequest.
    EXPECT_EQ(recorder.ids, std::vector<int>{int(EventId::PerformStopUsingDevice)});
    EXPECT_EQ(setting("/General/KickUserPrompt"), "0");
    chooseItem("shareMenuItem");  // no dialog expected: wxTEST_DIALOG would fail on one
    EXPECT_EQ(recorder.count(EventId::PerformStopUsingDevice), 2);

    // Double click on a device uses it, on a server does nothing.
    recorder.clear();
    selectOnly({node(1, 3)});
    // A made-up activation event, sent to the tree's own handler, takes the place of a real double
    // click.
    wxTreeEvent activated(wxEVT_TREE_ITEM_ACTIVATED, &tree(), node(1, 3));
    tree().GetEventHandler()->ProcessEvent(activated);
    selectOnly({gui->findConnectionItem(1)});
    wxTreeEvent onServer(wxEVT_TREE_ITEM_ACTIVATED, &tree(), gui->findConnectionItem(1));
    tree().GetEventHandler()->ProcessEvent(onServer);
    testbus::pump();
    EXPECT_EQ(recorder.ids, std::vector<int>{int(EventId::UseDeviceRequest)});
}

TEST_F(TreeMenusTest, WithoutAdminModeADeviceInUseElsewhereOnlyOpensItsProperties) {
    openTree();
    post(usedElsewhere(device(1, 5, "Dongle", 0), "Bob", "bench"));
    BusRecorder recorder({EventId::PerformStopUsingDevice, EventId::StopUsingDeviceRequest});
    int opened = 0;
    // The window that would open is replaced by a counter. The function refers to a local
    // variable, so it is taken out again right after the choice.
    windowServices().showDeviceProperties = [&](GUIController&) { ++opened; };
    selectOnly({node(1, 5)});
    chooseItem("shareMenuItem");
    windowServices().showDeviceProperties = nullptr;
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(recorder.ids.empty());
}

TEST_F(TreeMenusTest, TheDaemonsFrontEndRefusesKvmDevices) {
    openTree();
    application->isServiceGUI = true;
    DeviceEvent kvm = device(1, 8, "KVM", 3);
    // Overwrites the ids set by the helper, because the refusal goes by vendor and product and not
    // by the name "KVM".
    kvm.idVendor = ADAPTER_VENDOR_ID;
    kvm.idProduct = 3;
    post(kvm);
    post(device(1, 9, "Mouse", 3));
    BusRecorder recorder({EventId::UseDeviceRequest, EventId::DisplayCoalescableMessageBox});
    selectOnly({node(1, 8), node(1, 9)});
    chooseItem("shareMenuItem");
    // The refused device leads to a message and the mouse is still requested, so one refusal does
    // not end the walk over the selection.
    EXPECT_EQ(recorder.ids,
              (std::vector<int>{int(EventId::DisplayCoalescableMessageBox), int(EventId::UseDeviceRequest)}));
}

TEST_F(TreeMenusTest, AutoUseItemsPostTheirToggles) {
    openTree();
    post(device(1, 3, "Mouse", 3));
    BusRecorder recorder({EventId::ToggleAutoUseDevice, EventId::ToggleAutoUsePort, EventId::ToggleAutoUseDevicePort,
                          EventId::ToggleAutoUseHub});
    selectOnly({node(1, 3)});
    chooseItem("autoShareDeviceMenuItem");
    chooseItem("autoSharePortMenuItem");
    chooseItem("autoShareDevicePortMenuItem");
    selectOnly({gui->findConnectionItem(1)});
    chooseItem("autoShareServerMenuItem");
    ASSERT_EQ(recorder.ids, (std::vector<int>{int(EventId::ToggleAutoUseDevice), int(EventId::ToggleAutoUsePort),
                                              int(EventId::ToggleAutoUseDevicePort), int(EventId::ToggleAutoUseHub)}));
    // The payload carries the device's state along with its ids, so the receiver gets everything
    // that identifies the entry from the event.
    const auto deviceToggle = recorder.events[0].GetPayload<ToggleAutoUsePayload>();
    EXPECT_EQ(deviceToggle.serverSerial, "SRV1");
    EXPECT_EQ(deviceToggle.idVendor, 0x1234);
    EXPECT_EQ(deviceToggle.idProduct, 3);
    EXPECT_EQ(deviceToggle.address, 3u);
    EXPECT_EQ(deviceToggle.state, DeviceState::Free);
    // A server toggle has no device behind it, so address and connection are 0 and the server's
    // name is filled in.
    const auto serverToggle = recorder.events[3].GetPayload<ToggleAutoUsePayload>();
    EXPECT_EQ(serverToggle.serverName, "Lab");
    EXPECT_EQ(serverToggle.address, 0u);
    EXPECT_EQ(serverToggle.connectionId, 0);
}

TEST_F(TreeMenusTest, IgnoreAsksTheQuestionThatFitsTheServerAndSerial) {
    openTree();
    // Version 3.6.6. The device with a serial on this server gets the question without the choice
    // by serial.
    post(server(2, "Old", ConnectionEvent::kHelloAccepted, "SRV2", 3, 6, 6));
    post(device(1, 3, "Mouse", 3));
    DeviceEvent withSerial = device(1, 4, "Disk", 8);
    withSerial.deviceSerial = "D-77";
    post(withSerial);
    DeviceEvent onOld = withSerial;
    onOld.connectionId = 2;
    post(onOld);
    post(usedByUs(device(1, 6, "Busy", 0)));
    BusRecorder recorder({EventId::IgnoreDeviceRequest, EventId::DisplaySingleMessageBox});
    wxString message, caption;
    long style = 0;

    // A null message means the text is not compared, because an earlier row has already checked
    // it. The field qualified is looked at only when an event is expected.
    struct Case {
        wxTreeItemId item;
        int answer;
        const char* message;
        int posts;
        bool qualified;
    };
    const Case cases[] = {
        {node(1, 3), wxID_YES, "Ignore all devices with VendorId/ProductId of 0x1234/0x0003 on this server?", 1, false},
        {node(1, 3), wxID_NO, "Ignore all devices with VendorId/ProductId of 0x1234/0x0003 on this server?", 0, false},
        {node(2, 4), wxID_YES, "Ignore all devices with VendorId/ProductId of 0x1234/0x0004 on this server?", 1, false},
        {node(1, 4), wxID_YES,
         "Ignore all devices with VendorId/ProductId of 0x1234/0x0004?\n\nOR\n\nJust this device (qualified by serial "
         "D-77)?",
         1, false},
        {node(1, 4), wxID_NO, nullptr, 1, true},
        {node(1, 4), wxID_CANCEL, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        recorder.clear();
        selectOnly({c.item});
        {
            // The meaning of "No" depends on the question. With two buttons it declines. With
            // three it is the second choice, so the event goes out limited to the serial, and only
            // Cancel declines.
            wxTEST_DIALOG(chooseItem("ignoreDeviceMenuItem"), display::ExpectMessageBox(&message, &caption, &style, c.answer));
        }
        if (c.message) {
            EXPECT_EQ(message, c.message);
        }
        ASSERT_EQ(recorder.count(EventId::IgnoreDeviceRequest), c.posts) << message;
        if (c.posts) {
            const auto ignore = recorder.events[0].GetPayload<IgnoreDevicePayload>();
            EXPECT_EQ(ignore.qualifyBySerial, c.qualified);
            // The ids are the same on both servers, so only the connection tells which of them was
            // asked.
            EXPECT_EQ(ignore.connectionId, static_cast<DeviceTreeItemData*>(tree().GetItemData(c.item))->connectionId);
        }
    }
    recorder.clear();
    selectOnly({node(1, 6)});
    {
        // A device in use by this client is not asked about. The user gets a message, and no
        // ignore request goes out.
        wxTEST_DIALOG(chooseItem("ignoreDeviceMenuItem"), display::ExpectMessageBox(&message, &caption, &style));
    }
    ASSERT_EQ(recorder.ids, std::vector<int>{int(EventId::DisplaySingleMessageBox)});
    EXPECT_EQ(recorder.events[0].GetPayload<MessageBoxEvent>().message, "Please stop using the device before ignoring it");
}

TEST_F(TreeMenusTest, CustomEventPromptRemembersTheLastConfirmedText) {
    openTree();
    post(device(1, 3, "Mouse", 3));
    BusRecorder recorder({EventId::CustomDeviceEvent});
    selectOnly({node(1, 3)});
    wxString offered;
    {
        // The first prompt is confirmed, the second cancelled, and the third shows which of the
        // two texts was kept.
        wxTEST_DIALOG(chooseItem("deviceCustomEventHandlerMenuItem"), ExpectTextEntry("reset", wxID_OK, &offered));
    }
    EXPECT_EQ(offered, "");
    {
        wxTEST_DIALOG(chooseItem("deviceCustomEventHandlerMenuItem"), ExpectTextEntry("other", wxID_CANCEL, &offered));
    }
    EXPECT_EQ(offered, "reset");
    {
        wxTEST_DIALOG(chooseItem("deviceCustomEventHandlerMenuItem"), ExpectTextEntry("", wxID_OK, &offered));
    }
    EXPECT_EQ(offered, "reset") << "a cancelled prompt leaves the text";
    // Three prompts but two events: the cancelled one sends nothing.
    ASSERT_EQ(recorder.count(EventId::CustomDeviceEvent), 2);
    EXPECT_EQ(recorder.events[0].GetPayload<AddressConnIdStringPayload>().string, "reset");
    EXPECT_EQ(recorder.events[1].GetPayload<AddressConnIdStringPayload>().string, "") << "an empty text is sent as it is";
}

TEST_F(TreeMenusTest, MenuHooksSeeTheNodeAndSelectionAndFirstRegistrationWins) {
    openTree({{"/General/ShowHubs.SRV1", "1"}});
    post(hub(1, 10, 4));
    // Hub 11 sits on port 1 of hub 10, so one hook call has a parent record and the other gets a
    // null pointer.
    post(hub(1, 11, 2, 10, 1));
    post(device(1, 12, "Mouse", 3, 11, 1));
    post(device(1, 13, "Disk", 8, 11, 2));
    // The addresses of these objects identify who registered a hook; nothing else about them is
    // used.
    wxObject first, second;
    std::vector<std::string> calls;
    bus::postHook(EventId::RegisterHubMenuHook,
                  HubMenuHook([&](DeviceTreeItemData* hubData, DeviceTreeItemData* parent, wxMenu* menu) {
                      calls.push_back("hub " + std::to_string(hubData->address) + " parent " +
                                      (parent ? std::to_string(parent->address) : "none"));
                      EXPECT_EQ(menu, gui->hubMenu());
                  }),
                  &first);
    bus::postHook(EventId::RegisterDeviceMenuHook,
                  DeviceMenuHook([&](bool admin, DeviceTreeItemData* d, wxMenu* menu, wxFrame* frame, const wxString& text) {
                      // The last argument lists the selected devices as connection|address pairs
                      // joined by commas, here "1|12,1|13".
                      calls.push_back("device " + std::to_string(d->address) + " " + text.utf8_string() +
                                      (admin ? " admin" : ""));
                      EXPECT_EQ(menu, gui->deviceMenu());
                      EXPECT_EQ(frame, gui->mainFrame());
                  }),
                  &first);
    // The same owner registers again. If this hook ever ran, its text would turn up in calls.
    bus::postHook(EventId::RegisterDeviceMenuHook,
                  DeviceMenuHook([&](bool, DeviceTreeItemData*, wxMenu*, wxFrame*, const wxString&) {
                      calls.push_back("second registration");
                  }),
                  &first);
    testbus::pump();

    rightClick(node(1, 11));
    rightClick(node(1, 10));
    tree().UnselectAll();
    // Device 13 is selected and 12 is clicked, so the hook is called once, for the clicked device,
    // with both in the list.
    tree().SelectItem(node(1, 13), true);
    gui->showTreeContextMenu(node(1, 12));
    EXPECT_EQ(calls, (std::vector<std::string>{"hub 11 parent 10", "hub 10 parent none", "device 12 1|12,1|13"}));

    // An empty hook is enough, because the owner decides what is removed. Afterwards neither
    // device hook runs, so the second registration did not move up into the free place.
    bus::postHook(EventId::UnregisterDeviceMenuHook, DeviceMenuHook(), &first);
    // The hub hook belongs to first, so naming another owner leaves it in place, as the last
    // expectation shows.
    bus::postObject(EventId::UnregisterHubMenuHook, &second);  // never registered: nothing happens
    testbus::pump();
    calls.clear();
    rightClick(node(1, 12));
    rightClick(node(1, 11));
    EXPECT_EQ(calls, std::vector<std::string>{"hub 11 parent 10"});
}

TEST_F(TreeMenusTest, KeysOfTheWindow) {
    openTree({{"/General/PresavedPasswords", "SRV1.31=abc"}});
    post(device(1, 3, "Mouse", 3));
    BusRecorder recorder({EventId::DebugModeToggle, EventId::SaveDevicePassword, EventId::DisplaySingleMessageBox,
                          EventId::CustomCommand});
    // Sends the key as a hook event, which the window sees before the focused control does. The
    // result is true when the window passes the key on and false when it keeps it.
    auto press = [&](int key, int modifiers, wxChar ch = 0) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        // Without a character the event carries WXK_NONE, as for function keys.
        event.m_uniChar = ch ? ch : static_cast<wxChar>(WXK_NONE);
        event.m_shiftDown = (modifiers & wxMOD_SHIFT) != 0;
        event.m_altDown = (modifiers & wxMOD_ALT) != 0;
        event.SetEventObject(&tree());
        gui->mainFrame()->ProcessWindowEvent(event);
        testbus::pump();
        return event.GetSkipped();
    };

    selectOnly({node(1, 3)});
    EXPECT_TRUE(press('D', wxMOD_ALT, 'D')) << "Alt+D reaches the focused control too";
    EXPECT_EQ(recorder.ids, std::vector<int>{int(EventId::DebugModeToggle)});

    // The saved entry of address 31 also matches address 3: a plain substring test.
    recorder.clear();
    post(device(1, 4, "Disk", 8));
    // The lookup text for this device is "SRV1.4", which does not occur in "SRV1.31=abc", while
    // "SRV1.3" for the mouse does.
    selectOnly({node(1, 4)});
    EXPECT_FALSE(press(WXK_F9, wxMOD_SHIFT)) << "no saved password for address 4: nothing, key consumed";
    EXPECT_TRUE(recorder.ids.empty());
    selectOnly({node(1, 3)});
    wxString message, caption;
    long style = 0;
    {
        wxTEST_DIALOG(press(WXK_F9, wxMOD_SHIFT), display::ExpectMessageBox(&message, &caption, &style));
    }
    // The order is part of the check: first the event that clears the password, then the message
    // that reports it.
    ASSERT_EQ(recorder.ids, (std::vector<int>{int(EventId::SaveDevicePassword), int(EventId::DisplaySingleMessageBox)}));
    EXPECT_EQ(recorder.events[0].GetPayload<AddressConnIdStringPayload>().address, 3u);
    EXPECT_EQ(recorder.events[1].GetPayload<MessageBoxEvent>().message,
              "Cleared the locally saved password for this device");
    recorder.clear();
    selectOnly({gui->findConnectionItem(1)});
    press(WXK_F9, wxMOD_SHIFT);
    EXPECT_TRUE(recorder.ids.empty()) << "a server node has no saved password";

    // A serial that needs escaping is found as the application core saved it.
    post(server(2, "Bench", ConnectionEvent::kHelloAccepted, "SRV,9/x"));
    DeviceEvent guarded = device(2, 5, "Dongle");
    guarded.serverSerial = "SRV,9/x";
    post(guarded);
    // The comma and the slash of the serial are stored as %2C and %2F. An entry for this device is
    // found only if the serial is escaped the same way before the search.
    stored::set(*application, "/General/PresavedPasswords", "SRV%2C9%2Fx.5,md5:0123");
    selectOnly({node(2, 5)});
    {
        wxTEST_DIALOG(press(WXK_F9, wxMOD_SHIFT), display::ExpectMessageBox(&message, &caption, &style));
    }
    ASSERT_EQ(recorder.ids, (std::vector<int>{int(EventId::SaveDevicePassword), int(EventId::DisplaySingleMessageBox)}));
    EXPECT_EQ(recorder.events[0].GetPayload<AddressConnIdStringPayload>().connectionId, 2);
    recorder.clear();
    selectOnly({gui->findConnectionItem(1)});

    {
        // Works whatever node has the focus; here it is the server.
        wxTEST_DIALOG(press(WXK_F8, wxMOD_SHIFT), display::ExpectMessageBox(&message, &caption, &style));
    }
    EXPECT_EQ(message, "Cleared all locally saved device passwords");
    ASSERT_EQ(recorder.ids, (std::vector<int>{int(EventId::SaveDevicePassword), int(EventId::DisplaySingleMessageBox)}));
    // Connection 0 marks the request as meant for all saved passwords and not for one device.
    EXPECT_EQ(recorder.events[0].GetPayload<AddressConnIdStringPayload>().connectionId, 0);
    EXPECT_EQ(recorder.events[1].GetPayload<MessageBoxEvent>().message, "Cleared all locally saved device passwords");

    recorder.clear();
    {
        // A cancelled prompt sends nothing, yet the key counts as handled and does not reach the
        // focused control.
        wxTEST_DIALOG(EXPECT_FALSE(press('C', wxMOD_ALT, 'C')), ExpectTextEntry("x", wxID_CANCEL));
    }
    {
        wxTEST_DIALOG(press('C', wxMOD_ALT, 'C'), ExpectTextEntry("RESTART", wxID_OK));
    }
    ASSERT_EQ(recorder.ids, std::vector<int>{int(EventId::CustomCommand)});
    EXPECT_EQ(recorder.events[0].GetPayload<StringPayload>().string, "RESTART");

    EXPECT_TRUE(press(WXK_F8, 0)) << "F8 without Shift falls through";
    // Without Alt the same letter is ordinary typing and must get through.
    EXPECT_TRUE(press('C', 0, 'C'));
    popups = 0;
    press(WXK_F10, wxMOD_SHIFT);
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(shown, gui->serverMenu()) << "Shift+F10 opens the focused node's menu";
}

// The custom command prompt (Alt+C) asks, and offers its buttons, in the
// user's language.
TEST_F(TreeMenusTest, TheCustomCommandPromptSpeaksTheUsersLanguage) {
    // Set before the window is opened, so that its texts are German from the start.
    LanguageScope german("DE-DE");
    openTree();
    const std::set<wxString> table = display::tableTexts("DE-DE");
    std::vector<wxString> texts;
    // Must exist before the key is sent, because the prompt is modal and the event call returns
    // only once it has closed. The product name in the title is the one text allowed outside the
    // table.
    display::ModalDriver prompt(display::ModalDriver::ofClass<OrvTextEntryDialog>(), [&](wxDialog& p) {
        for (const display::ShownText& shown : display::shownTexts(p)) {
            texts.push_back(shown.text);
            EXPECT_TRUE(table.count(shown.text) || shown.text == "Orvane Client")
                << shown.where << " shows \"" << shown.text << "\", which is no German text of the table";
        }
        std::printf("custom command prompt in German: %s\n",
                    display::saveScreenshot(&p, "custom-command-prompt-de").c_str());
    });
    wxKeyEvent alt(wxEVT_CHAR_HOOK);
    alt.m_keyCode = 'C';
    alt.m_uniChar = 'C';
    alt.m_altDown = true;
    alt.SetEventObject(&tree());
    gui->mainFrame()->ProcessWindowEvent(alt);
    // Without this, the test could pass although no prompt had opened and nothing was compared.
    ASSERT_TRUE(prompt.ran());
    // The check against the table accepts any German text, so these three are looked for by name.
    for (const char* key : {"PLEASE_ENTER_CUSTOM_COMMAND", "OK_BUTTON_LABEL", "CANCEL_BUTTON_LABEL"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), lookupTranslation(key, "DE-DE")), texts.end()) << key;
}

// In German every message box and question of the main window shows German
// words on German buttons: a single message of the bus, the quit question,
// the ignore and take-over questions, and the prompt for a key's password.
TEST_F(TreeMenusTest, InGermanEveryMessageBoxAndQuestionIsGerman) {
    LanguageScope german("DE-DE");
    adminMode = true;
    openTree();
    // The servers and devices are arranged so that each question has its own node: an older
    // server, a device with a serial, one in use here and one in use elsewhere.
    post(server(2, "Old", ConnectionEvent::kHelloAccepted, "SRV2", 3, 6, 6));
    DeviceEvent disk = device(1, 4, "Disk", 8);
    disk.deviceSerial = "D-77";
    post(disk);
    post(device(2, 5, "Mouse", 3));
    post(usedByUs(device(1, 6, "Busy", 0)));
    post(usedElsewhere(device(1, 7, "Dongle", 0), "Bob (bob)", "bench"));
    const std::set<wxString> table = display::tableTexts("DE-DE");
    const auto de = [](const char* key) { return lookupTranslation(key, "DE-DE"); };
    struct Case {
        const char* what;
        // Run inside the loop, so selection and focus are set just before the question they belong
        // to.
        std::function<void()> show;
        wxString message;
        std::vector<wxString> buttons;  // OK, Yes, No, Cancel, as the box has them
    };
    const Case cases[] = {
        {"a message of the bus",
         [&] {
             selectOnly({node(1, 6)});
             chooseItem("ignoreDeviceMenuItem");
         },
         de("STOP_USING_BEFORE_IGNORE_MSG"), {de("OK_BUTTON_LABEL")}},
        {"the quit question (as the window application asks it)",
         [] { showQuestionBox(translate(questions::kQuitWhileUsing.textKey), questions::kQuitWhileUsing.style); },
         de("QUIT_WHILE_USING_MSG"), {de("YES_BUTTON_LABEL"), de("NO_BUTTON_LABEL")}},
        {"ignoring on an older server",
         [&] {
             selectOnly({node(2, 5)});
             chooseItem("ignoreDeviceMenuItem");
         },
         wxString::Format(de("IGNORE_DEVICE_QUESTION"), 0x1234, 5), {de("YES_BUTTON_LABEL"), de("NO_BUTTON_LABEL")}},
        {"ignoring a device with a serial",
         [&] {
             selectOnly({node(1, 4)});
             chooseItem("ignoreDeviceMenuItem");
         },
         wxString::Format(de("SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION"), 0x1234, 4, "D-77"),
         {de("IGNORE_ALL_BUTTON_LABEL"), de("IGNORE_JUST_THIS_BUTTON_LABEL"), de("CANCEL_BUTTON_LABEL")}},
        {"taking a device from its user",
         [&] {
             selectOnly({node(1, 7)});
             chooseItem("shareMenuItem");
         },
         wxString::Format(de("KICK_DEVICE_USER_QUESTION"), "Bob (bob)", "Dongle"),
         {de("YES_BUTTON_LABEL"), de("YES_NEVER_PROMPT_BUTTON_LABEL"), de("NO_BUTTON_LABEL")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes the place of the real boxes and answers each with Cancel. No device is ignored or
        // taken over, so all cases can share one window.
        MessageBoxAnswers answers(wxID_CANCEL);
        c.show();
        testbus::pump();
        // Exactly one box per case: none means the action never asked, two that it asked more than
        // it should.
        ASSERT_EQ(answers.boxes.size(), 1u);
        const MessageBoxAnswers::Box& box = answers.boxes[0];
        EXPECT_EQ(box.message.utf8_string(), c.message.utf8_string());
        EXPECT_EQ(box.caption, "Orvane Client");
        // Compared as one text, so order and number of the buttons count as well as their words.
        EXPECT_EQ(joined(box.buttons), joined(c.buttons));
        for (const wxString& button : box.buttons)
            EXPECT_TRUE(table.count(button)) << "\"" << button << "\" is no German text of the table";
    }

    // The prompt for the password of a certificate's key.
    std::vector<wxString> buttons;
    display::ModalDriver prompt(display::ModalDriver::ofClass<wxPasswordEntryDialog>(), [&](wxDialog& p) {
        // Only the buttons are collected, because the prompt's message is handed in by the caller.
        for (const display::ShownText& shown : display::shownTexts(p))
            if (shown.where.Contains("wxButton")) buttons.push_back(shown.text);
        std::printf("key password prompt in German: %s\n", display::saveScreenshot(&p, "key-password-prompt-de").c_str());
    });
    EXPECT_FALSE(askForPassword(nullptr, translate("GET_SSL_PASSWORD"), "Orvane Client"));
    ASSERT_TRUE(prompt.ran());
    // Sorted because the order in which a dialog lays out its buttons is not what is tested. The
    // expected list is already in sorted order, with the cancel label first.
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(joined(buttons), joined({de("CANCEL_BUTTON_LABEL"), de("OK_BUTTON_LABEL")}));
}

// A German question as the desktop shows it, for a person to look at.
TEST_F(TreeMenusTest, PictureOfAGermanQuestion) {
    display::WindowManager manager;
    LanguageScope german("DE-DE");
    openTree();
    DeviceEvent disk = device(1, 4, "Disk", 8);
    disk.deviceSerial = "D-77";
    post(disk);
    selectOnly({node(1, 4)});
    // The desktop's own box: shown for real, pictured, then cancelled as a
    // user's click would.
    struct Picture : wxModalDialogHook {
        Picture() { Register(); }
        int Enter(wxDialog* dialog) override {
            auto* box = dynamic_cast<wxMessageDialog*>(dialog);
            if (!box) return wxID_NONE;
            // The box is not on the screen yet at this point. The deferred call runs once the
            // dialog's own event loop is going, while chooseItem is still waiting and the box
            // still exists.
            wxTheApp->CallAfter([this, box] {
                // The GTK function is looked up by name at run time and once only. The result can
                // be null, which is why it is tested before the call below.
                static const auto respond =
                    reinterpret_cast<void (*)(void*, int)>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
                // The box belongs to the desktop toolkit, so it is found by its title among the
                // windows on the screen.
                shown = display::yieldUntil(
                    [] { return display::foreignWindowShown("Orvane Client", display::WindowKind::Dialog); });
                display::syncWindowManager();
                path = display::saveScreenshot(nullptr, "ignore-question-de");
                constexpr int kCancelled = -6;  // GTK_RESPONSE_CANCEL
                if (respond && box->GetHandle()) respond(box->GetHandle(), kCancelled);
            });
            return wxID_NONE;
        }
        void Exit(wxDialog*) override {}
        bool shown = false;
        std::string path;
    } picture;
    BusRecorder recorder({EventId::IgnoreDeviceRequest});
    // Returns only after the deferred call has ended the box, so the fields of picture are filled
    // by the next line.
    chooseItem("ignoreDeviceMenuItem");
    EXPECT_TRUE(picture.shown);
    ASSERT_FALSE(picture.path.empty());
    std::printf("the ignore question in German: %s\n", picture.path.c_str());
    EXPECT_TRUE(recorder.ids.empty()) << "cancelled";
}

}  // namespace

namespace {

// Answers the hot-keys dialog after choosing in it.
class ExpectHotKeys : public wxExpectModalBase<HotKeysDialog> {
public:
    // The function gets the dialog and its result becomes the dialog's answer, so a test can work
    // the choices first and then decide between OK and Cancel.
    explicit ExpectHotKeys(std::function<int(HotKeysDialog&)> act) : act(std::move(act)) {}

protected:
    int OnInvoked(HotKeysDialog* dialog) const override { return act(*dialog); }

private:
    std::function<int(HotKeysDialog&)> act;
};

// The true makes the search case sensitive.
bool offers(wxChoice* choice, const wxString& text) { return choice->FindString(text, true) != wxNOT_FOUND; }

TEST_F(TreeMenusTest, HotKeysDialogKeepsItsTwoChoicesApartAndWritesTheValue) {
    // The value is a row of groups of five: a letter, the server's serial, the device address, the
    // modifiers and the key code. In the second group 5 is Alt (1) plus Shift (4) and 52 is the
    // character '4', which the dialog shows as SHIFT+ALT+4.
    openTree({{"/General/HotKeys", "U,OTHER,9,2,49,S,SRV1,3,5,52"}});
    post(device(1, 3, "Mouse", 3));
    BusRecorder recorder({EventId::HotKeysChanged});
    selectOnly({node(1, 3)});
    {
        wxTEST_DIALOG(chooseItem("hotKeysMenuItem"), ExpectHotKeys([](HotKeysDialog& d) {
                          EXPECT_EQ(d.GetTitle(), "Hot Keys (Mouse)");
                          EXPECT_FALSE(offers(d.choice(true), "CTRL+1")) << "another device has it";
                          EXPECT_EQ(d.choice(false)->GetStringSelection(), "SHIFT+ALT+4");
                          // A combination taken in one choice disappears from the other. When the
                          // first choice moves on to ALT+2, CTRL+3 becomes available again, so
                          // only the current choice is held back.
                          EXPECT_TRUE(d.choose(true, "CTRL+3"));
                          EXPECT_FALSE(offers(d.choice(false), "CTRL+3"));
                          EXPECT_TRUE(d.choose(true, "ALT+2"));
                          EXPECT_TRUE(offers(d.choice(false), "CTRL+3")) << "put back";
                          EXPECT_FALSE(offers(d.choice(false), "ALT+2"));
                          // The modal call is intercepted, so the dialog is never shown by itself.
                          // It has to be shown for the picture and hidden again before the answer
                          // is returned.
                          d.Show();
                          display::waitUntilMapped(&d);
                          std::printf("hot-keys dialog: %s\n", display::saveScreenshot(&d, "hot-keys-dialog").c_str());
                          d.Hide();
                          return wxID_OK;
                      }));
    }
    // The new group goes to the end and the two old ones stay as they were. ALT+2 is written as
    // modifier 1 and key code 50, the character '2', and the choice reached with true has the
    // letter U.
    EXPECT_EQ(setting("/General/HotKeys"), "U,OTHER,9,2,49,S,SRV1,3,5,52,U,SRV1,3,1,50");
    EXPECT_EQ(recorder.count(EventId::HotKeysChanged), 1);
    {
        wxTEST_DIALOG(chooseItem("hotKeysMenuItem"), ExpectHotKeys([](HotKeysDialog& d) {
                          d.choose(true, "CTRL+5");
                          return wxID_CANCEL;
                      }));
    }
    EXPECT_EQ(setting("/General/HotKeys"), "U,OTHER,9,2,49,S,SRV1,3,5,52,U,SRV1,3,1,50") << "cancel writes nothing";
}

}  // namespace
