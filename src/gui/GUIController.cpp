/*
 * Builds the main window from an embedded XRC layout and keeps its tree of servers in step with
 * events from the bus. The constructor loads layout, frame, tree and menus in that order, restores
 * the saved geometry, then binds the window events. Bus events change the tree; menu clicks go the
 * other way, as bus posts or setting changes. The handlers share frame and tree, which stop() sets
 * to null once the frame's handlers are off. start() shows the frame, stop() saves its position
 * and queues its end, and the destructor releases the rest.
 */
#include "GUIController.h"

#include <wx/display.h>
#include <wx/filesys.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/xrc/xmlres.h>

#include <optional>

#include "CommandLine.h"
#include "CustomLogViewerController.h"
#include "EmbeddedFiles.h"
#include "EmbeddedImages.h"
#include "LocalApplication.h"
#include "MainFrame.h"
#include "MenuFilter.h"
#include "MessageBoxes.h"
#include "ModalWatch.h"
#include "OrvTreeCtrl.h"
#include "Payloads.h"
#include "Settings.h"
#include "TreeIcons.h"
#include "TreeItemData.h"
#include "Translation.h"
#include "WindowPlacement.h"
#include "WindowServices.h"

namespace {

const char* const kLayoutFile = "UserInterface.xrc";
// The same name as above with the prefix that wxMemoryFSHandler answers to. loadLayout() stores
// under the first and loads by the second, so the two must change together.
const char* const kLayoutUrl = "memory:UserInterface.xrc";
// The position in this list is also the index into menus, and the name is passed on to the menu
// filter.
const char* const kMenuNames[4] = {"RootMenu", "ServerMenu", "DeviceMenu", "HubMenu"};

// The layout's frame style asks for a close box and no task-bar entry; here
// the frame has a minimise button instead and shows in the task bar.
const char* const kLayoutFrameStyle = "wxCAPTION|wxCLOSE_BOX|wxRESIZE_BORDER|wxFRAME_NO_TASKBAR";
const char* const kFrameStyle = "wxCAPTION|wxRESIZE_BORDER|wxMINIMIZE_BOX";

}  // namespace

// One shared object, made on the first call and returned by reference, so other code can fill it
// in. createKVMController has to be set before a GUIController is constructed, because the
// constructor reads it once.
WindowServices& windowServices() {
    static WindowServices services;
    return services;
}

GUIController::GUIController(const wxString& logTarget, LocalApplication& application, bool adminMode)
    : Controller(logTarget, application, adminMode) {
    // Watching from the start, before any dialog of the window runs.
    modalWatch();
    // Before any window of the program is hidden.
    ignoreFramesOfHiddenWindows();
    loadLayout();

    // Two-step creation: the object is made empty and LoadFrame() then builds the window from the
    // layout into it. This needs loadLayout() to have run.
    frame = new MainFrame;
    wxXmlResource::Get()->LoadFrame(frame, nullptr, "mainFrame");
    startMinimised = application.commandLine().startMinimized;
    if (wxApp* gui = wxDynamicCast(wxTheApp, wxApp)) {
        gui->SetTopWindow(frame);
        // The main loop ends when the frame is deleted, so the Destroy() in stop() also lets the
        // program finish.
        gui->SetExitOnFrameDelete(true);
    }

    tree = XRCCTRL(*frame, "treeCtrl", OrvTreeCtrl);
    tree->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));

    loadMenus();
    popupMenu = [this](wxMenu& menu) { tree->PopupMenu(&menu); };

    logWindow = std::make_unique<CustomLogViewerController>(frame, logTarget);

    bindBusHandlers();

    tree->SetImages(buildTreeImages());
    frame->SetIcon(getEmbeddedIcon("usb.png"));
    restoreGeometry();
    // Placed beside the frame where it now stands, not where the layout
    // first put it.
    logWindow->placeBeside(*frame);
    if (settings::read(&application, settings::AlwaysOnTop))
        frame->SetWindowStyleFlag(frame->GetWindowStyleFlag() | wxSTAY_ON_TOP);

    tree->AddRoot(translate("TREE_ROOT_LABEL"), treeicon::MonitorLink, treeicon::MonitorLink, new RootTreeItemData);

    // Bound after restoreGeometry(), so that sizes delivered while the frame is being set up are
    // not written back to the settings by handleMainFrameSize().
    bindWindowEvents();

    // A daemon's window front end has no KVM console: the devices are the service's.
    if (application.isServiceGUI) return;
    if (windowServices().createKVMController)
        kvm = windowServices().createKVMController(application);
    else
        wxLogMessage("KVM-over-IP is not available in this build");
}

