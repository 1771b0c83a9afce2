#pragma once
// The controller of the desktop application: owns the main window (frame,
// tree of servers, hubs and devices, popup menus, log window) and connects it
// to the event bus. Everything here runs on the main thread; other threads
// reach it only by posting events.

#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/treebase.h>
#include <wx/weakref.h>

#include <array>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Application.h"
#include "Controller.h"
#include "DeviceEvent.h"
#include "EventBus.h"
#include "MainFrame.h"
#include "TreeHooks.h"
#include "WindowTypes.h"

class CustomLogViewerController;
class KVMController;
class OrvTreeCtrl;
class PositionKeeper;
class ConnectionTreeItemData;
class DeviceTreeItemData;
class wxNotificationMessageBase;
class wxTreeEvent;

class GUIController : public Controller {
public:
    GUIController(const wxString& logTarget, LocalApplication& application, bool adminMode);
    ~GUIController() override;

    // Shows the frame, iconized at once when asked to start minimised.
    void start() override;
    // Unbinds the bus, saves the position, destroys the frame.
    void stop() override;

    // The server node of a connection, or an invalid item.
    wxTreeItemId findConnectionItem(uint16_t connectionId) const;

    // --- Device tree (DeviceTree.cpp) ---
    // Adds, updates, moves or removes the node of one device or hub record.
    void updateDeviceTree(const DeviceEvent& device);
    // Recomputes a device node's label and boldness from its record.
    void updateDeviceItemLabel(const wxTreeItemId& item);
    void refreshLabelsRecursive(const wxTreeItemId& item);
    void sortRecursively(const wxTreeItemId& item);
    // Moves a node with its subtree, decorations kept, to the end of
    // `newParent`'s children; returns the new node. Refuses (invalid item)
    // to move a node under itself or one of its descendants.
    wxTreeItemId moveSubtree(const wxTreeItemId& item, const wxTreeItemId& newParent);
    // Searches. findDeviceItem and findDeviceItemByContainer test `start`
    // itself first; the others search only below `item`, each child before
    // its own children. None checks whether the node is a hub.
    wxTreeItemId findDeviceItem(const wxTreeItemId& start, uint16_t connectionId, uint32_t address) const;
    wxTreeItemId findDeviceItemByContainer(const wxTreeItemId& start, uint16_t idVendor,
                                           const std::array<uint8_t, 16>& containerID, uint8_t prefix) const;
    wxTreeItemId findHubItemByAddress(const wxTreeItemId& item, uint32_t address) const;
    wxTreeItemId findHubItemByContainer(const wxTreeItemId& item, const std::array<uint8_t, 16>& containerID,
                                        uint8_t prefix) const;
    wxTreeItemId findDeviceItemByPort(const wxTreeItemId& item, uint8_t port) const;
    // Whether hub nodes are shown for a server (never in the daemon's front end).
    bool hubsShownFor(const wxString& serverSerial);
    // The latest record of every hub of every server, shown or not.
    const std::list<DeviceEvent>& hubRecords() const { return deviceList; }

    // --- Context menus and device actions (TreeMenus.cpp) ---
    // Selects the node and pops up the menu that suits it.
    void showTreeContextMenu(const wxTreeItemId& item);
    // What using a device's row does: use it, let go of this client's hold
    // or request, or deal with another client's hold. `fromMenu`: the row's
    // menu, not a double-click.
    enum class DeviceAction { Use, LetGo, Another };
    static DeviceAction deviceAction(const DeviceTreeItemData& device, bool fromMenu);
    // Use, stop using or take over the selected devices that call for what
    // the focused one does.
    void useOrStopUsingDevice(bool fromMenu);
    // How a prepared popup menu is shown; the default pops it up on the tree
    // at the mouse and returns when it has closed. Display tests replace it
    // to look at the prepared menu (and choose items) without a real popup.
    std::function<void(wxMenu&)> popupMenu;
    // Pops a prepared menu up through popupMenu, with nothing of the tree's
    // own over it.
    void popUp(wxMenu& menu);
    // The "%u|%u" list of the selected devices (connection id|address),
    // joined by ",", that device menu hooks get.
    wxString selectionText();

