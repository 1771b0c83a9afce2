/*
 * Drives the main window as a user and the rest of the client would: a test opens it with chosen
 * settings, then picks menu items, sends window events or posts on the bus. It then compares the
 * frame, the menus, the tree and the saved settings with what is expected. Opening only builds the
 * window and start() shows it, so tests that need a visible frame call start() first. Bus messages
 * are followed by pump() before their effect is checked, and changes that go through the window
 * system are polled for.
 */
#include <wx/display.h>
#include <wx/fileconf.h>

#include <string>
#include <vector>

#include "BusRecorder.h"
#include "Payloads.h"
#include "TreeIcons.h"
#include "TreeItemData.h"
#include "Translation.h"
#include "WindowPlacement.h"
#include "WindowFixture.h"

namespace {

// The names itemsOf() can turn an id back into. An item whose name is not listed here comes out as
// "?", so a new menu item has to be added before it can appear in an expected menu.
const char* const kItemNames[] = {
    "autoFindMenuItem", "manualHubsMenuItem", "installUninstallServiceMenuItem", "autoShareAllMenuItem",
    "autoMinimizeMenuItem", "showMacOSDockIconMenuItem", "alwaysOnTopMenuItem", "systemMessagesMenuItem",
    "settingsMenuItem", "aboutMenuItem", "exitMenuItem", "autoShareServerMenuItem", "shareServerMenuItem",
    "showHubsMenuItem", "reverseClientsMenuItem", "serverPropertiesMenuItem", "shareMenuItem",
    "autoShareDeviceMenuItem", "autoSharePortMenuItem", "autoShareDevicePortMenuItem", "ignoreDeviceMenuItem",
    "deviceCustomEventHandlerMenuItem", "hotKeysMenuItem", "devicePropertiesMenuItem",
    "hubDevicePropertiesMenuItem"};

// The menu as item names, "-" for a separator.
std::string itemsOf(wxMenu* menu) {
    // Names and separators are joined by single blanks. Leading, trailing and doubled separators
    // are kept, so two that meet would read "a - - b" and fail a comparison.
    std::string out;
    for (wxMenuItem* item : menu->GetMenuItems()) {
        if (!out.empty()) out += " ";
        if (item->IsSeparator()) {
            out += "-";
            continue;
        }
        std::string name = "?";
        // A menu item carries only its numeric id, and XRC ids are handed out at run time, so each
        // candidate name is resolved and compared. A name no menu uses simply matches nothing.
        for (const char* candidate : kItemNames)
            if (wxXmlResource::GetXRCID(candidate) == item->GetId()) name = candidate;
        out += name;
    }
    return out;
}

// The three default menus are what no menu settings and no RDP mode give. Test cases reuse them
// for each menu a setting should leave alone.
const std::string kDefaultRootMenu =
    "autoFindMenuItem manualHubsMenuItem - autoShareAllMenuItem autoMinimizeMenuItem alwaysOnTopMenuItem "
    "systemMessagesMenuItem - settingsMenuItem aboutMenuItem - exitMenuItem";
const std::string kDefaultServerMenu =
    "autoShareServerMenuItem showHubsMenuItem reverseClientsMenuItem - serverPropertiesMenuItem";
const std::string kDefaultDeviceMenu =
    "shareMenuItem - autoShareDeviceMenuItem autoSharePortMenuItem autoShareDevicePortMenuItem - "
    "ignoreDeviceMenuItem deviceCustomEventHandlerMenuItem - devicePropertiesMenuItem";

class MainWindowTest : public WindowTest {
protected:
    // Copies the flag into the application while a window is being opened, so a test must set
    // rdpMode before it calls openWindow().
    void configure(WindowTestApplication& app) override { app.rdpMode = rdpMode; }
    // GoogleTest builds a new fixture object for each test, so this is false again at the start of
    // the next one.
    bool rdpMode = false;
};

TEST_F(MainWindowTest, FrameShowsTitleRootLabelAndIconsOnceStarted) {
    openWindow();
    MainFrame* frame = gui->mainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->IsShown()) << "built hidden";
    EXPECT_EQ(frame->GetTitle(), "Orvane Client");
    EXPECT_FALSE(frame->GetIcons().IsEmpty());
    EXPECT_TRUE(frame->HasFlag(wxMINIMIZE_BOX));
    EXPECT_FALSE(frame->HasFlag(wxCLOSE_BOX));
    EXPECT_FALSE(frame->HasFlag(wxFRAME_NO_TASKBAR));
    EXPECT_FALSE(frame->HasFlag(wxSTAY_ON_TOP));