GUIController::~GUIController() {
    // First of all, so that no bus event reaches a handler while the members it uses are being
    // taken down. After a normal stop() the bindings are already gone.
    busBindings.unbindAll();
    closeNotification();
    // The KVM controller extends the tree's menus and frame: it goes first.
    kvm.reset();
    // A controller that was never stopped (a start-up that ended early)
    // still has its frame.
    if (frame) frame->Destroy();
    for (auto& menu : menus) menu.reset();
    logWindow.reset();
    deviceList.clear();
    hubMenuHooks.clear();
    deviceMenuHooks.clear();
    deviceIconHooks.clear();
    deviceBoundHooks.clear();

    // The resource goes before the file system it was loaded from. RemoveHandler() only detaches a
    // file system handler, so the delete below is needed as well.
    wxXmlResource::Get()->Unload(kLayoutUrl);
    if (memoryFileSystem) {
        wxFileSystem::RemoveHandler(memoryFileSystem);
        delete memoryFileSystem;  // forgets the files it held
    }
    // Unlike the file system's call, wxImage::RemoveHandler() deletes the handler itself. The
    // pointer is set only if loadLayout() added the handler, so one registered by other code
    // stays.
    if (pngHandler) wxImage::RemoveHandler(pngHandler->GetName());
}

Application& GUIController::app() { return application; }

bool GUIController::isServiceMode() const { return application.isServiceGUI; }

void GUIController::loadLayout() {
    wxXmlResource::Get()->InitAllHandlers();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        // Remembered so that the destructor removes just the handler added here; it stays null
        // when one was already registered.
        pngHandler = new wxPNGHandler;
        wxImage::AddHandler(pngHandler);
    }
    memoryFileSystem = new wxMemoryFSHandler;
    wxFileSystem::AddHandler(memoryFileSystem);

    // Keys the current language lacks get the English text; keys no language
    // has stay as they are.
    wxString layout = translateText(getEmbeddedFile(kLayoutFile), currentLanguage());
    // The second pass works on what the first left over: a key translated by the current language
    // is no longer in the text, so English fills only the gaps.
    layout = translateText(layout, "EN-US");
    // This is a plain text match. If the layout's style string differs in order or spacing,
    // nothing is replaced and the frame keeps the layout's own style.
    layout.Replace(kLayoutFrameStyle, kFrameStyle);

    // The buffer has to live until AddFile() has copied it, and the length passed is in UTF-8
    // bytes, not characters.
    const wxScopedCharBuffer utf8 = layout.utf8_str();
    wxMemoryFSHandler::AddFile(kLayoutFile, utf8.data(), utf8.length());
    const std::string_view icon = getEmbeddedBytes("usb.png");
    wxMemoryFSHandler::AddFile("usb.png", icon.data(), icon.size());
    wxXmlResource::Get()->Load(kLayoutUrl);
}

void GUIController::loadMenus() {
    for (int i = 0; i < 4; ++i) menus[i].reset(wxXmlResource::Get()->LoadMenu(kMenuNames[i]));

    // A hide list that is present, even empty, replaces the RDP-mode default.
    wxString hideList =
        settings::readIfSet(&application, settings::HideMenuItems).value_or(defaultHiddenMenuItems(application.rdpMode));
    // The comma is added only after existing entries: "a,b" becomes "a,b," plus the hot-key item,
    // while an empty list becomes that item alone. The hot-key item is therefore on the hide list
    // whatever the settings say.
    if (!hideList.empty()) hideList += ",";
    hideList += translate("HOTKEYS_EVENT_HANDLER_MENU_ITEM");
    const wxString showList = settings::read(&application, settings::ShowMenuItems);
    for (int i = 0; i < 4; ++i) hideMenuItems(menus[i].get(), kMenuNames[i], hideList, showList);
}

namespace {

// A saved number, or none when the setting is missing or empty (never saved).
std::optional<long> savedNumber(Application& application, const settings::Setting<settings::Type::Int>& setting) {
    const std::optional<wxString> text = settings::readIfSet(&application, setting);
    long value = 0;
    // Text that is not wholly a number, such as "12px", counts as not saved, just like a missing
    // or empty value.
    if (!text || text->empty() || !text->ToCLong(&value)) return std::nullopt;
    return value;
}

}  // namespace

