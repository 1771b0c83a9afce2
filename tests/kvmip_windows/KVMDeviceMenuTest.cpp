// The KVM controller inside the running main window: made by the window's
// start-up, its icons and its device menu items in the real tree with real
// menus ("View", "USB Port" behind the maker's hubs, the ATX and emulator
// submenus, grouping and the nicknames it sends), the KVM items gone when the
// menu closes, and the hub control submenu offered on the maker's hubs.

#include <wx/menu.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <string>
#include <vector>

#include "KVMFixture.h"
#include "KVMTreeFixture.h"
#include "LanguageScope.h"
#include "MessageBoxAnswers.h"
#include "Translation.h"
#include "WindowServices.h"

namespace kvmtest {
namespace {

// GetXRCID hands out an id even for a name no resource uses, so a misspelt name raises no error
// here. It makes choose() fail, but lets an "is gone" check on FindItem() pass.
int xrc(const char* name) { return wxXmlResource::GetXRCID(name); }

// The labels of a menu's items in order ("-" for a separator, "name>" before
// the labels of a submenu in braces).
std::string itemsOf(const wxMenu& menu) {
    // A submenu is written by recursion, so a menu holding Copy, a separator and a submenu with
    // one item reads "Copy, -, USB Port {Power-Cycle}". Each submenu adds exactly one "{", which
    // lets a test count submenus by counting braces.
    std::string out;
    for (const wxMenuItem* item : menu.GetMenuItems()) {
        if (!out.empty()) out += ", ";
        if (item->IsSeparator()) {
            out += "-";
            continue;
        }
        out += item->GetItemLabelText().utf8_string();
        if (item->GetSubMenu()) out += " {" + itemsOf(*item->GetSubMenu()) + "}";
    }
    return out;
}

// Runs the controller inside a real main window. SetUp() installs the factory, openTree() opens
// the window that calls it, and rightClick() opens a menu whose labels land in shown while
// whileOpen acts on it. What the chosen items send is read back from events.
class KVMDeviceMenuTest : public KVMTreeTest {
protected:
    void SetUp() override {
        // Installing the factory creates nothing yet; the controller is made when the window
        // opens. A test can therefore still put in another factory, as long as it does so before
        // openTree().
        windowServices().createKVMController = [this](LocalApplication& app) -> std::unique_ptr<KVMController> {
            KVMIP::Seams seams;
            seams.askText = [this](wxWindow* parent, const wxString& message, const wxString& value) {
                // The prompt is recorded before the answer is given, so a cancelled prompt is
                // counted in prompts as well.
                prompts.push_back({message, value, parent});
                return answer;
            };
            auto made = std::make_unique<KVMIP>(app, std::move(seams));
            // The raw pointer has to be taken before the return, which moves ownership to the
            // caller and leaves made empty.
            kvm = made.get();
            return made;
        };
    }
    void TearDown() override {
        KVMTreeTest::TearDown();
        // The factory captures this fixture, so it must not stay installed after the test. It is
        // cleared last, once the base class has finished its own teardown.
        windowServices().createKVMController = nullptr;
    }

    void openTree(const std::map<wxString, wxString>& settings = {}) {
        openWindow(settings);
        // Stands in for the popup, which would otherwise wait for a user. It runs through a whole
        // menu visit in one call: note the labels, let the test act, then close.
        gui->popupMenu = [this](wxMenu& menu) {
            // Labels are noted before whileOpen runs, so shown holds the menu as it was opened,
            // whatever the choice changes afterwards.
            shown = itemsOf(menu);
            if (whileOpen) whileOpen(menu);
            // No real popup runs, so the close event has to be sent by hand. The controller takes
            // its items out of the menu on it.
            wxMenuEvent close(wxEVT_MENU_CLOSE, 0, &menu);
            menu.ProcessEvent(close);
        };
        post(server(1, "Lab"));
        post(server(2, "Bench", ConnectionEvent::kHelloAccepted, "SRV2"));
        testbus::pump();  // the hooks registered at start-up
    }