    EXPECT_TRUE(tree().HasFlag(wxTR_MULTIPLE));
    EXPECT_EQ(rootText(), "USB Servers");
    EXPECT_EQ(tree().GetItemImage(tree().GetRootItem()), treeicon::MonitorLink);
    // The cast gives null both for missing data and for data of another class, hence the assertion
    // before itemType is read.
    auto* rootData = dynamic_cast<TreeItemData*>(tree().GetItemData(tree().GetRootItem()));
    ASSERT_NE(rootData, nullptr);
    EXPECT_EQ(rootData->itemType, TreeItemData::kRoot);
    // The tree's image list must hold as many pictures as treeicon counts, or an icon index would
    // point at nothing.
    EXPECT_EQ(tree().GetImageCount(), treeicon::Count);

    gui->start();
    EXPECT_TRUE(frame->IsShown());
    EXPECT_FALSE(gui->logViewer()->dialog->IsShown()) << "the log window starts hidden";
}

// One row of the menu test: the settings the window is opened with and the three menus expected,
// written the way itemsOf() prints them. The hub menu has no field because it is the same in each
// row.
struct MenuCase {
    const char* name;
    bool rdp;
    std::map<wxString, wxString> settings;
    std::string rootMenu, serverMenu, deviceMenu;
};

// HideMenuItems takes displayed labels as well as keys, optionally limited to one menu as in
// ServerMenu^KEY, while ShowMenuItems takes the label only. Unknown and empty tokens are skipped.
// An empty HideMenuItems is not the same as an absent one: in RDP mode the absent one hides the
// auto-use items, the empty one hides nothing.
TEST_F(MainWindowTest, MenusOfferWhatTheSettingsAllow) {
    // Separators are merged, not trimmed. In the last row the device menu loses both groups
    // between Use and Properties, and its three separators become one. In the row that hides Exit,
    // Advanced Settings and About, the root menu's last two separators become one that stays at
    // the end.
    const MenuCase cases[] = {
        {"defaults", false, {}, kDefaultRootMenu, kDefaultServerMenu, kDefaultDeviceMenu},
        {"RDP mode hides the auto-use items", true, {},
         "autoFindMenuItem manualHubsMenuItem - autoMinimizeMenuItem alwaysOnTopMenuItem systemMessagesMenuItem - "
         "settingsMenuItem aboutMenuItem - exitMenuItem",
         "showHubsMenuItem reverseClientsMenuItem - serverPropertiesMenuItem",
         "shareMenuItem - ignoreDeviceMenuItem deviceCustomEventHandlerMenuItem - devicePropertiesMenuItem"},
        {"an empty hide list overrides the RDP default", true, {{"/General/HideMenuItems", ""}}, kDefaultRootMenu,
         kDefaultServerMenu, kDefaultDeviceMenu},
        {"the show list keeps use-all by its displayed label", false,
         {{"/General/ShowMenuItems", "Use All on this Server"}}, kDefaultRootMenu,
         "autoShareServerMenuItem shareServerMenuItem showHubsMenuItem reverseClientsMenuItem - "
         "serverPropertiesMenuItem",
         kDefaultDeviceMenu},
        {"the show list does not take the key", false, {{"/General/ShowMenuItems", "USE_DEVICES_ON_HUB_MENU_ITEM"}},
         kDefaultRootMenu, kDefaultServerMenu, kDefaultDeviceMenu},
        {"a menu-qualified key hides only in that menu", false,
         {{"/General/HideMenuItems", "ServerMenu^SHOW_HUBS_MENU_ITEM,DeviceMenu^ABOUT_MENU_ITEM"}},
         kDefaultRootMenu, "autoShareServerMenuItem reverseClientsMenuItem - serverPropertiesMenuItem",
         kDefaultDeviceMenu},
        {"displayed labels, keys and unknown or empty tokens", false,
         {{"/General/HideMenuItems", "Exit,,NO_SUCH_KEY,Advanced Settings...,ABOUT_MENU_ITEM,Ignore..."}},
         "autoFindMenuItem manualHubsMenuItem - autoShareAllMenuItem autoMinimizeMenuItem alwaysOnTopMenuItem "
         "systemMessagesMenuItem -",
         kDefaultServerMenu,
         "shareMenuItem - autoShareDeviceMenuItem autoSharePortMenuItem autoShareDevicePortMenuItem - "
         "deviceCustomEventHandlerMenuItem - devicePropertiesMenuItem"},
        {"separators that meet collapse into one", false,
         {{"/General/HideMenuItems", "DeviceMenu^AUTO_USE_DEVICE_MENU_ITEM,AUTO_USE_PORT_MENU_ITEM,"
                                     "AUTO_USE_DEVICE_PORT_MENU_ITEM,Advanced Settings...,About...,Ignore...,"
                                     "CUSTOM_EVENT_HANDLER_MENU_ITEM"}},
         "autoFindMenuItem manualHubsMenuItem - autoShareAllMenuItem autoMinimizeMenuItem alwaysOnTopMenuItem "
         "systemMessagesMenuItem - exitMenuItem",
         kDefaultServerMenu, "shareMenuItem - devicePropertiesMenuItem"},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        rdpMode = c.rdp;
        openWindow(c.settings);
        EXPECT_EQ(itemsOf(gui->rootMenu()), c.rootMenu);
        EXPECT_EQ(itemsOf(gui->serverMenu()), c.serverMenu);
        EXPECT_EQ(itemsOf(gui->deviceMenu()), c.deviceMenu);
        EXPECT_EQ(itemsOf(gui->hubMenu()), "hubDevicePropertiesMenuItem");
        // Each row needs a window opened with its own settings, so the old one is closed first.
        closeWindow();
    }
}