void GUIController::restoreGeometry() {
    const wxSize charSize(tree->GetCharWidth(), tree->GetCharHeight());
    const std::optional<long> width = savedNumber(application, settings::MainFrameWidth);
    const std::optional<long> height = savedNumber(application, settings::MainFrameHeight);
    // One saved dimension is enough to take this path; the other then comes from whatever
    // settings::read() gives for it. The size is set before the placement below because centring
    // depends on it.
    if (width || height) {
        frame->SetSize(settings::read(&application, settings::MainFrameWidth),
                       settings::read(&application, settings::MainFrameHeight));
    } else {
        // On a first start the size is worked out for the display under the mouse pointer. If the
        // pointer is on no known display, display 0 is used.
        const int display = wxDisplay::GetFromPoint(wxGetMousePosition());
        frame->SetSize(firstStartFrameSize(
            charSize, wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea()));
    }
    frame->SetTitle(kClientName);
    const std::optional<long> x = savedNumber(application, settings::MainFrameX);
    const std::optional<long> y = savedNumber(application, settings::MainFrameY);
    // The test on x and y comes first because both are dereferenced after it. A saved point can
    // lie on a display that is no longer connected, and then this is false.
    const bool onADisplay = x && y && wxDisplay::GetFromPoint(wxPoint(*x, *y)) != wxNOT_FOUND;
    // Made before the switch because two of its cases move the frame through it. The first case
    // dereferences x and y, so chooseFramePlacement() must answer AtSavedPoint only when both were
    // saved.
    framePosition = std::make_unique<PositionKeeper>(*frame);
    switch (chooseFramePlacement(x, y, onADisplay)) {
    case FramePlacement::AtSavedPoint:
        framePosition->moveTo(wxPoint(*x, *y));
        break;
    case FramePlacement::Centred:
        frame->Centre(wxBOTH);
        // Centre() has already moved the frame; the resulting point is handed to the keeper so
        // that it holds the same position.
        framePosition->moveTo(frame->GetPosition());
        break;
    case FramePlacement::ByDesktop:
        break;
    }
}

// The bindings are collected in busBindings, so unbindAll() in stop() and the destructor covers a
// handler added here without a matching line there.
void GUIController::bindBusHandlers() {
    using C = GUIController;
    auto& b = busBindings;
    b.bind(EventId::ConnectionChanged, &C::handleConnectionEvent, this);
    b.bind(EventId::DeviceChanged, &C::handleDeviceEvent, this);
    b.bind(EventId::DeviceUseChanged, &C::handleDeviceUseChanged, this);
    b.bind(EventId::ShowAbout, &C::handleShowAbout, this);
    b.bind(EventId::ShowMainFrame, &C::handleShowMainFrame, this);
    b.bind(EventId::SetRootLabel, &C::handleSetRootLabel, this);
    b.bind(EventId::DisplaySingleMessageBox, &C::handleDisplaySingleMessageBox, this);
    b.bind(EventId::DisplayCoalescableMessageBox, &C::handleDisplayCoalescableMessageBox, this);
    b.bind(EventId::StartServerAdmin, &C::handleStartServerAdmin, this);
    b.bind(EventId::RequestDevicePassword, &C::handleRequestDevicePassword, this);
    b.bind(EventId::ShowStatistics, &C::handleShowStatistics, this);
    b.bind(EventId::HotKeysChanged, &C::handleHotKeysChanged, this);
    b.bind(EventId::ShowManageIgnores, &C::handleManageIgnores, this);
    b.bind(EventId::OsSerialDeviceBound, &C::handleOsDeviceBound, this);
    b.bind(EventId::OsVideoDeviceBound, &C::handleOsDeviceBoundUpdate, this);
    b.bind(EventId::DisplayNicknameChangeDialog, &C::handleDisplayNicknameChangeDialog, this);
    b.bind(EventId::ShowNotification, &C::handleShowNotification, this);
    b.bind(EventId::CloseNotification, &C::handleCloseNotification, this);
    b.bind(EventId::SetItemTextColour, &C::handleSetItemTextColour, this);
    b.bind(EventId::SetItemFont, &C::handleSetItemFont, this);
    b.bind(EventId::SetItemExtraText, &C::handleSetItemExtraText, this);
    b.bind(EventId::RebuildTree, &C::handleRebuildTree, this);
    b.bind(EventId::SetItemBackgroundByVendor, &C::handleSetItemBackgroundByVendor, this);
    b.bind(EventId::RegisterHubMenuHook, &C::handleRegisterHubMenuHook, this);
    b.bind(EventId::UnregisterHubMenuHook, &C::handleUnregisterHubMenuHook, this);
    b.bind(EventId::RegisterDeviceMenuHook, &C::handleRegisterDeviceMenuHook, this);
    b.bind(EventId::UnregisterDeviceMenuHook, &C::handleUnregisterDeviceMenuHook, this);
    b.bind(EventId::RegisterDeviceIconHook, &C::handleRegisterDeviceIconHook, this);
    b.bind(EventId::UnregisterDeviceIconHook, &C::handleUnregisterDeviceIconHook, this);
    b.bind(EventId::RegisterDeviceBoundHook, &C::handleRegisterDeviceBoundHook, this);
    b.bind(EventId::UnregisterDeviceBoundHook, &C::handleUnregisterDeviceBoundHook, this);
    b.bind(EventId::EmulateDeviceDisconnect, &C::handleEmulateDeviceDisconnect, this);
    b.bind(EventId::SetItemImage, &C::handleSetItemImage, this);
    b.bind(EventId::AvailableGadgetsReceived, &C::handleAvailableGadgets, this);
}