    // Opens the context menu on the first item with all the given items selected. The list must
    // not be empty, since its first element is dereferenced.
    void rightClick(std::initializer_list<wxTreeItemId> items) {
        tree().UnselectAll();
        // Selecting backwards makes the clicked item the last one selected: for {11, 12}, node 12
        // is selected first and then node 11.
        for (auto it = std::rbegin(items); it != std::rend(items); ++it) tree().SelectItem(*it, true);
        // Clearing first keeps the labels of an earlier menu from passing for this one if no popup
        // comes.
        shown.clear();
        gui->showTreeContextMenu(*items.begin());
        display::yield();
    }
    // Chooses an item of the open menu (or of one of its submenus).
    static void choose(wxMenu& menu, const char* name) {
        wxMenu* owner = nullptr;
        // FindItem searches submenus too and reports which menu holds the item. The event has to
        // go to that menu, which need not be the one that was opened.
        wxMenuItem* item = menu.FindItem(xrc(name), &owner);
        // A failed ASSERT returns from this helper alone; the calling test carries on. Tests
        // therefore reset whileOpen before opening a menu that lacks the item.
        ASSERT_NE(item, nullptr) << name;
        owner->SendEvent(xrc(name));
    }

    struct Prompt {
        wxString message, value;
        wxWindow* parent;
    };
    std::vector<Prompt> prompts;
    // No value means the prompt was cancelled. An empty string is a real answer, a name left
    // blank, and the controller treats the two differently.
    std::optional<wxString> answer;
    // Not owned: it points into the window's controller and must not be used once the window is
    // closed.
    KVMIP* kvm = nullptr;
    std::string shown;
    // Stays set from one right click to the next until a test replaces it; when empty, the menu is
    // just shown and closed.
    std::function<void(wxMenu&)> whileOpen;
    // Other event ids are not recorded, so a test that checks another event has to add its id here
    // first.
    testbus::EventRecorder events{EventId::PortPowerCycle, EventId::PressReset, EventId::PressPowerShort,
                                  EventId::PressPowerLong, EventId::UpdateDongleFirmware, EventId::SendSetDeviceNickname};
};

TEST_F(KVMDeviceMenuTest, TheWindowMakesTheControllerExceptAsTheDaemonsFrontEnd) {
    {
        // The capture has to be in place before the window opens, because the message it looks for
        // would be logged during start-up.
        testbus::LogCapture log;
        openTree();
        EXPECT_NE(kvm, nullptr);
        EXPECT_FALSE(log.contains("KVM-over-IP is not available in this build"));
    }
    closeWindow();
    // The old pointer has to be forgotten, or the check at the end would see the first window's
    // controller. The factory is still installed, so a null pointer there proves that the second
    // window did not call it.
    kvm = nullptr;
    application = std::make_unique<WindowTestApplication>(dir.file("orvui.ini"));
    // Set before the GUIController is built, since the decision whether to make a controller falls
    // during its construction.
    application->isServiceGUI = true;
    gui = std::make_unique<GUIController>("", *application, false);
    EXPECT_EQ(kvm, nullptr);
}

TEST_F(KVMDeviceMenuTest, IconsOfTheAdaptersAndNoPortNameOnTheirNodes) {
    openTree();
    show(kvmDevice(1, 11, kvmProduct::EmulatorAdapter, "Emulator"));
    show(kvmDevice(1, 12, kvmProduct::VideoCapture, "Capture"));
    show(kvmDevice(1, 13, kvmProduct::ATXAdapter, "ATX"));
    show(kvmDevice(1, 14, kvmProduct::EmulatedDevice, "Emulated"));
    show(usedByUs(device(1, 15, "Serial Cable")));
    show(usedByUs(kvmDevice(1, 16, kvmProduct::EmulatorAdapter, "Emulator B")));
    // Both devices report the same port name, one under the maker's vendor id (address 16) and one
    // under a foreign id (address 15). The expected tree shows the name on the cable alone.
    for (uint32_t address : {15u, 16u})
        bus::post<EventId::OsSerialDeviceBound>(OsDeviceBoundEventPayload(
            1, address, address == 16 ? ADAPTER_VENDOR_ID : 0x1234, address == 16 ? 1 : 15, "", "/dev/ttyACM7", "SRV1", 0, {}, 0, 0));
    testbus::pump();
    // The bracketed number is the node's icon: the ATX, capture and emulator adapters have one
    // each (21, 19, 20), while the emulated device shares 4 with the ordinary cable.
    EXPECT_EQ(shape(gui->findConnectionItem(1)),
              "Lab{ATX [21],Capture [19],Emulated [4],Emulator [20],Emulator B (In use by you)[20]*,"
              "(/dev/ttyACM7) Serial Cable (In use by you)[4]*}");
}

TEST_F(KVMDeviceMenuTest, TheUseItemOfAVideoAdapterReadsView) {
    openTree();
    wxString label;
    // The label is read while the menu is open, because the controller's changes to the menu need
    // not outlast the close.
    whileOpen = [&](wxMenu& menu) { label = menu.FindItem(xrc("shareMenuItem"))->GetItemLabelText(); };
    show(kvmDevice(1, 12, kvmProduct::VideoCapture, "Capture"));
    rightClick({node(1, 12)});
    EXPECT_EQ(label, "View");
    // The same address is shown again in another state, so the one node goes through free, used by
    // this client and used by someone else.
    show(usedByUs(kvmDevice(1, 12, kvmProduct::VideoCapture, "Capture")));
    rightClick({node(1, 12)});
    EXPECT_EQ(label, "Stop Viewing");
    show(usedElsewhere(kvmDevice(1, 12, kvmProduct::VideoCapture, "Capture"), "Ann", "desk"));
    rightClick({node(1, 12)});
    EXPECT_EQ(label, translate("DEVICE_IN_USE_MENU_ITEM"));
    // Other devices keep the window's own label.
    show(device(1, 20, "Mouse"));
    rightClick({node(1, 20)});
    EXPECT_EQ(label, translate("USE_MENU_ITEM"));
}

TEST_F(KVMDeviceMenuTest, PortPowerCycleBehindTheMakersHubsOnly) {
    openTree({{"/General/ShowHubs.SRV1", "1"}});
    DeviceEvent makers = hub(1, 50, 4);
    makers.idVendor = ADAPTER_VENDOR_ID;
    makers.idProduct = kvmProduct::Hub;
    // The maker's hubs come under two product ids, and both must lead to the port item. Hub 70 is
    // the counterexample with neither the vendor nor the product id set.
    DeviceEvent alternate = hub(1, 60, 4);
    alternate.idVendor = ADAPTER_VENDOR_ID;
    alternate.idProduct = kvmProduct::HubAlternate;
    show(makers);
    show(alternate);
    show(hub(1, 70, 4));
    show(device(1, 51, "Mouse", 3, 50, 1));
    show(kvmDevice(1, 61, kvmProduct::ATXAdapter, "ATX", "", 60, 2));
    show(device(1, 71, "Keyboard", 3, 70, 1));

    whileOpen = [](wxMenu& menu) { choose(menu, "powerCyclePort"); };
    rightClick({node(1, 51)});
    // Cuts out the last top-level entry, from the last ", " to the end. This works because the
    // submenu has a single item; a second one would put a comma inside the braces and the cut
    // would start there.
    EXPECT_EQ(shown.substr(shown.rfind(", ") + 2), "USB Port {Power-Cycle}") << shown;
    rightClick({node(1, 61)});
    EXPECT_EQ(shown.substr(shown.rfind(", ") + 2), "USB Port {Power-Cycle}") << shown;
    // The requests name the device plugged into the port (51, 61), not the hub it hangs on (50,
    // 60).
    std::vector<uint32_t> cycled;
    for (const auto& p : events.payloads<QualifiedAddressPayload>(EventId::PortPowerCycle)) cycled.push_back(p.address);
    EXPECT_EQ(cycled, (std::vector<uint32_t>{51, 61}));

    // The item is expected to be missing here, so the callback that chooses it would fail.
    whileOpen = nullptr;
    rightClick({node(1, 71)});
    EXPECT_EQ(shown.find("USB Port"), std::string::npos) << shown;
}

TEST_F(KVMDeviceMenuTest, TheATXSubmenuOfAnAdapterThisClientUses) {
    openTree();
    show(usedByUs(kvmDevice(1, 13, kvmProduct::ATXAdapter, "ATX")));
    whileOpen = [](wxMenu& menu) {
        for (const char* item : {"atxPressReset", "atxPressPowerShort", "atxPressPowerLong", "updateATXDongleFirmware"})
            choose(menu, item);
    };
    rightClick({node(1, 13)});
    // Compares everything up to the first "}", which also pins the submenu to the top of the menu.
    // Without any submenu, find() gives npos, npos + 1 wraps to 0 and the text compared is empty.
    EXPECT_EQ(shown.substr(0, shown.find("}") + 1),
              "ATX {Short Press Reset Button, Short Press Power Button, Long Press Power Button, -, "
              "Update ATX Dongle Firmware...}")
        << shown;
    for (EventId id : {EventId::PressReset, EventId::PressPowerShort, EventId::PressPowerLong}) {
        const auto pressed = events.payloads<QualifiedAddressPayload>(id);
        ASSERT_EQ(pressed.size(), 1u);
        EXPECT_EQ(pressed[0].address, 13u);
        EXPECT_EQ(pressed[0].connectionId, 1u);
    }
    const auto update = events.payloads<AddressConnIdStringPayload>(EventId::UpdateDongleFirmware);
    ASSERT_EQ(update.size(), 1u);
    // The payload carries a file name pattern rather than a file, and the pattern tells the ATX
    // update from the emulator's.
    EXPECT_EQ(update[0].string, "atx_firmware_*_update.cab");

    whileOpen = nullptr;
    // The submenu depends on who uses the adapter: it goes both when the adapter is free and when
    // another client has it.
    show(kvmDevice(1, 13, kvmProduct::ATXAdapter, "ATX"));
    rightClick({node(1, 13)});
    EXPECT_EQ(shown.find("ATX {"), std::string::npos) << "free: " << shown;
    show(usedElsewhere(kvmDevice(1, 13, kvmProduct::ATXAdapter, "ATX"), "Ann", "desk"));
    rightClick({node(1, 13)});
    EXPECT_EQ(shown.find("ATX {"), std::string::npos) << "another client's: " << shown;
}

// In German a group name with a comma is refused in German, on a German
// button.
TEST_F(KVMDeviceMenuTest, InGermanACommaInAGroupNameIsRefusedInGerman) {
    LanguageScope german("DE-DE");
    openTree();
    show(kvmDevice(1, 11, kvmProduct::EmulatorAdapter, "Emulator"));
    show(kvmDevice(1, 12, kvmProduct::VideoCapture, "Capture", "Rack 4"));
    whileOpen = [](wxMenu& menu) { choose(menu, "groupMenuItem"); };
    answer = wxString("Rack, 4");
    // Answers the refusal box with OK and keeps its message and button labels, so the test does
    // not stop at a modal dialog.
    MessageBoxAnswers boxes(wxID_OK);
    rightClick({node(1, 11), node(1, 12)});
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].message, lookupTranslation("GROUP_NAME_COMMA_ERROR", "DE-DE"));
    EXPECT_EQ(boxes.boxes[0].buttons, std::vector<wxString>{lookupTranslation("OK_BUTTON_LABEL", "DE-DE")});
    EXPECT_EQ(events.count(EventId::SendSetDeviceNickname), 0u);
}