TEST_F(MainWindowTest, MenuItemsCarryTheirEnglishLabels) {
    // The default server menu lacks shareServerMenuItem. Without this setting the lookup below
    // would find no item for it and the test would stop there.
    openWindow({{"/General/ShowMenuItems", "Use All on this Server"}});
    const std::pair<const char*, const char*> labels[] = {
        {"autoFindMenuItem", "Auto-Find USB Servers"},
        {"autoShareAllMenuItem", "Auto-Use All Devices"},
        {"autoMinimizeMenuItem", "Start minimized"},
        {"alwaysOnTopMenuItem", "Always On Top"},
        {"autoShareServerMenuItem", "Auto-Use all on this Server"},
        {"shareServerMenuItem", "Use All on this Server"},
        {"showHubsMenuItem", "Show Hubs"},
        {"reverseClientsMenuItem", "Reverse Clients..."},
        {"serverPropertiesMenuItem", "Server Properties"},
        {"autoShareDeviceMenuItem", "Auto-Use Device"},
        {"autoSharePortMenuItem", "Auto-Use Port"},
        {"autoShareDevicePortMenuItem", "Auto-Use Device/Port"},
        {"ignoreDeviceMenuItem", "Ignore..."},
        {"deviceCustomEventHandlerMenuItem", "Custom Event Handler..."},
        {"devicePropertiesMenuItem", "Device Properties"},
        {"hubDevicePropertiesMenuItem", "Hub Properties"},
    };
    for (const auto& [name, label] : labels) {
        wxMenuItem* item = nullptr;
        // The table does not say which menu holds an item, so all four are searched and the first
        // hit is kept. FindItem() gives null for an id the menu lacks.
        for (wxMenu* menu : {gui->rootMenu(), gui->serverMenu(), gui->deviceMenu(), gui->hubMenu()})
            if (!item) item = menu->FindItem(wxXmlResource::GetXRCID(name));
        ASSERT_NE(item, nullptr) << name;
        // GetItemLabelText() drops mnemonic marks and accelerators, so only the visible words are
        // compared.
        EXPECT_EQ(item->GetItemLabelText(), label) << name;
    }
    // The two items this platform never offers.
    EXPECT_EQ(translate("SHOW_MACOS_DOCK_ICON_MENU_ITEM"), "Show In Dock");
    EXPECT_EQ(translate("HOTKEYS_EVENT_HANDLER_MENU_ITEM"), "Hot-Keys...");
}