void GUIController::bindWindowEvents() {
    // Bound on the timer itself, not on the frame, so frameEvents(false) does not take it off;
    // stop() halts the timer instead.
    sizeFlush.Bind(wxEVT_TIMER, &GUIController::handleSizeFlush, this);
    frameEvents(true);
}

// Binds or unbinds the frame's handlers from one list. Unbind() removes a handler only if type,
// method, object and id match those given to Bind(), and sharing the list keeps the two in step.
void GUIController::frameEvents(bool bind) {
    using C = GUIController;
    const auto on = [&](const auto& type, auto handler, int id = wxID_ANY) {
        if (bind)
            frame->Bind(type, handler, this, id);
        else
            frame->Unbind(type, handler, this, id);
    };
    on(wxEVT_SIZE, &C::handleMainFrameSize);
    on(wxEVT_MOVE, &C::handleMainFrameMove);
    on(wxEVT_CLOSE_WINDOW, &C::handleMainFrameClose);
    on(wxEVT_ACTIVATE, &C::handleMainFrameActivate);
    const int treeId = wxXmlResource::GetXRCID("treeCtrl");
    on(wxEVT_TREE_ITEM_MENU, &C::handleTreeItemMenu, treeId);
    on(wxEVT_TREE_ITEM_COLLAPSED, &C::handleTreeItemCollapse, treeId);
    on(wxEVT_TREE_ITEM_ACTIVATED, &C::handleTreeItemActivated, treeId);
    on(wxEVT_TREE_SEL_CHANGED, &C::handleTreeSelectionChanged, treeId);
    // Bound without the tree's id: wx sends this event up from the focused window before normal
    // key handling, so the frame sees keys for its child windows too.
    on(wxEVT_CHAR_HOOK, &C::handleTreeKeyDown);
    // Menu items by their layout names, on the frame: an item reacts
    // wherever its menu pops up.
    static const std::pair<const char*, void (C::*)(wxCommandEvent&)> kMenuItems[] = {
        {"manualHubsMenuItem", &C::handleSpecifyServersMenuItem},
        {"reverseClientsMenuItem", &C::handleReverseClientsMenuItem},
        {"autoFindMenuItem", &C::handleAutoFindMenuItem},
        {"showMacOSDockIconMenuItem", &C::handleShowMacOSDockIconMenuItem},
        {"autoShareDevicePortMenuItem", &C::handleAutoUseDevicePortMenuItem},
        {"autoShareAllMenuItem", &C::handleAutoUseAllMenuItem},
        {"autoShareServerMenuItem", &C::handleAutoUseServerMenuItem},
        {"shareServerMenuItem", &C::handleUseAllOnServerMenuItem},
        {"autoSharePortMenuItem", &C::handleAutoUsePortMenuItem},
        {"autoShareDeviceMenuItem", &C::handleAutoUseDeviceMenuItem},
        {"autoMinimizeMenuItem", &C::handleAutoMinimizeMenuItem},
        {"alwaysOnTopMenuItem", &C::handleAlwaysOnTopMenuItem},
        {"shareMenuItem", &C::handleUseMenuItem},
        {"systemMessagesMenuItem", &C::handleSystemMessagesMenuItem},
        {"aboutMenuItem", &C::handleAboutMenuItem},
        {"exitMenuItem", &C::handleExitMenuItem},
        {"serverPropertiesMenuItem", &C::handleServerPropertiesMenuItem},
        {"devicePropertiesMenuItem", &C::handleDevicePropertiesMenuItem},
        {"hubDevicePropertiesMenuItem", &C::handleDevicePropertiesMenuItem},
        {"settingsMenuItem", &C::handleSettingsMenuItem},
        {"deviceCustomEventHandlerMenuItem", &C::handleCustomEventHandlerMenuItem},
        {"ignoreDeviceMenuItem", &C::handleIgnoreDeviceMenuItem},
        {"installUninstallServiceMenuItem", &C::handleInstallUninstallServiceMenuItem},
        {"hotKeysMenuItem", &C::handleHotKeysMenuItem},
        {"showHubsMenuItem", &C::handleShowHubsMenuItem},
    };
    // The ids come from the layout names, so a name here has to match the item's name in the
    // layout exactly or its clicks never arrive.
    for (const auto& [name, handler] : kMenuItems) on(wxEVT_MENU, handler, wxXmlResource::GetXRCID(name));
}

