// The main window's handlers for windows and tree behaviour that other
// subsystems add: each opens what is registered in WindowServices, or logs
// that this build does not have it. Handlers of broadcast ids pass the event on.

#include <wx/log.h>
#include <wx/treectrl.h>
#include <wx/xrc/xmlres.h>

#include "GUIController.h"
#include "HotKeysDialog.h"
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

// The hot-keys dialog. This platform registers no key combinations with the
// desktop and takes the item out of the device menu; the value it edits is
// read by the KVM keyboard passthrough.
void GUIController::handleHotKeysMenuItem(wxCommandEvent&) {
    wxArrayTreeItemIds selected;
    if (tree->GetSelections(selected) == 0) return;
    auto* d = dynamic_cast<DeviceTreeItemData*>(tree->GetItemData(selected[0]));
    if (!d) return;
    HotKeysDialog dialog(frame,
                         hotkeys::DeviceHotKeys(hotkeys::parseHotKeys(settings::read(&application, settings::HotKeys)),
                                                d->serverSerial, d->address),
                         d->product);
    if (dialog.ShowModal() != wxID_OK) return;
    settings::write(&application, settings::HotKeys, dialog.value());
    bus::post(EventId::HotKeysChanged);
}