TEST_F(KVMDeviceMenuTest, TheEmulatorSubmenuAndItsTranslation) {
    LanguageScope french("FR-FR");
    openTree();
    show(usedByUs(kvmDevice(1, 11, kvmProduct::EmulatorAdapter, "Emulator")));
    whileOpen = [](wxMenu& menu) { choose(menu, "updateEmulatorDongleFirmware"); };
    rightClick({node(1, 11)});
    EXPECT_EQ(shown.substr(0, shown.find("}") + 1), "Émulateur {Mettre à jour le micrologiciel de l'émulateur...}")
        << shown;
    const auto update = events.payloads<AddressConnIdStringPayload>(EventId::UpdateDongleFirmware);
    ASSERT_EQ(update.size(), 1u);
    EXPECT_EQ(update[0].address, 11u);
    EXPECT_EQ(update[0].string, "emulator_firmware_*_update.cab");
}

TEST_F(KVMDeviceMenuTest, TheKVMItemsLiveWhileTheMenuIsOpen) {
    openTree({{"/General/ShowHubs.SRV1", "1"}});
    DeviceEvent makers = hub(1, 50, 4);
    makers.idVendor = ADAPTER_VENDOR_ID;
    makers.idProduct = kvmProduct::Hub;
    show(makers);
    show(usedByUs(kvmDevice(1, 13, kvmProduct::ATXAdapter, "ATX", "", 50, 1)));
    // The device menu is one object reused for every popup. The second round shows that what the
    // first close removed is put back, once each.
    for (int round = 0; round < 2; ++round) {
        rightClick({node(1, 13)});
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '{'), 2) << shown;  // "ATX {...}" and "USB Port {...}"
        EXPECT_EQ(shown.find("ATX {"), 0u) << shown;
        EXPECT_EQ(gui->deviceMenu()->FindItem(xrc("atxMenu")), nullptr) << "gone after the close";
        EXPECT_EQ(gui->deviceMenu()->FindItem(xrc("ppMenu")), nullptr);
    }
    // A popup whose close never came: the next one still has each item once.
    gui->popupMenu = [this](wxMenu& menu) { shown = itemsOf(menu); };
    // The first click leaves its items behind because no close is sent; the second has to clear
    // them out before adding its own, or four submenus would be counted.
    rightClick({node(1, 13)});
    rightClick({node(1, 13)});
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '{'), 2) << shown;
}