void GUIController::start() {
    frame->Show();
    // Either the command line or the saved setting is enough to start minimised. The frame is
    // shown first, then iconized, so it is minimised rather than hidden.
    if (startMinimised || settings::read(&application, settings::AutoMinimize)) frame->Iconize(true);
}

void GUIController::stop() {
    busBindings.unbindAll();
    // The application core writes the file as it ends.
    sizeFlush.Stop();
    // Its window belongs to the frame.
    closeNotification();
    if (frame) {
        // Read while the frame still exists. Only the position is saved here, as
        // handleMainFrameSize() has stored the size with each change.
        const wxPoint position = frameOrigin(*frame);
        settings::write(&application, settings::MainFrameX, position.x);
        settings::write(&application, settings::MainFrameY, position.y);
        // Destroy() only queues the frame's end: the window manager's last
        // moves and sizes, the tree's events as it empties, a menu item or
        // key on its way would still reach handlers that use the frame and
        // the tree.
        frameEvents(false);
        frame->Destroy();
        // The null pointers tell the destructor not to destroy the frame a second time, and make
        // handleSizeFlush() and findConnectionItem() do nothing.
        frame = nullptr;
        tree = nullptr;
    }
    if (logWindow) logWindow->unbindBus();
}

// Looks through the root's direct children for the server node of a connection. The result is an
// invalid id when the tree is gone, has no root or holds no match, so callers test IsOk().
wxTreeItemId GUIController::findConnectionItem(uint16_t connectionId) const {
    if (!tree) return wxTreeItemId();
    const wxTreeItemId root = tree->GetRootItem();
    if (!root.IsOk()) return wxTreeItemId();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(root, cookie); child.IsOk();
         child = tree->GetNextChild(root, cookie)) {
        // The cast gives null for a node with no record or with another kind of record, and such a
        // node is passed over.
        auto* data = dynamic_cast<ConnectionTreeItemData*>(tree->GetItemData(child));
        if (data && data->connectionId == connectionId) return child;
    }
    return wxTreeItemId();
}

// Frame ------------------------------------------------------------------

void GUIController::handleMainFrameSize(wxSizeEvent& event) {
    // Returning before Skip() keeps a passing size from the position keeper as well as from the
    // layout and the settings.
    if (isPassingSize(event.GetSize())) return;
    // The frame's position keeper waits for this size too.
    event.Skip();
    frame->Layout();
    if (logWindow) logWindow->keepBeside(*frame);
    settings::write(&application, settings::MainFrameWidth, event.GetSize().GetWidth());
    settings::write(&application, settings::MainFrameHeight, event.GetSize().GetHeight());
    // To the file once the size has settled: a drag gives many sizes.
    sizeFlush.StartOnce(kSizeFlushDelayMs);
}

void GUIController::handleSizeFlush(wxTimerEvent&) {
    // The height is already stored; it is written again for the sake of the flush flag.
    // StartOnce() restarts a running timer, so during a drag the delay counts from the last size.
    if (frame)
        settings::write(&application, settings::MainFrameHeight, frame->GetSize().GetHeight(), /*flush=*/true);
}