// A saved position is used only if both coordinates are above zero and on the screen: (1919, 1079)
// still counts, while a 0, a negative value or 5000 does not. The saved size is used in either
// case.
TEST_F(MainWindowTest, SavedGeometryIsRestoredOrTheFrameCentred) {
    // The centred positions are worked out for a screen of 1920 by 1080, so one of another width
    // stops the test here.
    const wxRect screen = wxDisplay(0u).GetGeometry();
    ASSERT_EQ(screen.width, 1920);
    struct Case {
        const char* x;
        const char* y;
        bool movedThere;
    } cases[] = {{"300", "200", true}, {"0", "200", false},   {"300", "0", false},
                 {"5000", "200", false}, {"-20", "30", false}, {"1919", "1079", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + "," + c.y);
        openWindow({{"/General/MainFrameX", c.x},
                    {"/General/MainFrameY", c.y},
                    {"/General/MainFrameWidth", "520"},
                    {"/General/MainFrameHeight", "330"}});
        MainFrame* frame = gui->mainFrame();
        EXPECT_EQ(frame->GetSize(), wxSize(520, 330));
        const wxPoint at = frame->GetPosition();
        if (c.movedThere) {
            EXPECT_EQ(at, wxPoint(wxAtoi(c.x), wxAtoi(c.y)));
        } else {
            // For the 520 by 330 frame the centre gives (700, 375); one pixel of slack allows for
            // rounding.
            EXPECT_NEAR(at.x, (1920 - 520) / 2, 1);
            EXPECT_NEAR(at.y, (1080 - 330) / 2, 1);
        }
        closeWindow();
    }
    // The first start: room for a server with a few devices, in the desktop's font.
    openWindow();
    // The size expected on a first start depends on the font, so it is computed from the tree's
    // own character cell. The fixed lower bounds after it catch a result that is equal but too
    // small to use.
    const wxSize charSize(tree().GetCharWidth(), tree().GetCharHeight());
    EXPECT_EQ(gui->mainFrame()->GetSize(), firstStartFrameSize(charSize, wxDisplay(0u).GetClientArea()));
    EXPECT_GT(gui->mainFrame()->GetSize().x, 400);
    EXPECT_GT(gui->mainFrame()->GetSize().y, 250);
}

// Size and position are saved at different moments: a new size while the window is open, the
// position checked here once stop() has run.
TEST_F(MainWindowTest, StopSavesThePositionAndSizeChangesAreSavedAtOnce) {
    openWindow();
    gui->start();
    MainFrame* frame = gui->mainFrame();
    frame->SetSize(640, 480);
    EXPECT_TRUE(display::yieldUntil([&] { return setting("/General/MainFrameWidth") == "640"; }));
    EXPECT_EQ(setting("/General/MainFrameHeight"), "480");
    // In the file too, without waiting for some other setting to be written.
    EXPECT_TRUE(display::yieldUntil([&] {
        // A wxFileConfig reads its file when it is built, so each poll makes a new one; a reused
        // object would keep showing the old contents. A missing key reads as 0 and the poll goes
        // on.
        wxFileConfig onDisk(wxEmptyString, wxEmptyString, dir.file("orvui.ini"));
        return onDisk.Read("/General/MainFrameWidth", 0L) == 640 && onDisk.Read("/General/MainFrameHeight", 0L) == 480;
    }));
    // A size below the frame's least is one the toolkit passes through: kept neither.
    wxSizeEvent passing(wxSize(4, 26), frame->GetId());
    // The event is sent by hand and handled before ProcessWindowEvent() returns, so the setting
    // can be checked at once. The 640 saved earlier must still be there, not the 4 from this
    // event.
    passing.SetEventObject(frame);
    frame->ProcessWindowEvent(passing);
    EXPECT_EQ(setting("/General/MainFrameWidth"), "640");

    frame->Move(123, 234);
    // The window manager may carry out a move later. Stopping before the frame reports the new
    // place could save the old one.
    display::yieldUntil([&] { return frame->GetPosition() == wxPoint(123, 234); });
    // After this mainFrame() is null, so the frame pointer taken above must not be used again.
    gui->stop();
    EXPECT_EQ(setting("/General/MainFrameX"), "123");
    EXPECT_EQ(setting("/General/MainFrameY"), "234");
    EXPECT_EQ(gui->mainFrame(), nullptr);

    // Nothing of the window answers the bus any more.
    bus::postString(EventId::SetRootLabel, "late");
    bus::post(EventId::ShowMainFrame);
    bus::post(EventId::ShowLogViewer);
    // No expectation follows. The check is that the late messages can be delivered, and pending
    // window events run, with the window gone.
    testbus::pump();
    display::yield();
}

