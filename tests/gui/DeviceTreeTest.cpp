// The device tree driven by connection and device records as the bus
// delivers them: server nodes by state, device nodes with icons and labels,
// hubs shown and hidden, placeholders, local device paths, and servers that
// report impossible hub parents.

#include <arpa/inet.h>
#include <wx/sizer.h>

#include "TreeFixture.h"
#include "TreeIcons.h"

namespace {

class DeviceTreeTest : public TreeTest {};

TEST_F(DeviceTreeTest, ServerNodesFollowTheConnectionState) {
    openWindow();
    post(server(1, "Lab", ConnectionEvent::kConnecting));
    EXPECT_EQ(shape(), "Connecting to USB server...");
    EXPECT_EQ(tree().GetItemImage(gui->findConnectionItem(1)), treeicon::BulletOrange);

    post(server(2, "", ConnectionEvent::kHelloAccepted, "SERIAL-2"));
    EXPECT_EQ(shape(), "SERIAL-2 | Connecting to USB server...") << "a connecting server sorts last";
    EXPECT_EQ(tree().GetItemImage(gui->findConnectionItem(2)), treeicon::BulletGreen);

    ConnectionEvent tls = server(1, "Lab", ConnectionEvent::kHelloAccepted);
    tls.secure = true;
    post(tls);
    EXPECT_EQ(shape(), "Lab | SERIAL-2");
    EXPECT_EQ(tree().GetItemImage(gui->findConnectionItem(1)), treeicon::LockYellow);

    post(device(1, 5, "Mouse", 3));
    ConnectionEvent failed = tls;
    failed.error = true;
    post(failed);
    EXPECT_EQ(shape(), "Lab | SERIAL-2") << "an error keeps the server and drops its devices";
    EXPECT_EQ(tree().GetItemImage(gui->findConnectionItem(1)), treeicon::BulletRed);

    post(server(1, "Lab", ConnectionEvent::kClosed));
    post(server(7, "Never seen", ConnectionEvent::kClosed));
    EXPECT_EQ(shape(), "SERIAL-2") << "closed servers leave no node";
}

TEST_F(DeviceTreeTest, DeviceNodesShowStateIconAndUser) {
    openWindow();
    post(server(1, "Lab"));
    DeviceEvent serial = device(1, 3, "CP2102 USB to UART", 0);
    DeviceEvent mouse = device(1, 4, "Optical Mouse", 3);
    mouse.firstInterfaceProtocol = 2;
    DeviceEvent disk = device(1, 6, "Flash Disk", 8);
    DeviceEvent named = device(1, 9, "Camera", 14);
    named.nickname = "Door camera";
    for (const DeviceEvent& d : {serial, mouse, disk, named}) post(d);
    EXPECT_EQ(shape(), "Lab{CP2102 USB to UART [16],Door camera [5],Flash Disk [7],Optical Mouse [11]}");

    post(usedByUs(serial));
    post(usedElsewhere(mouse, "Alice Example (alice)", "desk-7"));
    DeviceEvent v6 = usedElsewhere(disk, " (service)", "");
    inet_pton(AF_INET6, "fd00::42", v6.boundConnectionIp6.data());
    post(v6);
    EXPECT_EQ(shape(),
              "Lab{CP2102 USB to UART (In use by you)[16]*,Door camera [5],"
              "Flash Disk (In use by  (service) at fd00::42)[7],Optical Mouse (In use by Alice Example at desk-7)[11]}");

    DeviceEvent hidden = usedElsewhere(mouse, "Alice", "desk-7");
    hidden.hideClientInfo = true;
    post(hidden);
    EXPECT_EQ(tree().GetItemText(node(1, 4)), "Optical Mouse (In use elsewhere)");
    EXPECT_EQ(tree().GetItemImage(node(1, 4)), treeicon::Mouse) << "an updated node keeps its icon";

    post(gone(disk));
    post(gone(device(1, 77, "Never reported")));
    EXPECT_FALSE(node(1, 6).IsOk());
    EXPECT_FALSE(node(1, 77).IsOk());

    bus::post<EventId::SetItemExtraText>(AddressConnIdStringPayload(9, 1, "(front)"));
    testbus::pump();
    EXPECT_EQ(tree().GetItemText(node(1, 9)), "Door camera  (front)");

    post(device(2, 1, "No server node"));
    EXPECT_FALSE(node(2, 1).IsOk()) << "records of unknown servers are dropped";
}

TEST_F(DeviceTreeTest, LocalDevicePathsPrefixADeviceInUseByThisClient) {
    openWindow();
    post(server(1, "Lab"));
    const DeviceEvent modem = device(1, 3, "Modem", 2);
    post(usedByUs(modem));
    for (const char* path : {"/dev/ttyACM0", "/dev/ttyACM1"}) {
        bus::post<EventId::OsSerialDeviceBound>(
            OsDeviceBoundEventPayload(1, 3, 0x1234, 3, "", path, "SRV1", 0, {}, 0, 0));
        testbus::pump();
    }
    EXPECT_EQ(tree().GetItemText(node(1, 3)), "(/dev/ttyACM0,/dev/ttyACM1) Modem (In use by you)");
    bus::post<EventId::OsVideoDeviceBound>(OsDeviceBoundEventPayload(1, 3, 0, 0, "", "/dev/video2", "", 0, {}, 0, 0));
    testbus::pump();
    EXPECT_EQ(record(1, 3)->videoDevicePath, "/dev/video2");

    post(modem);
    EXPECT_EQ(tree().GetItemText(node(1, 3)), "Modem ") << "the paths go when the device is released";
    EXPECT_FALSE(tree().IsBold(node(1, 3)));
}

TEST_F(DeviceTreeTest, HubsShownPerServerWithPlaceholdersAndPorts) {
    openWindow();
    post(server(1, "Lab"));
    post(hub(1, 10, 4));
    post(device(1, 11, "Keyboard", 3, 10, 1));
    post(device(1, 12, "Printer", 7, 20, 2));
    EXPECT_EQ(shape(), "Lab{Keyboard [4],Printer [8]}") << "hubs hidden: no hub node, no port text";
    ASSERT_EQ(gui->hubRecords().size(), 1u) << "the hub record is kept for later";

    showHubs(1, true);
    EXPECT_EQ(shape(), "Lab{4-Port Hub [24]{(Port 1) Keyboard [4]},Root Hub [24]{(Port 2) Printer [8]}}");

    // The missing hub reports in: the placeholder becomes its node, devices stay under it.
    post(hub(1, 20, 7, 10, 3));
    EXPECT_EQ(shape(), "Lab{4-Port Hub [24]{(Port 1) Keyboard [4],(Port 3) 7-Port Hub [24]{(Port 2) Printer [8]}}}");

    // A new device lands under its hub; a device of an unknown hub gets a placeholder that goes with it.
    post(device(1, 13, "Scanner", 0, 99, 4));
    EXPECT_EQ(shape(), "Lab{4-Port Hub [24]{(Port 1) Keyboard [4],(Port 3) 7-Port Hub [24]{(Port 2) Printer [8]}},"
                       "Root Hub [24]{(Port 4) Scanner [4]}}");
    post(gone(device(1, 13, "Scanner", 0, 99, 4)));
    EXPECT_EQ(shape(), "Lab{4-Port Hub [24]{(Port 1) Keyboard [4],(Port 3) 7-Port Hub [24]{(Port 2) Printer [8]}}}");

    // A device that moves to another port follows its hub.
    post(device(1, 11, "Keyboard", 3, 20, 4));
    EXPECT_EQ(shape(), "Lab{4-Port Hub [24]{(Port 3) 7-Port Hub [24]{(Port 2) Printer [8],(Port 4) Keyboard [4]}}}");

    showHubs(1, false);
    EXPECT_EQ(shape(), "Lab{Keyboard [4],Printer [8]}");
    post(hub(1, 30, 2));
    EXPECT_EQ(shape(), "Lab{Keyboard [4],Printer [8]}");
}

TEST_F(DeviceTreeTest, DevicesOfNoHubStayAtTheServerLevelHoweverHubsCameOn) {
    // Bound before the window, so it sees what the window passes on.
    BusRecorder passedOn({EventId::RebuildTree});
    openWindow();
    post(server(1, "Lab"));
    post(device(1, 3, "Mouse", 3));
    showHubs(1, true);
    EXPECT_EQ(shape(), "Lab{Mouse [4]}") << "switched on during the session";
    EXPECT_EQ(passedOn.count(EventId::RebuildTree), 1) << "a broadcast id is passed on";

    closeWindow();
    openWindow({{"/General/ShowHubs.SRV1", "1"}});
    post(server(1, "Lab"));
    post(device(1, 3, "Mouse", 3));
    EXPECT_EQ(shape(), "Lab{Mouse [4]}") << "already on when the server connected";
}

TEST_F(DeviceTreeTest, DecorationsMoveWithTheirNode) {
    openWindow();
    post(server(1, "Lab"));
    post(device(1, 11, "Keyboard", 3, 10, 1));
    bus::post<EventId::SetItemTextColour>(AddressConnIdStringPayload(11, 1, "255"));
    testbus::pump();
    showHubs(1, true);
    ASSERT_EQ(shape(), "Lab{Root Hub [24]{(Port 1) Keyboard [4]}}");
    EXPECT_EQ(tree().GetItemBackgroundColour(node(1, 11)), wxColour(255, 0, 0));
}

TEST_F(DeviceTreeTest, ServersThatReportImpossibleHubParentsLeaveAValidTree) {
    openWindow({{"/General/ShowHubs.SRV1", "1"}});
    post(server(1, "Lab"));
    testbus::LogCapture log;

    // A device that names itself as its parent hub.
    post(device(1, 5, "Selfish", 0, 5, 1));
    post(device(1, 5, "Selfish", 0, 5, 2));
    EXPECT_EQ(shape(), "Lab{(Port 2) Selfish [4]}");
    EXPECT_TRUE(log.contains("as its own parent hub"));

    // Two hubs that name each other as parent.
    post(hub(1, 20, 4, 0));
    post(hub(1, 21, 4, 20, 1));
    post(device(1, 22, "Leaf", 0, 21, 2));
    EXPECT_EQ(shape(), "Lab{(Port 2) Selfish [4],4-Port Hub [24]{(Port 1) 4-Port Hub [24]{(Port 2) Leaf [4]}}}");
    post(hub(1, 20, 4, 21, 3));
    EXPECT_EQ(shape(), "Lab{(Port 2) Selfish [4],(Port 3) 4-Port Hub [24]{(Port 1) 4-Port Hub [24]{(Port 2) Leaf [4]}}}")
        << "the hub stays where it was instead of moving under its own child";
    EXPECT_TRUE(log.contains("one of the device's own descendants"));

    // The same by container ids.
    DeviceEvent boxed = device(1, 30, "Boxed", 0, 31, 1);
    boxed.containerID[0] = 7;
    boxed.parentHubContainerID[0] = 7;
    post(boxed);
    EXPECT_EQ(tree().GetItemParent(node(1, 30)), gui->findConnectionItem(1));

    // Switching hubs off and on again walks every node once and ends.
    showHubs(1, false);
    showHubs(1, true);
    EXPECT_TRUE(node(1, 5).IsOk());
    EXPECT_TRUE(node(1, 22).IsOk());
    EXPECT_EQ(tree().GetItemParent(node(1, 5)), gui->findConnectionItem(1));
}

TEST_F(DeviceTreeTest, SelectionNeverMixesKindsAndCollapsingTheRootCollapsesAll) {
    openWindow();
    gui->start();
    post(server(1, "Lab"));
    post(server(2, "Bench", ConnectionEvent::kHelloAccepted, "SRV2"));
    post(device(1, 3, "Mouse", 3));
    DeviceEvent other = device(2, 4, "Disk", 8);
    other.serverSerial = "SRV2";
    post(other);
    EXPECT_TRUE(tree().IsExpanded(gui->findConnectionItem(1)));

    tree().SelectItem(node(1, 3));
    tree().SelectItem(node(2, 4));
    display::yield();
    wxArrayTreeItemIds selected;
    EXPECT_EQ(tree().GetSelections(selected), 2u) << "two devices stay selected";
    tree().SelectItem(gui->findConnectionItem(1));
    display::yield();
    EXPECT_EQ(tree().GetSelections(selected), 0u) << "a server joining devices clears the selection";

    tree().Collapse(tree().GetRootItem());
    display::yield();
    tree().Expand(tree().GetRootItem());
    EXPECT_FALSE(tree().IsExpanded(gui->findConnectionItem(1)));
    EXPECT_FALSE(tree().IsExpanded(gui->findConnectionItem(2)));
}

TEST_F(DeviceTreeTest, InAnyRoomTheTreeKeepsRoomForItsScrollBars) {
    // A window manager passes the frame through small sizes as it maps and
    // resizes it, and the frame lays the tree out in whatever room it has.
    // In less room than its scroll bars take, GTK cannot size them and
    // fails an assertion (which fails the test); whether a given room does
    // depends on what was shown before, so many rooms are tried after a
    // large one and after a tiny one.
    openWindow();
    gui->start();
    post(server(1, "Lab server with a long name"));
    for (uint32_t address = 1; address < 12; ++address)
        post(device(1, address, wxString::Format("Device %u with a rather long product name", address)));
    tree().ExpandAll();
    ASSERT_TRUE(display::waitUntilMapped(gui->mainFrame()));
    wxSizer& layout = *gui->mainFrame()->GetSizer();
    const auto layOut = [&](const wxSize& room) {
        layout.SetDimension(wxPoint(0, 0), room);
        display::settle();
    };
    for (const wxSize& before : {wxSize(300, 200), wxSize(20, 20), wxSize(300, 20), wxSize(20, 200)})
        for (int height = 64; height >= 16; height -= 4)
            for (const int width : {300, 100, 60, 46, 40, 30, 20}) {
                layOut(before);
                layOut(wxSize(width, height));
            }
}

TEST_F(DeviceTreeTest, AfterTheWindowStopsWhatItsFrameStillDeliversReachesNoHandler) {
    // stop() only queues the frame's end: until the toolkit carries it out,
    // the frame and its tree still deliver what was on its way (a
    // selection, a right-click, a key, a menu item, a close).
    openWindow();
    gui->start();
    post(server(1, "Lab"));
    post(device(1, 7, "Stick"));
    int popups = 0;
    gui->popupMenu = [&](wxMenu&) { ++popups; };
    MainFrame* frame = gui->mainFrame();
    wxTreeCtrl* tree = &this->tree();
    const wxTreeItemId stick = node(1, 7);
    tree->SelectItem(stick);
    tree->SetFocusedItem(stick);
    BusRecorder recorder({EventId::UseDeviceRequest, EventId::ShowLogViewer, EventId::AppExitRequest,
                          EventId::ToggleAutoFind, EventId::RememberActiveWindow});
    const wxWeakRef<MainFrame> ending(frame);
    gui->stop();
    ASSERT_TRUE(ending) << "still there until the toolkit's next turn";

    for (const wxEventType type : {wxEVT_TREE_SEL_CHANGED, wxEVT_TREE_ITEM_MENU, wxEVT_TREE_ITEM_ACTIVATED,
                                   wxEVT_TREE_ITEM_COLLAPSED}) {
        for (const wxTreeItemId& item : {stick, tree->GetRootItem()}) {
            wxTreeEvent event(type, tree, item);
            tree->GetEventHandler()->ProcessEvent(event);
        }
    }
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_F10;
    key.m_shiftDown = true;
    key.SetEventObject(tree);
    tree->HandleWindowEvent(key);
    for (const char* item : {"shareMenuItem", "systemMessagesMenuItem", "exitMenuItem", "autoFindMenuItem",
                             "shareServerMenuItem", "alwaysOnTopMenuItem"}) {
        wxCommandEvent menu(wxEVT_MENU, wxXmlResource::GetXRCID(item));
        menu.SetEventObject(frame);
        frame->ProcessWindowEvent(menu);
    }
    wxActivateEvent activate(wxEVT_ACTIVATE, true, frame->GetId());
    activate.SetEventObject(frame);
    frame->ProcessWindowEvent(activate);
    testbus::pump();
    EXPECT_EQ(popups, 0);
    EXPECT_TRUE(recorder.events.empty()) << recorder.events.size() << " events, the first " << recorder.events[0].GetId();

    // And the end itself.
    EXPECT_TRUE(display::yieldUntil([&] { return !ending; }));
}

}  // namespace
