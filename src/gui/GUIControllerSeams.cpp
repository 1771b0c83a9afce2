// The main window's handlers for windows and tree behaviour that other
// subsystems add: each opens what is registered in WindowServices, or logs
// that this build does not have it. Handlers of broadcast ids pass the event on.

#include <wx/log.h>
#include <wx/treectrl.h>
#include <wx/xrc/xmlres.h>

#include "GUIController.h"
#include "OrvTreeCtrl.h"
#include "LocalApplication.h"
#include "Payloads.h"
#include "Settings.h"
#include "TreeItemData.h"
#include "WindowServices.h"

void GUIController::open(const std::function<void(GUIController&)>& opener, const char* what) {
    if (opener)
        opener(*this);
    else
        wxLogMessage("The %s is not available in this build", what);
}

void GUIController::openFor(const std::function<void(GUIController&, wxThreadEvent&)>& opener,
                            wxThreadEvent& event, const char* what) {
    if (opener)
        opener(*this, event);
    else
        wxLogMessage("The %s is not available in this build", what);
}

void GUIController::notInThisBuild(wxCommandEvent&, const char* what) {
    wxLogMessage("%s is not available in this build", what);
}

void GUIController::ignored(wxThreadEvent& event, const char* what, bool broadcast) {
    if (broadcast) event.Skip();
    wxLogMessage("Event %d ignored: %s is not available in this build", event.GetId(), what);
}

// Dialogs, administration pages.

void GUIController::handleSpecifyServersMenuItem(wxCommandEvent&) {
    open(windowServices().showServerList, "server list dialog");
}
void GUIController::handleSettingsMenuItem(wxCommandEvent&) { open(windowServices().showSettings, "settings dialog"); }
void GUIController::handleReverseClientsMenuItem(wxCommandEvent&) {
    open(windowServices().showReverseClients, "reverse clients dialog");
}
void GUIController::handleServerPropertiesMenuItem(wxCommandEvent&) {
    open(windowServices().showServerProperties, "server properties dialog");
}
void GUIController::handleDevicePropertiesMenuItem(wxCommandEvent&) {
    open(windowServices().showDeviceProperties, "device properties dialog");
}
void GUIController::handleShowAbout(wxThreadEvent& e) { openFor(windowServices().showAbout, e, "about dialog"); }
void GUIController::handleShowStatistics(wxThreadEvent& e) {
    openFor(windowServices().showStatistics, e, "statistics window");
}
void GUIController::handleManageIgnores(wxThreadEvent& e) {
    openFor(windowServices().manageIgnores, e, "ignored devices dialog");
}
void GUIController::handleRequestDevicePassword(wxThreadEvent& e) {
    openFor(windowServices().requestDevicePassword, e, "device password dialog");
}
void GUIController::handleDisplayNicknameChangeDialog(wxThreadEvent& e) {
    openFor(windowServices().changeNickname, e, "nickname dialog");
}
void GUIController::handleStartServerAdmin(wxThreadEvent& e) {
    openFor(windowServices().startServerAdmin, e, "server administration page");
}

void GUIController::handleDisplayCoalescableMessageBox(wxThreadEvent& event) {
    if (windowServices().showCoalescableMessage) {
        windowServices().showCoalescableMessage(*this, event);
        return;
    }
    // Without the message list the text still reaches the user: a warning
    // brings the log window up.
    if (const auto box = bus::payloadIf<MessageBoxEvent>(event)) wxLogWarning("%s", box->message);
}

// Context menus and device actions.