    MainFrame* mainFrame() const { return frame.get(); }
    OrvTreeCtrl* treeCtrl() const { return tree; }
    wxMenu* rootMenu() const { return menus[0].get(); }
    wxMenu* serverMenu() const { return menus[1].get(); }
    wxMenu* deviceMenu() const { return menus[2].get(); }
    wxMenu* hubMenu() const { return menus[3].get(); }
    CustomLogViewerController* logViewer() const { return logWindow.get(); }
    Application& app();
    // The client behind the window: its restart flags and control-channel requests.
    LocalApplication& client() { return application; }
    // The window over a client that runs as a service: actions that need the
    // client's own process are refused, gathered messages go to the log.
    bool isServiceMode() const;
    // The target given with the log option; empty for the in-memory log.
    const wxString& logTargetText() const { return logTarget; }

private:
    void loadLayout();
    void loadMenus();
    void bindBusHandlers();
    void restoreGeometry();
    void bindWindowEvents();
    // Binds (or unbinds) every handler of the frame, its tree and its menus.
    void frameEvents(bool bind);
    // Opens a window of another subsystem, or logs that it is not in this build.
    void open(const std::function<void(GUIController&)>& opener, const char* what);
    void openFor(const std::function<void(GUIController&, wxThreadEvent&)>& opener, wxThreadEvent& event,
                 const char* what);

    // Frame and tree.
    void handleMainFrameSize(wxSizeEvent& event);
    void handleSizeFlush(wxTimerEvent& event);
    void handleMainFrameMove(wxMoveEvent& event);
    void handleMainFrameClose(wxCloseEvent& event);
    void handleMainFrameActivate(wxActivateEvent& event);
    void handleTreeItemMenu(wxTreeEvent& event);
    void handleTreeItemCollapse(wxTreeEvent& event);
    void handleTreeItemActivated(wxTreeEvent& event);
    void handleTreeSelectionChanged(wxTreeEvent& event);
    void handleTreeKeyDown(wxKeyEvent& event);

    // Menu items.
    void handleAutoFindMenuItem(wxCommandEvent& event);
    void handleSpecifyServersMenuItem(wxCommandEvent& event);
    void handleInstallUninstallServiceMenuItem(wxCommandEvent& event);
    void handleAutoUseAllMenuItem(wxCommandEvent& event);
    void handleAutoMinimizeMenuItem(wxCommandEvent& event);
    void handleShowMacOSDockIconMenuItem(wxCommandEvent& event);
    void handleAlwaysOnTopMenuItem(wxCommandEvent& event);
    void handleSystemMessagesMenuItem(wxCommandEvent& event);
    void handleSettingsMenuItem(wxCommandEvent& event);
    void handleAboutMenuItem(wxCommandEvent& event);
    void handleExitMenuItem(wxCommandEvent& event);
    void handleAutoUseServerMenuItem(wxCommandEvent& event);
    void handleUseAllOnServerMenuItem(wxCommandEvent& event);
    void handleShowHubsMenuItem(wxCommandEvent& event);
    void handleReverseClientsMenuItem(wxCommandEvent& event);
    void handleServerPropertiesMenuItem(wxCommandEvent& event);
    void handleUseMenuItem(wxCommandEvent& event);
    void handleAutoUseDeviceMenuItem(wxCommandEvent& event);
    void handleAutoUsePortMenuItem(wxCommandEvent& event);
    void handleAutoUseDevicePortMenuItem(wxCommandEvent& event);
    void handleIgnoreDeviceMenuItem(wxCommandEvent& event);
    void handleCustomEventHandlerMenuItem(wxCommandEvent& event);
    void handleHotKeysMenuItem(wxCommandEvent& event);
    void handleDevicePropertiesMenuItem(wxCommandEvent& event);