void GUIController::handleMainFrameMove(wxMoveEvent& event) {
    event.Skip();
    if (logWindow) logWindow->keepBeside(*frame);
}

void GUIController::handleMainFrameClose(wxCloseEvent& event) {
    // wx asserts if Veto() is called on an event that cannot be vetoed. In either case the frame
    // is hidden, not destroyed, so handleShowMainFrame() can bring it back.
    if (event.CanVeto()) event.Veto();
    frame->Hide();
}

void GUIController::handleMainFrameActivate(wxActivateEvent&) {
    bus::postObject(EventId::RememberActiveWindow, frame);
}

void GUIController::handleShowMainFrame(wxThreadEvent&) {
    // Undoes both ways the window can be out of sight: hidden by handleMainFrameClose(), or
    // minimised by start() or the user.
    frame->Show();
    frame->Iconize(false);
    frame->Raise();
    frame->SetFocus();
}

void GUIController::handleSetRootLabel(wxThreadEvent& event) {
    // The text is built anew from the translated label, so a later event replaces the earlier
    // suffix instead of adding to it.
    tree->SetItemText(tree->GetRootItem(), translate("TREE_ROOT_LABEL") + " " + event.GetString());
}

void GUIController::handleDisplaySingleMessageBox(wxThreadEvent& event) {
    const auto box = bus::payloadIf<MessageBoxEvent>(event);
    if (!box) return;
    showMessageBox(box->message, static_cast<long>(box->style));
}

void GUIController::handleHotKeysChanged(wxThreadEvent&) {}

// Root menu ----------------------------------------------------------------

void GUIController::handleAutoFindMenuItem(wxCommandEvent&) { bus::post(EventId::ToggleAutoFind); }

void GUIController::handleAutoUseAllMenuItem(wxCommandEvent&) { bus::post(EventId::ToggleAutoUseAll); }

void GUIController::handleSystemMessagesMenuItem(wxCommandEvent&) { bus::post(EventId::ShowLogViewer); }

void GUIController::handleAboutMenuItem(wxCommandEvent&) { bus::post(EventId::ShowAbout); }

void GUIController::handleInstallUninstallServiceMenuItem(wxCommandEvent&) {
    bus::post(EventId::InstallServiceRequest);
}

// Closing the frame only hides it, so leaving the program from the menu goes through this request
// on the bus.
void GUIController::handleExitMenuItem(wxCommandEvent&) {
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(true));
}

// Only flips the stored setting. The window stays as it is now, and start() applies the new value
// at the next launch.
void GUIController::handleAutoMinimizeMenuItem(wxCommandEvent&) {
    settings::write(&application, settings::AutoMinimize, !settings::read(&application, settings::AutoMinimize));
}

void GUIController::handleShowMacOSDockIconMenuItem(wxCommandEvent&) {}

void GUIController::handleAlwaysOnTopMenuItem(wxCommandEvent&) {
    const bool onTop = !settings::read(&application, settings::AlwaysOnTop);
    settings::write(&application, settings::AlwaysOnTop, onTop);
    const long style = frame->GetWindowStyleFlag();
    // Sets or clears that one bit and leaves the rest of the style alone. The constructor applies
    // the saved setting in the same way.
    frame->SetWindowStyleFlag(onTop ? style | wxSTAY_ON_TOP : style & ~wxSTAY_ON_TOP);
}

// Posts one use request for each device record directly below the selected nodes. With the root
// selected nothing is posted, because its children are servers and fail the cast.
void GUIController::handleUseAllOnServerMenuItem(wxCommandEvent&) {
    wxArrayTreeItemIds selected;
    tree->GetSelections(selected);
    for (const wxTreeItemId server : selected) {
        if (!tree->GetItemData(server)) continue;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree->GetFirstChild(server, cookie); child.IsOk();
             child = tree->GetNextChild(server, cookie)) {
            // The core decides what can be used; only device records carry an address.
            auto* device = dynamic_cast<DeviceTreeItemData*>(tree->GetItemData(child));
            if (device)
                bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(device->address, device->connectionId));
        }
    }
}

// Server nodes ----------------------------------------------------------------