TEST_F(KVMDeviceMenuTest, GroupingIsOfferedForDevicesOfOneServer) {
    openTree();
    show(kvmDevice(1, 11, kvmProduct::EmulatorAdapter, "Emulator", "Desk"));
    show(kvmDevice(1, 12, kvmProduct::VideoCapture, "Capture", "Desk"));
    show(device(1, 13, "Printer"));
    show(kvmDevice(2, 11, kvmProduct::EmulatorAdapter, "Emulator", "Desk"));
    rightClick({node(1, 11), node(1, 12)});
    EXPECT_EQ(shown.substr(shown.rfind("Grouping")), "Grouping {Rename group..., Ungroup}");
    // One device without a nickname is enough to turn renaming into grouping, and the next click
    // shows that the order of selection does not matter.
    rightClick({node(1, 11), node(1, 13)});
    EXPECT_EQ(shown.substr(shown.rfind("Grouping")), "Grouping {Group together...}");
    rightClick({node(1, 13), node(1, 11)});
    EXPECT_EQ(shown.substr(shown.rfind("Grouping")), "Grouping {Group together...}");
    // Nickname and address are the same on both, so the differing server alone keeps the submenu
    // away.
    rightClick({node(1, 11), node(2, 11)});
    EXPECT_EQ(shown.find("Grouping"), std::string::npos) << shown;
    rightClick({node(1, 11)});
    EXPECT_EQ(shown.find("Grouping"), std::string::npos) << shown;
}