TEST_F(MainWindowTest, ClosingHidesTheFrameAndShowMainFrameBringsItBack) {
    openWindow();
    gui->start();
    MainFrame* frame = gui->mainFrame();
    ASSERT_TRUE(display::waitUntilMapped(frame));
    // Close() returns false when the close handler vetoes it. The frame is hidden instead of
    // destroyed, which is why the same pointer can be used again below.
    EXPECT_FALSE(frame->Close()) << "the close is vetoed";
    display::yield();
    ASSERT_NE(gui->mainFrame(), nullptr) << "the frame lives on";
    EXPECT_FALSE(frame->IsShown());

    bus::post(EventId::ShowMainFrame);
    testbus::pump();
    EXPECT_TRUE(frame->IsShown());
}

// The label is the fixed text, a blank and the posted text. A later post replaces the earlier
// addition instead of adding to it, and an empty one leaves the blank at the end.
TEST_F(MainWindowTest, SetRootLabelAppendsItsTextToTheRootLabel) {
    openWindow();
    bus::postString(EventId::SetRootLabel, "(3 found)");
    testbus::pump();
    EXPECT_EQ(rootText(), "USB Servers (3 found)");
    bus::postString(EventId::SetRootLabel, "");
    testbus::pump();
    EXPECT_EQ(rootText(), "USB Servers ");
}

TEST_F(MainWindowTest, RootMenuItemsPostTheirEvents) {
    openWindow();
    BusRecorder recorder({EventId::ToggleAutoFind, EventId::ToggleAutoUseAll, EventId::ShowLogViewer,
                          EventId::ShowAbout, EventId::AppExitRequest, EventId::InstallServiceRequest});
    // The service item is not in the default root menu, yet choosing it must still post its
    // request. Exit has to stay the last row: the recorder is cleared in each round, and the exit
    // payload is read after the loop.
    const std::pair<const char*, EventId> cases[] = {
        {"autoFindMenuItem", EventId::ToggleAutoFind},
        {"autoShareAllMenuItem", EventId::ToggleAutoUseAll},
        {"systemMessagesMenuItem", EventId::ShowLogViewer},
        {"aboutMenuItem", EventId::ShowAbout},
        {"installUninstallServiceMenuItem", EventId::InstallServiceRequest},
        {"exitMenuItem", EventId::AppExitRequest},
    };
    for (const auto& [item, id] : cases) {
        SCOPED_TRACE(item);
        recorder.clear();
        choose(item);
        // Comparing the whole list also shows that the item posted its event once and none of the
        // other recorded ones.
        EXPECT_EQ(recorder.ids, std::vector<int>{static_cast<int>(id)});
    }
    const auto exit = bus::payloadIf<AppExitRequestPayload>(*recorder.last(EventId::AppExitRequest));
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->askIfBusy) << "the core asks before quitting while devices are in use";
    EXPECT_TRUE(gui->logViewer()->dialog->IsShown()) << "System Messages shows the log window";
}

TEST_F(MainWindowTest, AlwaysOnTopAndStartMinimisedToggleTheirSettings) {
    // Starting with the setting on tests that it is restored, and lets the two choices below cover
    // switching it off and on again.
    openWindow({{"/General/AlwaysOnTop", "1"}});
    MainFrame* frame = gui->mainFrame();
    EXPECT_TRUE(frame->HasFlag(wxSTAY_ON_TOP)) << "restored from the settings";

    choose("alwaysOnTopMenuItem");
    EXPECT_EQ(setting("/General/AlwaysOnTop"), "0");
    EXPECT_FALSE(frame->HasFlag(wxSTAY_ON_TOP));
    choose("alwaysOnTopMenuItem");
    EXPECT_EQ(setting("/General/AlwaysOnTop"), "1");
    EXPECT_TRUE(frame->HasFlag(wxSTAY_ON_TOP));

    // AutoMinimize is not among the settings given above, so the first choice also shows that an
    // absent value counts as off.
    choose("autoMinimizeMenuItem");
    EXPECT_EQ(setting("/General/AutoMinimize"), "1");
    choose("autoMinimizeMenuItem");
    EXPECT_EQ(setting("/General/AutoMinimize"), "0");
}