    // Bus events.
    void handleConnectionEvent(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void handleDeviceUseChanged(wxThreadEvent& event);
    void handleShowAbout(wxThreadEvent& event);
    void handleShowMainFrame(wxThreadEvent& event);
    void handleSetRootLabel(wxThreadEvent& event);
    void handleDisplaySingleMessageBox(wxThreadEvent& event);
    void handleDisplayCoalescableMessageBox(wxThreadEvent& event);
    void handleStartServerAdmin(wxThreadEvent& event);
    void handleRequestDevicePassword(wxThreadEvent& event);
    void handleShowStatistics(wxThreadEvent& event);
    void handleHotKeysChanged(wxThreadEvent& event);
    void handleManageIgnores(wxThreadEvent& event);
    void handleOsDeviceBound(wxThreadEvent& event);
    void handleOsDeviceBoundUpdate(wxThreadEvent& event);
    void handleDisplayNicknameChangeDialog(wxThreadEvent& event);
    void handleShowNotification(wxThreadEvent& event);
    void handleCloseNotification(wxThreadEvent& event);
    void handleSetItemTextColour(wxThreadEvent& event);
    void handleSetItemFont(wxThreadEvent& event);
    void handleSetItemExtraText(wxThreadEvent& event);
    void handleRebuildTree(wxThreadEvent& event);
    void handleSetItemBackgroundByVendor(wxThreadEvent& event);
    void handleRegisterHubMenuHook(wxThreadEvent& event);
    void handleUnregisterHubMenuHook(wxThreadEvent& event);
    void handleRegisterDeviceMenuHook(wxThreadEvent& event);
    void handleUnregisterDeviceMenuHook(wxThreadEvent& event);
    void handleRegisterDeviceIconHook(wxThreadEvent& event);
    void handleUnregisterDeviceIconHook(wxThreadEvent& event);
    void handleRegisterDeviceBoundHook(wxThreadEvent& event);
    void handleUnregisterDeviceBoundHook(wxThreadEvent& event);
    void handleEmulateDeviceDisconnect(wxThreadEvent& event);
    void handleSetItemImage(wxThreadEvent& event);
    void handleAvailableGadgets(wxThreadEvent& event);
    // Tree builder steps.
    wxTreeItemId findOwnNode(const wxTreeItemId& server, const DeviceEvent& device) const;
    // The node of a device's parent hub below its server node; a "Root Hub"
    // placeholder is made when it has none.
    wxTreeItemId parentHubNode(const wxTreeItemId& server, const DeviceTreeItemData& device);
    // Logs and returns true when a record names the device as its own parent hub.
    static bool namesItselfAsParent(const DeviceTreeItemData& device);
    // Whether a record's device goes under a hub node when hubs are shown.
    static bool hasParentHub(const DeviceTreeItemData& device);
    bool isSameOrDescendant(const wxTreeItemId& item, const wxTreeItemId& ancestor) const;
    void removeEmptyPlaceholder(const wxTreeItemId& item);
    // Menu steps.
    void showServerMenu(const ConnectionTreeItemData& server);
    void showDeviceMenu(const DeviceTreeItemData& device);
    void prepareRootMenu();
    void toggleAutoUseSelected(EventId id);
    // Copies of the selected devices' records, in selection order. Actions
    // work on copies: a dialog runs the event loop, and a device record
    // arriving meanwhile may replace or delete a node.
    std::vector<DeviceTreeItemData> selectedDevices();
    wxString serverKeyOf(const DeviceTreeItemData& device) const;
    bool autoShareOn(const settings::Key<settings::Type::Text>& key);
    void closeNotification();
    // Logs an event whose window part is not in this build; broadcast ids
    // are passed on.
    void ignored(wxThreadEvent& event, const char* what, bool broadcast);

    wxWeakRef<MainFrame> frame;  // the toolkit owns it
    std::unique_ptr<PositionKeeper> framePosition;
    static constexpr int kSizeFlushDelayMs = 300;
    wxTimer sizeFlush;
    OrvTreeCtrl* tree = nullptr;
    bool startMinimised = false;
    std::unique_ptr<wxMenu> menus[4];
    std::unique_ptr<CustomLogViewerController> logWindow;
    wxPNGHandler* pngHandler = nullptr;  // null when another one was registered first
    wxMemoryFSHandler* memoryFileSystem = nullptr;
    // Kept for the tree builder and the tree hooks.
    std::list<DeviceEvent> deviceList;
    std::unordered_map<wxObject*, HubMenuHook> hubMenuHooks;
    std::unordered_map<wxObject*, DeviceMenuHook> deviceMenuHooks;
    std::unordered_map<wxObject*, DeviceIconHook> deviceIconHooks;
    std::unordered_map<wxObject*, DeviceBoundHook> deviceBoundHooks;
    std::unique_ptr<KVMController> kvm;
    bool collapsingAll = false;
    bool deviceMenuOpen = false;
    wxString customEventText;  // the last confirmed custom device event
    wxNotificationMessageBase* notification = nullptr;

    bus::Bindings busBindings;
};