TEST_F(KVMDeviceMenuTest, GroupTogetherOffersTheCaptureAdaptersNameAndSendsItToAll) {
    openTree();
    show(kvmDevice(1, 11, kvmProduct::EmulatorAdapter, "Emulator"));
    show(kvmDevice(1, 12, kvmProduct::VideoCapture, "Capture", "Rack 4"));
    whileOpen = [](wxMenu& menu) { choose(menu, "groupMenuItem"); };

    answer = "Rack 4";
    rightClick({node(1, 11), node(1, 12)});
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].message, "Please enter a name for this grouping");
    // The suggestion comes from the capture adapter although the emulator was the item clicked and
    // has no nickname.
    EXPECT_EQ(prompts[0].value, "Rack 4");
    EXPECT_EQ(prompts[0].parent, gui->mainFrame());
    std::vector<std::string> sent;
    for (const auto& p : events.payloads<SetDeviceNicknamePayload>(EventId::SendSetDeviceNickname))
        sent.push_back(wxString::Format("%u/%u %04x:%04x %s=%s", unsigned(p.connectionId), unsigned(p.address),
                                        unsigned(p.idVendor), unsigned(p.idProduct), p.deviceSerial, p.nickname)
                           .utf8_string());
    const wxString ids = wxString::Format("%04x", unsigned(ADAPTER_VENDOR_ID));
    // Each entry reads connection/address vendor:product serial=nickname, so the whole payload is
    // checked for both devices, in address order.
    EXPECT_EQ(sent, (std::vector<std::string>{("1/11 " + ids + ":0001 SER11=Rack 4").utf8_string(),
                                              ("1/12 " + ids + ":0003 SER12=Rack 4").utf8_string()}));

    // A comma anywhere: refused with a warning, nothing sent. Cancel: nothing.
    events.clear();
    for (const char* refused : {"Rack, 4", ",", "Rack 4,"}) {
        answer = wxString(refused);
        wxString message, caption;
        long style = 0;
        // The box opens inside the right click, while the item is being chosen, so the whole call
        // is wrapped. The macro also fails the test if no box appears.
        wxTEST_DIALOG(rightClick({node(1, 11), node(1, 12)}), display::ExpectMessageBox(&message, &caption, &style));
        EXPECT_EQ(message, "Group name cannot contain a comma") << refused;
        EXPECT_EQ(caption, "Orvane Client");
        EXPECT_TRUE(style & wxICON_WARNING);
    }
    answer.reset();
    rightClick({node(1, 11), node(1, 12)});
    EXPECT_EQ(events.count(EventId::SendSetDeviceNickname), 0u);
}