void GUIController::handleConnectionEvent(wxThreadEvent& event) {
    // Lets other handlers of this event run too, even when the payload turns out not to be a
    // ConnectionEvent.
    event.Skip();
    const auto c = bus::payloadIf<ConnectionEvent>(event);
    if (!c) return;

    // Connecting (and the created state, -2) shows as connecting.
    const bool connecting = isConnecting(c->state);
    const bool linkUp = isLinkUp(c->state);
    wxString label;
    int icon;
    if (connecting) {
        label = translate("CONNECTING_HUB");
        icon = treeicon::BulletOrange;
    } else {
        // A server without a name is shown by its serial. The lock icon needs a link that is both
        // up and secure; an open link is green and a lost one red.
        label = c->serverName.empty() ? c->serverSerial : c->serverName;
        icon = linkUp ? (c->secure ? treeicon::LockYellow : treeicon::BulletGreen) : treeicon::BulletRed;
    }
    bool removeDevices = false;
    bool removeServer = false;
    // An error overrides the icon chosen above, even while connecting, and clears the devices. The
    // server node itself stays as long as the state is connecting or up.
    if (c->error) {
        icon = treeicon::BulletRed;
        removeDevices = true;
    }
    // Neither connecting nor up means the connection is over. If the server had no node yet, one
    // is still added below and then deleted in the same call.
    if (!connecting && !linkUp) {
        removeDevices = true;
        removeServer = true;
    }

    // The tree owns its nodes' records; this one goes to it below.
    auto data = std::make_unique<ConnectionTreeItemData>(*c);
    const wxTreeItemId root = tree->GetRootItem();
    wxTreeItemId server = findConnectionItem(c->connectionId);
    if (server.IsOk()) {
        tree->SetItemText(server, label);
        // SetItemData() does not free the record it replaces, so the old one has to be deleted by
        // hand. release() then gives the new one to the tree.
        delete tree->GetItemData(server);
        tree->SetItemData(server, data.release());
        tree->SetItemImage(server, icon);
    } else {
        server = tree->AppendItem(root, label, icon, icon, data.release());
    }
    // Runs for changed nodes as well as new ones, since a label goes from the connecting text to
    // the server's name.
    tree->SortChildren(root);

    if (settings::read(&application, settings::AutoExpandTree) && linkUp) tree->ExpandAll();
    if (removeDevices) {
        tree->DeleteChildren(server);
        // Deleting tree nodes does not touch deviceList, so its entries for this connection are
        // dropped here as well. Devices of other servers stay.
        deviceList.remove_if([&](const DeviceEvent& hub) { return hub.connectionId == c->connectionId; });
    }
    if (removeServer) tree->Delete(server);
    tree->Refresh();
}

// Tree hooks --------------------------------------------------------------

namespace {

// The key is the object that sent the event, so a registrant has one hook in each map. To change
// it, it must unregister first, because emplace() leaves an existing entry alone.
template <class Hook>
void registerHook(std::unordered_map<wxObject*, Hook>& hooks, wxThreadEvent& event) {
    const auto hook = bus::payloadIf<Hook>(event);
    if (!hook) return;
    // The first registration of a registrant stays.
    hooks.emplace(event.GetEventObject(), *hook);
}

// Must come from the same event object as the registration. An object that has no entry changes
// nothing, and the event's payload is not read.
template <class Hook>
void unregisterHook(std::unordered_map<wxObject*, Hook>& hooks, wxThreadEvent& event) {
    hooks.erase(event.GetEventObject());
}

}  // namespace

// Each kind of hook has its own map, so one object can register several kinds and withdraw them
// one by one.
void GUIController::handleRegisterHubMenuHook(wxThreadEvent& e) { registerHook(hubMenuHooks, e); }
void GUIController::handleUnregisterHubMenuHook(wxThreadEvent& e) { unregisterHook(hubMenuHooks, e); }
void GUIController::handleRegisterDeviceMenuHook(wxThreadEvent& e) { registerHook(deviceMenuHooks, e); }
void GUIController::handleUnregisterDeviceMenuHook(wxThreadEvent& e) { unregisterHook(deviceMenuHooks, e); }
void GUIController::handleRegisterDeviceIconHook(wxThreadEvent& e) { registerHook(deviceIconHooks, e); }
void GUIController::handleUnregisterDeviceIconHook(wxThreadEvent& e) { unregisterHook(deviceIconHooks, e); }
void GUIController::handleRegisterDeviceBoundHook(wxThreadEvent& e) { registerHook(deviceBoundHooks, e); }
void GUIController::handleUnregisterDeviceBoundHook(wxThreadEvent& e) { unregisterHook(deviceBoundHooks, e); }