TEST_F(MainWindowTest, SingleMessageBoxShowsTheTextUnchanged) {
    openWindow();
    wxString message, caption;
    long style = 0;
    // The message box is modal and would hold pump() until someone answered it. The test hook
    // answers in the user's place and copies the text, caption and style out for the checks below.
    // The text starts like a translation key and contains a %s, so either kind of processing would
    // change it.
    wxTEST_DIALOG(
        {
            bus::post<EventId::DisplaySingleMessageBox>(
                MessageBoxEvent("LOGFILE_OPEN_ERROR_MSG 100%s", MessageBoxEvent::kWarning));
            testbus::pump();
        },
        display::ExpectMessageBox(&message, &caption, &style));
    EXPECT_EQ(message, "LOGFILE_OPEN_ERROR_MSG 100%s") << "neither translated nor formatted";
    EXPECT_EQ(caption, "Orvane Client");
    EXPECT_TRUE(style & wxICON_WARNING);
    EXPECT_TRUE(style & wxOK);
}

// Builds the event for one connection. The serial follows from the id, as in SERIAL-2 for id 2, so
// events with the same id describe the same server.
ConnectionEvent connection(uint16_t id, const char* name, ConnectionState state, bool secure = false,
                           bool error = false) {
    ConnectionEvent c;
    c.connectionId = id;
    c.serverName = name;
    c.serverSerial = wxString::Format("SERIAL-%u", id);
    c.host = "127.0.0.1";
    c.port = 7575;
    c.state = state;
    c.secure = secure;
    c.error = error;
    return c;
}

TEST_F(MainWindowTest, ConnectionChangesAddLabelSortAndRemoveServerNodes) {
    openWindow();
    BusRecorder passedOn({EventId::ConnectionChanged});
    auto post = [](const ConnectionEvent& c) {
        bus::post<EventId::ConnectionChanged>(c);
        testbus::pump();
    };
    // Lists the server nodes from top to bottom as "label/icon index", so one comparison covers
    // text, icon and order. Zed/3 is a node labelled Zed with icon 3.
    auto labels = [&] {
        std::vector<std::string> out;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId i = tree().GetFirstChild(tree().GetRootItem(), cookie); i.IsOk();
             i = tree().GetNextChild(tree().GetRootItem(), cookie))
            out.push_back(tree().GetItemText(i).ToStdString() + "/" + std::to_string(tree().GetItemImage(i)));
        return out;
    };

    post(connection(1, "beta", ConnectionEvent::kConnecting));
    EXPECT_EQ(labels(), std::vector<std::string>{"Connecting to USB server.../1"});
    post(connection(1, "beta", ConnectionEvent::kHelloAccepted));
    post(connection(2, "Zed", ConnectionEvent::kConnected, true));
    post(connection(3, "alpha", ConnectionEvent::kCreated));
    // Zed comes before beta because the comparison is by character code. The third server is named
    // alpha, but while it is only created it shows the connecting text and sorts last instead of
    // first. Icon 1 goes with connecting, 2 with a plain connection and 3 with a secure one.
    EXPECT_EQ(labels(), (std::vector<std::string>{"Zed/3", "beta/2", "Connecting to USB server.../1"}))
        << "upper case first, connecting last";

    // Looked up by connection id, since a node's place changes as the list is sorted.
    auto* data = dynamic_cast<ConnectionTreeItemData*>(tree().GetItemData(gui->findConnectionItem(2)));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->serverName, "Zed");
    EXPECT_TRUE(data->secure);
    EXPECT_EQ(data->port, 7575);

    // A second event for a known id updates its node and adds none. The error icon 0 wins over the
    // secure icon 3, although secure is still set.
    post(connection(2, "Zed", ConnectionEvent::kConnected, true, true));
    EXPECT_EQ(labels(), (std::vector<std::string>{"Zed/0", "beta/2", "Connecting to USB server.../1"}))
        << "an error shows red";
    post(connection(1, "beta", ConnectionEvent::kClosed));
    // Closing an id that has no node must neither add one nor disturb the others.
    post(connection(9, "never seen", ConnectionEvent::kClosed));
    EXPECT_EQ(labels(), (std::vector<std::string>{"Zed/0", "Connecting to USB server.../1"}));
    EXPECT_FALSE(gui->findConnectionItem(1).IsOk());
    // Seven events were posted, and the one for the unknown id counts too: the window handles them
    // without keeping them from other listeners.
    EXPECT_EQ(passedOn.count(EventId::ConnectionChanged), 7) << "a broadcast id is passed on";
}

}  // namespace