TEST_F(KVMDeviceMenuTest, RenameAndUngroupReachTheSelectedDevicesTheCoreKnows) {
    openTree();
    show(kvmDevice(1, 11, kvmProduct::EmulatorAdapter, "Emulator", "Desk"));
    show(kvmDevice(1, 12, kvmProduct::VideoCapture, "Capture", "Desk"));
    show(kvmDevice(1, 13, kvmProduct::ATXAdapter, "ATX", "Desk"));
    // Reads and clears in one go, so each call returns just what was sent since the previous one.
    const auto nicknames = [&] {
        std::vector<std::string> out;
        for (const auto& p : events.payloads<SetDeviceNicknamePayload>(EventId::SendSetDeviceNickname))
            out.push_back(std::to_string(p.address) + "=" + p.nickname.utf8_string());
        events.clear();
        return out;
    };

    whileOpen = [](wxMenu& menu) { choose(menu, "renameGroupMenuItem"); };
    answer = "Desk 2";
    // Selected as 12 then 11, yet sent as 11 then 12. Device 13 has the same nickname but is not
    // selected, so it keeps its old name.
    rightClick({node(1, 12), node(1, 11)});
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].message, "Please enter the new group name");
    EXPECT_EQ(prompts[0].value, "Desk");
    EXPECT_EQ(nicknames(), (std::vector<std::string>{"11=Desk 2", "12=Desk 2"})) << "the selection only";

    // An empty name is sent too: it ends the group.
    answer = wxString();
    rightClick({node(1, 12), node(1, 11)});
    EXPECT_EQ(nicknames(), (std::vector<std::string>{"11=", "12="}));

    // Ungroup asks nothing; a device the core has forgotten meanwhile is skipped.
    whileOpen = [this](wxMenu& menu) {
        // Device 11 leaves the core's directory while the menu is open, after the selection was
        // made. Its node is still selected, but no nickname goes out for it.
        application->editableServers().change([](ServerDirectory::Table& table) {
            table[1].devices.remove_if([](const DeviceEvent& d) { return d.address == 11; });
        });
        choose(menu, "ungroupMenuItem");
    };
    rightClick({node(1, 13), node(1, 11), node(1, 12)});
    // Still the two prompts of the renames above, so ungrouping added none.
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_EQ(nicknames(), (std::vector<std::string>{"12=", "13="}));
}

