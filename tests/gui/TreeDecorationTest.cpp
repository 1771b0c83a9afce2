// What other subsystems do to the tree over the bus: icon and bound hooks,
// decorations of one node, a powered-off hub port, notifications and the
// "Send to" submenu.

#include <wx/notifmsg.h>
#include <wx/generic/notifmsg.h>
#include <wx/settings.h>

#include <cstring>

#include "EnvironmentLocale.h"
#include "TreeFixture.h"
#include "TreeIcons.h"

namespace {

// Adds nothing to the fixture, but gives these tests a suite name of their own.
class TreeDecorationTest : public TreeTest {};

TEST_F(TreeDecorationTest, IconAndBoundHooksTakeTheirTurnAndGoWhenUnregistered) {
    openWindow();
    post(server(1, "Lab"));
    // These objects serve only as identities: the address passed at registration is what later
    // names the hook to remove.
    wxObject kvm, other;
    // The hook gets the event and a pointer to the icon. Leaving the icon untouched keeps the
    // tree's own choice, as the camera shows.
    bus::postHook(EventId::RegisterDeviceIconHook, DeviceIconHook([](DeviceEvent d, int* icon) {
                      if (d.product == "KVM display") *icon = treeicon::KvmDisplay;
                  }),
                  &kvm);
    // A second hook for the same owner. It would set icon 0 on every device, so the two expected
    // icons below show that it never took effect.
    bus::postHook(EventId::RegisterDeviceIconHook, DeviceIconHook([](DeviceEvent, int* icon) { *icon = 0; }), &kvm);
    std::vector<wxString> taken;
    // Returning true claims the notice. Both calls are noted in taken, but only address 8 is
    // claimed, so only that record stays without a path.
    bus::postHook(EventId::RegisterDeviceBoundHook, DeviceBoundHook([&](OsDeviceBoundEventPayload p) {
                      taken.push_back(p.osDevicePath);
                      return p.address == 8;
                  }),
                  &other);
    // Posted events wait until the bus is pumped, so the hooks are delivered before the first
    // device arrives.
    testbus::pump();

    post(device(1, 8, "KVM display", 14));
    post(device(1, 9, "Camera", 14));
    EXPECT_EQ(tree().GetItemImage(node(1, 8)), treeicon::KvmDisplay) << "the first registration stays";
    EXPECT_EQ(tree().GetItemImage(node(1, 9)), treeicon::Webcam);

    // Both devices are put in use by this client before their paths are announced.
    post(usedByUs(device(1, 8, "KVM display", 14)));
    post(usedByUs(device(1, 9, "Camera", 14)));
    for (uint32_t address : {8u, 9u}) {
        bus::post<EventId::OsSerialDeviceBound>(OsDeviceBoundEventPayload(
            1, address, 0, 0, "", wxString::Format("/dev/ttyUSB%u", address), "SRV1", 0, {}, 0, 0));
        testbus::pump();
    }
    EXPECT_EQ(taken, (std::vector<wxString>{"/dev/ttyUSB8", "/dev/ttyUSB9"}));
    EXPECT_EQ(record(1, 8)->osDeviceNames, "") << "a hook that took the notice keeps it from the tree";
    EXPECT_EQ(record(1, 9)->osDeviceNames, "/dev/ttyUSB9");

    // Only the owner is needed to unregister. A new device with the same product name then gets
    // the ordinary icon, which shows that the hook no longer runs.
    bus::postObject(EventId::UnregisterDeviceIconHook, &kvm);
    bus::postObject(EventId::UnregisterDeviceBoundHook, &other);
    testbus::pump();
    post(device(1, 10, "KVM display", 14));
    EXPECT_EQ(tree().GetItemImage(node(1, 10)), treeicon::Webcam);
}

// Numbers arrive as text. Leading blanks and a plus sign are skipped, reading stops at the first
// character that is not a digit, and a text without digits counts as 0.
TEST_F(TreeDecorationTest, OneNodeIsDecoratedAndNumbersReadLikeTheCLibrary) {
    openWindow();
    post(server(1, "Lab"));
    post(device(1, 3, "Mouse", 3));
    // The connection is fixed at 1, so a test that needs a node of another server can't use this
    // helper.
    auto send = [](EventId id, uint32_t address, const wxString& text) {
        bus::post(id, AddressConnIdStringPayload(address, 1, text));
        testbus::pump();
    };
    struct Case {
        const char* text;
        wxColour colour;
    };
    // The lowest byte is red, the next green, the third blue: 255 is red, 65280 is 255 * 256 and
    // so green, 16711680 is 255 * 65536 and so blue.
    const Case colours[] = {{"255", wxColour(255, 0, 0)},
                            {"16711680", wxColour(0, 0, 255)},
                            {"  +65280xyz", wxColour(0, 255, 0)},
                            {"letters", wxColour(0, 0, 0)}};
    for (const Case& c : colours) {
        send(EventId::SetItemTextColour, 3, c.text);
        // Although the event is called a text colour, its effect is read from the node's
        // background.
        EXPECT_EQ(tree().GetItemBackgroundColour(node(1, 3)), c.colour) << c.text;
    }
    send(EventId::SetItemImage, 3, "19");
    EXPECT_EQ(tree().GetItemImage(node(1, 3)), treeicon::KvmDisplay);
    send(EventId::SetItemImage, 99, "5");
    EXPECT_EQ(tree().GetItemImage(node(1, 3)), treeicon::KvmDisplay) << "no node at that address: nothing changes";
    // The description ends in the size, and the word before it sets the weight; both are read back
    // separately.
    send(EventId::SetItemFont, 3, "Monospace Bold 13");
    EXPECT_EQ(tree().GetItemFont(node(1, 3)).GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(tree().GetItemFont(node(1, 3)).GetPointSize(), 13);

    // Adding to a vendor's colour carries from one byte into the next.
    DeviceEvent boxed = device(1, 4, "Adapter", 0);
    // The container id must equal the one built below, because the colour change picks its nodes
    // by vendor and container.
    boxed.containerID[3] = 9;
    post(boxed);
    // Sets the starting value for the sum: 255 + 1 = 256 = 0x000100, so red falls to 0 and green
    // becomes 1.
    send(EventId::SetItemTextColour, 4, "255");
    std::array<uint8_t, 16> container{};
    container[3] = 9;
    bus::post<EventId::SetItemBackgroundByVendor>(SetTreeItemAddBackgroundColourByVendorContainerPayload(0x1234, container, 0, 1));
    testbus::pump();
    EXPECT_EQ(tree().GetItemBackgroundColour(node(1, 4)), wxColour(0, 1, 0));
}

TEST_F(TreeDecorationTest, PoweredOffHubPortDropsTheDeviceOnThatPort) {
    openWindow({{"/General/ShowHubs.SRV1", "1"}});
    post(server(1, "Lab"));
    post(hub(1, 10, 4));
    post(device(1, 11, "Keyboard", 3, 10, 1));
    // In use by someone else, so that the event announcing its removal has user data to clear.
    post(usedElsewhere(device(1, 12, "Printer", 7, 10, 3), "Bob", "bench"));
    // Made after the setup, so the DeviceChanged events that built the tree are not counted.
    BusRecorder recorder({EventId::DeviceChanged});
    // 0x0103 has 3 in its low byte and 1 in the next. The printer on port 3 goes and the keyboard
    // on port 1 stays, so the low byte names the port.
    bus::post<EventId::EmulateDeviceDisconnect>(EmulateDeviceDisconnectPayload(1, 10, 0x0103));
    testbus::pump();
    EXPECT_EQ(shape(), "Lab{4-Port Hub [24]{(Port 1) Keyboard [4]}}");
    ASSERT_EQ(recorder.count(EventId::DeviceChanged), 1);
    // The tree itself posts this event. It keeps what identifies the device, such as address and
    // product, while the state becomes Gone and the user's host and connection are emptied.
    const auto gone = recorder.events[0].GetPayload<DeviceEvent>();
    EXPECT_EQ(gone.address, 12u);
    EXPECT_EQ(gone.state, DeviceState::Gone);
    EXPECT_EQ(gone.boundClientHostname, "");
    EXPECT_EQ(gone.boundConnectionUUID, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(gone.product, "Printer");

    recorder.clear();
    // Port 4 of the hub has no device, connection 1 has no hub 77, and there is no connection 5.
    bus::post<EventId::EmulateDeviceDisconnect>(EmulateDeviceDisconnectPayload(1, 10, 4));
    bus::post<EventId::EmulateDeviceDisconnect>(EmulateDeviceDisconnectPayload(1, 77, 1));
    bus::post<EventId::EmulateDeviceDisconnect>(EmulateDeviceDisconnectPayload(5, 10, 1));
    testbus::pump();
    EXPECT_TRUE(recorder.ids.empty()) << "no device, hub or server: nothing is posted";
}

TEST_F(TreeDecorationTest, NotificationsReplaceEachOther) {
    openWindow();
    gui->start();
    bus::postString(EventId::ShowNotification, "First");
    bus::postString(EventId::ShowNotification, "Second");
    // The first close ends the second notification; the next finds none open and must do nothing.
    bus::post(EventId::CloseNotification);
    bus::post(EventId::CloseNotification);
    testbus::pump();
    display::yield();
    SUCCEED() << "shown, replaced and closed twice without a fault";
}

// Two "Send to" records; the second fills its first text without a NUL.
std::vector<uint8_t> gadgetRecords() {
    // Each record starts with a two-byte number, followed by a text of 64 bytes at offset 2 and
    // another text at offset 66. The zero fill ends the shorter texts.
    std::vector<uint8_t> bytes(2 * AvailableGadgetsPayload::kRecordSize, 0);
    bytes[0] = 7;
    std::memcpy(&bytes[2], "Desk", 4);
    std::memcpy(&bytes[66], "Room 1", 6);
    uint8_t* second = &bytes[AvailableGadgetsPayload::kRecordSize];
    // The low byte comes first: 0x02 + 0x01 * 256 = 258.
    second[0] = 0x02;
    second[1] = 0x01;  // 258
    // Fills bytes 2 to 65, right up to the next text. A reader that looked only for a NUL would
    // run on into "Lab".
    std::memset(second + 2, 'A', 64);
    std::memcpy(second + 66, "Lab", 3);
    return bytes;
}

TEST_F(TreeDecorationTest, SendToSubmenuLivesOnlyWhileItsPopupIsOpen) {
    openWindow();
    post(server(1, "Lab"));
    post(device(1, 3, "Mouse", 3));
    BusRecorder recorder({EventId::SendGetAvailableGadgets, EventId::SendDeviceToGadget});
    const std::vector<uint8_t> records = gadgetRecords();
    std::vector<wxString> labels;
    int sendToItems = 0;
    // Stands in for the popup and runs while showTreeContextMenu is still at work. The submenu
    // exists only during that time, so everything about it has to be read in here.
    gui->popupMenu = [&](wxMenu& menu) {
        // The server answers while the menu is open; an empty answer adds nothing.
        bus::post<EventId::AvailableGadgetsReceived>(AvailableGadgetsPayload(1, 3, 0, nullptr));
        bus::post<EventId::AvailableGadgetsReceived>(AvailableGadgetsPayload(1, 3, 2, records.data()));
        testbus::pump();
        wxMenuItem* sendTo = menu.FindItem(wxXmlResource::GetXRCID("sendToMenu"));
        // Each comparison adds 0 or 1, so the sum would expose a second submenu left by the empty
        // answer.
        for (wxMenuItem* item : menu.GetMenuItems()) sendToItems += item->GetId() == wxXmlResource::GetXRCID("sendToMenu");
        // A failed ASSERT leaves only this lambda, and the test goes on after the popup call.
        ASSERT_NE(sendTo, nullptr);
        EXPECT_EQ(sendTo->GetItemLabelText(), "Send to");
        for (wxMenuItem* item : sendTo->GetSubMenu()->GetMenuItems()) labels.push_back(item->GetItemLabelText());
        // The id of an entry is built from its target's number, here the 258 of the second record.
        wxCommandEvent choose(wxEVT_MENU, wxXmlResource::GetXRCID("sendTo258"));
        sendTo->GetSubMenu()->ProcessEvent(choose);
    };
    tree().UnselectAll();
    gui->showTreeContextMenu(node(1, 3));
    testbus::pump();

    EXPECT_EQ(sendToItems, 1);
    EXPECT_EQ(labels, (std::vector<wxString>{"Desk at Room 1", wxString('A', 64) + " at Lab"}));
    ASSERT_EQ(recorder.count(EventId::SendGetAvailableGadgets), 1);
    ASSERT_EQ(recorder.count(EventId::SendDeviceToGadget), 1);
    const auto sent = recorder.last(EventId::SendDeviceToGadget)->GetPayload<SendToGadgetPayload>();
    EXPECT_EQ(sent.address, 3u);
    EXPECT_EQ(sent.myConnectionId, 1);
    EXPECT_EQ(sent.targetConnectionId, 258);
    // The menu object outlives the popup and is used again, so the submenu must have been taken
    // out of it.
    EXPECT_EQ(gui->deviceMenu()->FindItem(wxXmlResource::GetXRCID("sendToMenu")), nullptr)
        << "gone once the menu closed";

    // An answer that arrives after its menu has closed is not kept for the next one.
    bus::post<EventId::AvailableGadgetsReceived>(AvailableGadgetsPayload(1, 3, 2, records.data()));
    testbus::pump();
    EXPECT_EQ(gui->deviceMenu()->FindItem(wxXmlResource::GetXRCID("sendToMenu")), nullptr);
}

// The texts of "Send to" records are in the locale's encoding: outside
// ASCII they read whole under a UTF-8 locale and the C locale alike (the C
// locale showed each byte of a letter outside ASCII as a letter of its own),
// and bytes that are no text are shown marked.
TEST_F(TreeDecorationTest, SendToTargetsOutsideAsciiReadWholeUnderEveryLocale) {
    const struct {
        // The literals are split before the "d" because it is a hex digit and would otherwise join
        // the escape in front of it. In the last row the byte FF can't occur in UTF-8, so the
        // label shows the replacement character EF BF BD instead.
        std::string first, second;
        wxString label;
    } records[] = {
        {"Ger\xC3\xA4t", "Labor S\xC3\xBC" "d", wxString::FromUTF8("Ger\xC3\xA4t at Labor S\xC3\xBC" "d")},
        {"\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8", "\xD7\xA9\xD7\xA8\xD7\xAA 2",
         wxString::FromUTF8("\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8 at \xD7\xA9\xD7\xA8\xD7\xAA 2")},
        {"Desk \xFF", "Room", wxString::FromUTF8("Desk \xEF\xBF\xBD at Room")},
    };
    std::vector<uint8_t> bytes(std::size(records) * AvailableGadgetsPayload::kRecordSize, 0);
    for (size_t i = 0; i < std::size(records); ++i) {
        uint8_t* record = &bytes[i * AvailableGadgetsPayload::kRecordSize];
        // The targets are numbered 10, 11 and 12; the high byte stays 0 from the fill.
        record[0] = static_cast<uint8_t>(10 + i);
        // Only the characters are copied. The NUL behind them comes from the zero fill, so a text
        // must stay shorter than its 64 bytes.
        std::memcpy(record + 2, records[i].first.data(), records[i].first.size());
        std::memcpy(record + 66, records[i].second.data(), records[i].second.size());
    }
    for (const std::string& name : environmentlocale::both()) {
        SCOPED_TRACE(name);
        // Lives for one pass of the loop and is set before the window opens, so the whole pass
        // runs under this locale.
        environmentlocale::Scope locale(name);
        openWindow();
        post(server(1, "Lab"));
        post(device(1, 3, "Mouse", 3));
        std::vector<wxString> labels;
        gui->popupMenu = [&](wxMenu& menu) {
            bus::post<EventId::AvailableGadgetsReceived>(
                AvailableGadgetsPayload(1, 3, static_cast<int32_t>(std::size(records)), bytes.data()));
            testbus::pump();
            wxMenuItem* sendTo = menu.FindItem(wxXmlResource::GetXRCID("sendToMenu"));
            ASSERT_NE(sendTo, nullptr);
            for (wxMenuItem* item : sendTo->GetSubMenu()->GetMenuItems()) labels.push_back(item->GetItemLabelText());
        };
        tree().UnselectAll();
        gui->showTreeContextMenu(node(1, 3));
        testbus::pump();
        // Stops the test on a wrong count, because the loop below uses the index on both lists.
        ASSERT_EQ(labels.size(), std::size(records));
        for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i], records[i].label);
        closeWindow();
    }
}

}  // namespace