void GUIController::handleTreeItemMenu(wxTreeEvent& event) {
    // Until the menus are prepared per node, the root offers its menu as it
    // stands; the other nodes offer none.
    const wxTreeItemId item = event.GetItem();
    auto* data = item.IsOk() ? dynamic_cast<TreeItemData*>(tree->GetItemData(item)) : nullptr;
    if (!data || data->itemType != TreeItemData::kRoot) {
        wxLogDebug("Context menus of servers and devices are not available in this build");
        return;
    }
    wxMenu* menu = rootMenu();
    auto check = [menu](const char* name, bool on) {
        if (wxMenuItem* menuItem = menu->FindItem(wxXmlResource::GetXRCID(name))) menuItem->Check(on);
    };
    check("autoFindMenuItem", application.configReadBool(settings::AutoFind.key, application.autoFindEnabled));
    check("autoShareAllMenuItem", settings::read(&application, settings::AutoUseAll));
    check("autoMinimizeMenuItem", settings::read(&application, settings::AutoMinimize));
    check("alwaysOnTopMenuItem", settings::read(&application, settings::AlwaysOnTop));
    tree->PopupMenu(menu, event.GetPoint());
}

void GUIController::handleTreeItemActivated(wxTreeEvent& event) { event.Skip(); }
void GUIController::handleTreeKeyDown(wxKeyEvent& event) { event.Skip(); }
void GUIController::handleAutoUseServerMenuItem(wxCommandEvent& e) { notInThisBuild(e, "Auto-use of a server"); }
void GUIController::handleShowHubsMenuItem(wxCommandEvent& e) { notInThisBuild(e, "Showing hubs"); }
void GUIController::handleUseMenuItem(wxCommandEvent& e) { notInThisBuild(e, "Using a device from the tree"); }
void GUIController::handleAutoUseDeviceMenuItem(wxCommandEvent& e) { notInThisBuild(e, "Auto-use of a device"); }
void GUIController::handleAutoUsePortMenuItem(wxCommandEvent& e) { notInThisBuild(e, "Auto-use of a port"); }
void GUIController::handleAutoUseDevicePortMenuItem(wxCommandEvent& e) {
    notInThisBuild(e, "Auto-use of a device on a port");
}
void GUIController::handleIgnoreDeviceMenuItem(wxCommandEvent& e) { notInThisBuild(e, "Ignoring a device"); }
void GUIController::handleCustomEventHandlerMenuItem(wxCommandEvent& e) { notInThisBuild(e, "Custom events"); }
void GUIController::handleHotKeysMenuItem(wxCommandEvent& e) { notInThisBuild(e, "The hot-keys dialog"); }

// Device nodes and decoration.

void GUIController::handleDeviceEvent(wxThreadEvent& e) { ignored(e, "the device tree", true); }
void GUIController::handleOsDeviceBound(wxThreadEvent& e) { ignored(e, "the device tree", true); }
void GUIController::handleOsDeviceBoundUpdate(wxThreadEvent& e) { ignored(e, "the device tree", true); }
void GUIController::handleTreeItemCollapse(wxTreeEvent& event) { event.Skip(); }
void GUIController::handleTreeSelectionChanged(wxTreeEvent& event) { event.Skip(); }
void GUIController::handleSetItemExtraText(wxThreadEvent& e) { ignored(e, "item text", false); }
void GUIController::handleRebuildTree(wxThreadEvent& e) { ignored(e, "the device tree", false); }
void GUIController::handleShowNotification(wxThreadEvent& e) { ignored(e, "desktop notification", false); }
void GUIController::handleCloseNotification(wxThreadEvent& e) { ignored(e, "desktop notification", false); }
void GUIController::handleSetItemTextColour(wxThreadEvent& e) { ignored(e, "item decoration", false); }
void GUIController::handleSetItemFont(wxThreadEvent& e) { ignored(e, "item decoration", false); }
void GUIController::handleSetItemBackgroundByVendor(wxThreadEvent& e) { ignored(e, "item decoration", false); }
void GUIController::handleSetItemImage(wxThreadEvent& e) { ignored(e, "item decoration", false); }
void GUIController::handleEmulateDeviceDisconnect(wxThreadEvent& e) { ignored(e, "the device tree", false); }
void GUIController::handleAvailableGadgets(wxThreadEvent& e) { ignored(e, "the gadget menu", false); }