// A text entry answered with a name; keeps what it showed.
class ExpectGroupName : public wxExpectModalBase<wxTextEntryDialog> {
public:
    ExpectGroupName(const wxString& name, wxString* shown) : name(name), shown(shown) {}

protected:
    // OnInvoked is const, so the text seen goes out through the pointer, whose target must outlive
    // the dialog call.
    int OnInvoked(wxTextEntryDialog* dialog) const override {
        *shown = dialog->GetTitle() + "|" + dialog->GetValue();
        dialog->SetValue(name);
        return wxID_OK;
    }

private:
    wxString name;
    wxString* shown;
};

TEST_F(KVMDeviceMenuTest, TheProgramsOwnPromptAsksForTheName) {
    // Replaces the factory from SetUp() with one that passes no seams, so the controller falls
    // back on its real text dialog.
    windowServices().createKVMController = [this](LocalApplication& app) -> std::unique_ptr<KVMController> {
        auto made = std::make_unique<KVMIP>(app);
        kvm = made.get();
        return made;
    };
    openTree();
    show(kvmDevice(1, 11, kvmProduct::EmulatorAdapter, "Emulator"));
    show(kvmDevice(1, 12, kvmProduct::VideoCapture, "Capture", "Rack 4"));
    wxString shownPrompt;
    whileOpen = [&](wxMenu& menu) {
        // The expectation wraps the choice rather than the right click, because the dialog is
        // modal inside the item's handler.
        wxTEST_DIALOG(choose(menu, "groupMenuItem"), ExpectGroupName("Rack 5", &shownPrompt));
    };
    rightClick({node(1, 11), node(1, 12)});
    EXPECT_EQ(shownPrompt, "Orvane Client|Rack 4");
    EXPECT_EQ(events.count(EventId::SendSetDeviceNickname), 2u);
}

TEST_F(KVMDeviceMenuTest, TheHubControlSubmenuIsOfferedInTheRunningWindow) {
    openTree({{"/General/ShowHubs.SRV1", "1"}});
    DeviceEvent makers = hub(1, 50, 4);
    makers.idVendor = ADAPTER_VENDOR_ID;
    makers.idProduct = kvmProduct::HubAlternate;
    show(makers);
    std::string hubMenu;
    gui->popupMenu = [&](wxMenu& menu) { hubMenu = itemsOf(menu); };
    gui->showTreeContextMenu(node(1, 50));
    EXPECT_NE(hubMenu.find("Hub Control {"), std::string::npos) << hubMenu;
}

}  // namespace
}  // namespace kvmtest
