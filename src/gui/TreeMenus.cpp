// The popup menus of the device tree and the actions behind them. Nothing
// here talks to a server: every action is a bus event that the application
// core carries out; the outcome comes back as device records.
//
// A popup is modal but the bus keeps running under it, so the actions read
// the selection and the node records again when they run.

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/xrc/xmlres.h>

#include <optional>

#include "SettingKeys.h"
#include "DeviceTreeRules.h"
#include "Globals.h"
#include "GUIController.h"
#include "LocalApplication.h"
#include "MessageBoxes.h"
#include "OrvTextEntryDialog.h"
#include "OrvTreeCtrl.h"
#include "Payloads.h"
#include "SavedPasswords.h"
#include "Settings.h"
#include "TreeItemData.h"
#include "Translation.h"
#include "WindowServices.h"

namespace {

// Null for a null menu as well as for a name the menu does not hold. setChecked and setEnabled
// then do nothing, so their callers need not test for the item.
wxMenuItem* menuItem(wxMenu* menu, const char* name) {
    return menu ? menu->FindItem(wxXmlResource::GetXRCID(name)) : nullptr;
}

void setChecked(wxMenu* menu, const char* name, bool on) {
    if (wxMenuItem* item = menuItem(menu, name)) item->Check(on);
}

void setEnabled(wxMenu* menu, const char* name, bool on) {
    if (wxMenuItem* item = menuItem(menu, name)) item->Enable(on);
}

}  // namespace

// Built from the device's own record, so the server's node need not be looked up. showServerMenu
// passes the same three fields of the connection's record, and both must agree for the auto-use
// settings to match.
wxString GUIController::serverKeyOf(const DeviceTreeItemData& d) const {
    return application.getServerKey(d.serverName, d.serverSerial, d.serverInterfaceName);
}

// The auto-use settings are stored as text, and settings::isOn turns that text into yes or no.
bool GUIController::autoShareOn(const settings::Key<settings::Type::Text>& key) {
    return settings::isOn(settings::read(&application, key));
}

// Connection id and address of each selected device, for the device menu hooks. Devices 17 and 18
// on connection 2 give "2|17,2|18"; without a selected device the text is empty.
wxString GUIController::selectionText() {
    wxString text;
    for (const DeviceTreeItemData& d : selectedDevices())
        text += wxString::Format("%s%u|%u", text.empty() ? "" : ",", static_cast<unsigned>(d.connectionId),
                                 static_cast<unsigned>(d.address));
    return text;
}

// Returns copies, because callers open dialogs while they walk the list and a node's record can be
// replaced meanwhile. The root and server nodes fail the cast and are left out; hubs carry the
// device record type and are included.
std::vector<DeviceTreeItemData> GUIController::selectedDevices() {
    wxArrayTreeItemIds selected;
    tree->GetSelections(selected);
    std::vector<DeviceTreeItemData> devices;
    for (const wxTreeItemId item : selected)
        if (auto* d = dynamic_cast<DeviceTreeItemData*>(tree->GetItemData(item))) devices.emplace_back(*d);
    return devices;
}

// Choosing the popup ----------------------------------------------------------

void GUIController::popUp(wxMenu& menu) {
    // The tree shows a cut-off label's full text as a tool tip under the
    // pointer, right where the menu opens: it would cover the menu's items.
    tree->UnsetToolTip();
    popupMenu(menu);
}

// The keyboard's way to the same menus is in handleTreeKeyDown; both end in showTreeContextMenu.
void GUIController::handleTreeItemMenu(wxTreeEvent& event) {
    if (event.GetItem().IsOk()) showTreeContextMenu(event.GetItem());
}

void GUIController::showTreeContextMenu(const wxTreeItemId& item) {
    if (!item.IsOk()) return;
    // The menu actions work on the selection, so the node the menu opens for must be part of it. A
    // node already selected is left as it is, which keeps a selection of several nodes together.
    if (!tree->IsSelected(item)) tree->SelectItem(item, true);

    // Tested by item and before any record is read, so the root's menu does not depend on the data
    // the root carries.
    if (item == tree->GetRootItem()) {
        prepareRootMenu();
        popUp(*rootMenu());
        return;
    }
    auto* data = dynamic_cast<TreeItemData*>(tree->GetItemData(item));
    if (!data) return;
    if (auto* server = dynamic_cast<ConnectionTreeItemData*>(data)) {
        showServerMenu(*server);
        return;
    }
    auto* device = dynamic_cast<DeviceTreeItemData*>(data);
    if (!device) return;
    if (!device->isHub()) {
        showDeviceMenu(*device);
        return;
    }
    // A placeholder, with vendor and product both 0, gets no menu.
    if (device->isHubPlaceholder()) return;
    const wxTreeItemId server = findConnectionItem(device->connectionId);
    if (!server.IsOk()) return;
    // The container id finds the parent hub when the record has one; an id of all zeros means
    // there is none to compare, and the hub's address is used instead.
    const wxTreeItemId parent =
        isAllZero(device->parentHubContainerID)
            ? findHubItemByAddress(server, device->parentHubAddress)
            : findHubItemByContainer(server, device->parentHubContainerID, device->parentHubContainerIDPrefix);
    auto* parentData = parent.IsOk() ? dynamic_cast<DeviceTreeItemData*>(tree->GetItemData(parent)) : nullptr;
    // Copies, valid for the call: a record that arrives while the menu is
    // open replaces the node's own.
    DeviceTreeItemData hubCopy(*device);
    // Stays empty when the parent hub is not in the tree; the hooks then get a null parent and
    // must cope with it.
    std::optional<DeviceTreeItemData> parentCopy;
    if (parentData) parentCopy.emplace(*parentData);
    // The hooks run before the popup because popUp returns only once the menu has closed.
    for (auto& [registrant, hook] : hubMenuHooks) hook(&hubCopy, parentCopy ? &*parentCopy : nullptr, hubMenu());
    popUp(*hubMenu());
}

// The check marks are set from the settings at each opening, so a setting changed elsewhere shows
// here. Auto-find is the one that also takes the command line's value into its reading.
void GUIController::prepareRootMenu() {
    wxMenu* menu = rootMenu();
    setChecked(menu, "autoFindMenuItem",
               settings::read(&application, settings::AutoFind, application.commandLine().autoFindEnabled));
    setChecked(menu, "autoShareAllMenuItem", settings::read(&application, settings::AutoUseAll));
    setChecked(menu, "autoMinimizeMenuItem", settings::read(&application, settings::AutoMinimize));
    setChecked(menu, "showMacOSDockIconMenuItem", settings::read(&application, settings::ShowMacOSDockIcon));
    setChecked(menu, "alwaysOnTopMenuItem", settings::read(&application, settings::AlwaysOnTop));
}

// The argument is the node's own record, not a copy. It may be replaced while the popup is open,
// so everything needed from it is read before popUp and nothing after.
void GUIController::showServerMenu(const ConnectionTreeItemData& s) {
    wxMenu* menu = serverMenu();
    wxArrayTreeItemIds selected;
    const size_t count = tree->GetSelections(selected);
    // Reverse clients, properties and show hubs concern one server, so they are held back when
    // several nodes are selected.
    const bool single = count <= 1;

    setEnabled(menu, "reverseClientsMenuItem", single && !isConnecting(s.state));
    const bool allOn = autoShareOn(settings::autoUseAllKey());
    const bool serverOn =
        autoShareOn(settings::autoUseServerKey(application.getServerKey(s.serverName, s.serverSerial, s.interfaceName)));
    // Auto-use of everything covers each server. With it on and the server's own setting off, the
    // item is checked but greyed; with it off, the item shows the server's setting and can be
    // toggled.
    setChecked(menu, "autoShareServerMenuItem", serverOn || allOn);
    setEnabled(menu, "autoShareServerMenuItem", !allOn);
    setEnabled(menu, "serverPropertiesMenuItem", single);

    // The show-hubs item is out of this one popup when hubs cannot be shown.
    wxMenuItem* removed = nullptr;
    // Counts the items before show-hubs, so that it can go back to its place: as the third item it
    // leaves 2 here.
    size_t removedAt = 0;
    if (wxMenuItem* showHubs = menuItem(menu, "showHubsMenuItem")) {
        if (application.isServiceGUI || !single || !serverShowsHubs(s.serverMajor, s.serverMinor, s.serverRevision)) {
            const wxMenuItemList& items = menu->GetMenuItems();
            for (auto it = items.begin(); it != items.end(); ++it, ++removedAt)
                if (*it == showHubs) break;
            // Remove takes the item out without deleting it. Until Insert hands it back to the
            // menu after the popup, this function is the one holding it, so no return may come in
            // between.
            removed = menu->Remove(showHubs);
        } else {
            showHubs->Check(settings::read(&application, showHubsKey(s.serverSerial)));
        }
    }
    popUp(*menu);
    // Must wait until the popup has closed, or the item would show in it after all. Without it the
    // item would be gone from later popups too.
    if (removed) menu->Insert(removedAt, removed);
}

// The argument is the node's own record and may be replaced while the popup runs, so it must not
// be read after popUp.
void GUIController::showDeviceMenu(const DeviceTreeItemData& d) {
    wxMenu* menu = deviceMenu();
    wxArrayTreeItemIds selected;
    const bool several = tree->GetSelections(selected) > 1;

    // The product id comes before the vendor id here, as in ToggleAutoUsePayload; isKVMDevice and
    // IgnoreDevicePayload take the vendor first.
    const settings::AutoUseKeys keys(serverKeyOf(d), d.idProduct, d.idVendor, d.address);
    const bool allOn = autoShareOn(keys.all);
    const bool serverOn = autoShareOn(keys.server);
    // The three device-level items can be toggled only for a single device that no wider setting
    // covers.
    const bool autoEnabled = !several && !allOn && !serverOn;
    const std::pair<const char*, const settings::AutoUseKey*> autoItems[] = {{"autoShareDevicePortMenuItem", &keys.devicePort},
                                                                 {"autoShareDeviceMenuItem", &keys.device},
                                                                 {"autoSharePortMenuItem", &keys.port}};
    for (const auto& [name, key] : autoItems) {
        // A wider setting shows as checked on the narrower items: with just the server's auto-use
        // on, all three are checked and greyed.
        setChecked(menu, name, autoShareOn(*key) || allOn || serverOn);
        setEnabled(menu, name, autoEnabled);
    }
    setEnabled(menu, "hotKeysMenuItem", !several);

    // A request on its way is let go from here, as a device held is: asking
    // for it once more would only join it.
    const char* labelKey = "USE_MENU_ITEM";
    // The label comes from the same rule that useOrStopUsingDevice applies, with the same menu
    // flag, so the item says what choosing it will do. Only for a device used by another does
    // admin mode change the text.
    switch (deviceAction(d, true)) {
        case DeviceAction::Use: break;
        case DeviceAction::LetGo: labelKey = "STOP_USING_MENU_ITEM"; break;
        case DeviceAction::Another: labelKey = adminMode ? "DISCONNECT_USER_MENU_ITEM" : "DEVICE_IN_USE_MENU_ITEM"; break;
    }
    if (wxMenuItem* share = menuItem(menu, "shareMenuItem")) {
        share->Enable(!allOn && !serverOn);
        share->SetItemLabel(translate(labelKey));
    }
    for (const char* name : {"ignoreDeviceMenuItem", "deviceCustomEventHandlerMenuItem", "devicePropertiesMenuItem"})
        setEnabled(menu, name, !several);

    // The hooks get the whole selection as text, while the record they receive is that of the one
    // device the menu opened for.
    const wxString selection = selectionText();
    // A copy, as for the hub menu hooks.
    DeviceTreeItemData forHooks(d);
    for (auto& [registrant, hook] : deviceMenuHooks) hook(adminMode, &forHooks, menu, frame, selection);

    bus::post<EventId::SendGetAvailableGadgets>(QualifiedAddressPayload(d.address, d.connectionId));
    // handleAvailableGadgets adds its submenu only while this is set. It must be up before popUp,
    // during which the answer can arrive, and down right after it, so that a late answer is
    // dropped.
    deviceMenuOpen = true;
    popUp(*menu);
    deviceMenuOpen = false;
    // "Send to" belongs to the popup that received the targets.
    const int sendToId = wxXmlResource::GetXRCID("sendToMenu");
    while (wxMenuItem* sendTo = menu->FindChildItem(sendToId)) menu->Destroy(sendTo);
}

// Use, stop using, take over ----------------------------------------------------

void GUIController::handleTreeItemActivated(wxTreeEvent& event) {
    const wxTreeItemId focused = tree->GetFocusedItem();
    auto* data = focused.IsOk() ? dynamic_cast<TreeItemData*>(tree->GetItemData(focused)) : nullptr;
    // A device's activation is handled here in full and not skipped, so the tree does not act on
    // it as well.
    if (data && data->itemType == TreeItemData::kDevice)
        useOrStopUsingDevice(false);
    else
        event.Skip();  // the tree's own expanding and collapsing
}

void GUIController::handleUseMenuItem(wxCommandEvent&) { useOrStopUsingDevice(true); }

// What use or stop using means for this device now. The order of the tests matters: this client's
// own dealings with the device come first, and the server's record is asked on its own only at the
// end.
GUIController::DeviceAction GUIController::deviceAction(const DeviceTreeItemData& d, bool fromMenu) {
    // Being released: asked for again, it is used once the release is done.
    if (d.use == DeviceUses::Phase::LettingGo) return DeviceAction::Use;
    if (d.heldHere()) return DeviceAction::LetGo;
    // On its way: the menu offers its let-go; a double-click asks again,
    // which joins the request and sends nothing.
    if (d.askedHere()) return fromMenu ? DeviceAction::LetGo : DeviceAction::Use;
    // Neither held nor asked for here by now, so a device in use is in use by someone else.
    return d.isInUse() ? DeviceAction::Another : DeviceAction::Use;
}

// The focused device decides the action, and it is carried out for those selected devices for
// which it is the same. With focus on a free device and two free and one held selected, the two
// free ones are requested and the held one stays held.
void GUIController::useOrStopUsingDevice(bool fromMenu) {
    const wxTreeItemId focused = tree->GetFocusedItem();
    auto* focusData = focused.IsOk() ? dynamic_cast<DeviceTreeItemData*>(tree->GetItemData(focused)) : nullptr;
    if (!focusData) return;
    // Worked out once before the loop. The questions below let the bus run, and the focused node's
    // record may be replaced, so focusData is not used again.
    const DeviceAction action = deviceAction(*focusData, fromMenu);

    for (const DeviceTreeItemData& d : selectedDevices()) {
        // Keeps one command from both taking and releasing devices in a mixed selection.
        if (deviceAction(d, fromMenu) != action) continue;
        const QualifiedAddressPayload target(d.address, d.connectionId);
        if (action == DeviceAction::Use) {
            // The service's window passes over devices whose server has left the tree, and refuses
            // KVM devices with a message; the rest of the selection still goes on.
            if (application.isServiceGUI) {
                if (!findConnectionItem(d.connectionId).IsOk()) continue;
                if (isKVMDevice(d.idVendor, d.idProduct)) {
                    bus::post<EventId::DisplayCoalescableMessageBox>(
                        MessageBoxEvent(translate("KVMIP_UNAVAILABLE_WHEN_SERVICE"), MessageBoxEvent::kError));
                    continue;
                }
            }
            bus::post<EventId::UseDeviceRequest>(target);
            continue;
        }
        if (action == DeviceAction::LetGo) {
            bus::post<EventId::StopUsingDeviceRequest>(target);
            continue;
        }
        // Without admin mode another user's device is not taken away; the properties dialog opens
        // instead.
        if (!adminMode) {
            open(windowServices().showDeviceProperties, "device properties dialog");
            continue;
        }
        bool neverPrompt = false;
        // Read again for each device: once the second button has stored false, the remaining
        // devices of the same selection are taken over without a question.
        if (settings::read(&application, settings::KickUserPrompt)) {
            const questions::Question& question = questions::kTakeOverDevice;
            ClientMessageDialog ask(frame, wxString::Format(translate(question.textKey), d.clientId, d.product),
                                    question.style);
            // Kept as the users know it: "No" is the Cancel button, and the
            // second button also goes on, without asking again.
            ask.SetYesNoCancelLabels(translate("YES_BUTTON_LABEL"), translate("YES_NEVER_PROMPT_BUTTON_LABEL"),
                                     translate("NO_BUTTON_LABEL"));
            const questions::Choice choice = questions::choiceOf(question, ask.ShowModal());
            // Declining spares this one device; the loop goes on to the next.
            if (choice == questions::Choice::Declined) continue;
            neverPrompt = choice == questions::Choice::GoAheadOtherWay;
        }
        // Reached only for a device another client uses, in admin mode, after consent or with the
        // prompt turned off. A device held here goes through StopUsingDeviceRequest above.
        bus::post<EventId::PerformStopUsingDevice>(target);
        if (neverPrompt) settings::write(&application, settings::KickUserPrompt, false);
    }
}

// Auto-use, show hubs -------------------------------------------------------------

void GUIController::toggleAutoUseSelected(EventId id) {
    // The payload is the same for the device, port and device-port toggles; the event id alone
    // says which setting is meant. One event goes out for each selected device.
    for (const DeviceTreeItemData& d : selectedDevices())
        bus::post(id, ToggleAutoUsePayload(d.serverSerial, d.serverName, d.serverInterfaceName, d.idProduct,
                                           d.idVendor, d.address, d.connectionId, d.state));
}

void GUIController::handleAutoUseDeviceMenuItem(wxCommandEvent&) { toggleAutoUseSelected(EventId::ToggleAutoUseDevice); }
void GUIController::handleAutoUsePortMenuItem(wxCommandEvent&) { toggleAutoUseSelected(EventId::ToggleAutoUsePort); }
void GUIController::handleAutoUseDevicePortMenuItem(wxCommandEvent&) {
    toggleAutoUseSelected(EventId::ToggleAutoUseDevicePort);
}

void GUIController::handleAutoUseServerMenuItem(wxCommandEvent&) {
    wxArrayTreeItemIds selected;
    tree->GetSelections(selected);
    for (const wxTreeItemId item : selected) {
        auto* s = dynamic_cast<ConnectionTreeItemData*>(tree->GetItemData(item));
        if (!s) continue;
        // The payload is shared with the device toggles; a server has no product, vendor, address
        // or connection id to give there, so these are 0 and the state is a filler.
        bus::post<EventId::ToggleAutoUseHub>(
            ToggleAutoUsePayload(s->serverSerial, s->serverName, s->interfaceName, 0, 0, 0, 0, DeviceState::Gone));
    }
}

// Works on the focused server alone, in line with showServerMenu, which leaves the item out when
// several nodes are selected.
void GUIController::handleShowHubsMenuItem(wxCommandEvent&) {
    const wxTreeItemId focused = tree->GetFocusedItem();
    auto* s = focused.IsOk() ? dynamic_cast<ConnectionTreeItemData*>(tree->GetItemData(focused)) : nullptr;
    if (!s) return;
    const auto key = showHubsKey(s->serverSerial);
    // Stored before the rebuild is posted, so that the rebuild finds the new value. The key is
    // made from the server's serial, the event from its connection id.
    settings::write(&application, key, !settings::read(&application, key));
    bus::postExtraLong(EventId::RebuildTree, s->connectionId);
}

// Ignore, custom event -------------------------------------------------------------

void GUIController::handleIgnoreDeviceMenuItem(wxCommandEvent&) {
    for (const DeviceTreeItemData& d : selectedDevices()) {
        // In use by anyone counts, not just by this client. The device is skipped with a message
        // and the rest of the selection still gets its turn.
        if (d.isInUse()) {
            bus::post<EventId::DisplaySingleMessageBox>(
                MessageBoxEvent(translate("STOP_USING_BEFORE_IGNORE_MSG"), MessageBoxEvent::kError));
            continue;
        }
        const wxTreeItemId server = findConnectionItem(d.connectionId);
        // The server's record is needed for its version; if the server has left the tree, the
        // device is passed over.
        auto* s = server.IsOk() ? dynamic_cast<ConnectionTreeItemData*>(tree->GetItemData(server)) : nullptr;
        if (!s) continue;
        const wxString version = wxString::Format("%u.%u.%u", s->serverMajor, s->serverMinor, s->serverRevision);
        // Ignoring a single device needs a server of 3.6.7 or later and a serial to tell the
        // device by. Otherwise the question covers the vendor and product pair, and the last
        // payload field is false: a 3.6.6 server gets false even for a device with a serial.
        if (isVersionLess(version, "3.6.7") || d.deviceSerial.empty()) {
            const questions::Question& question = questions::kIgnoreDevice;
            if (userAgrees(question, wxString::Format(translate(question.textKey), d.idVendor, d.idProduct), frame))
                bus::post<EventId::IgnoreDeviceRequest>(
                    IgnoreDevicePayload(d.idVendor, d.idProduct, d.connectionId, d.deviceSerial, false));
            continue;
        }
        const questions::Question& question = questions::kIgnoreDeviceBySerial;
        ClientMessageDialog ask(
            frame, wxString::Format(translate(question.textKey), d.idVendor, d.idProduct, d.deviceSerial),
            question.style);
        ask.SetYesNoCancelLabels(translate("IGNORE_ALL_BUTTON_LABEL"), translate("IGNORE_JUST_THIS_BUTTON_LABEL"),
                                 translate("CANCEL_BUTTON_LABEL"));
        const questions::Choice choice = questions::choiceOf(question, ask.ShowModal());
        // Both ways of agreeing send the serial; only the last field differs, true for
        // GoAheadOtherWay and false for the plain go-ahead.
        if (choice != questions::Choice::Declined)
            bus::post<EventId::IgnoreDeviceRequest>(IgnoreDevicePayload(
                d.idVendor, d.idProduct, d.connectionId, d.deviceSerial, choice == questions::Choice::GoAheadOtherWay));
    }
}

// Asks once per selected device. The text entered is kept in a member and handed to the next
// dialog, for the next device as well as the next time the menu item is chosen. Cancelling skips
// one device and keeps the earlier text.
void GUIController::handleCustomEventHandlerMenuItem(wxCommandEvent&) {
    for (const DeviceTreeItemData& d : selectedDevices()) {
        OrvTextEntryDialog ask(frame, translate("PLEASE_ENTER_CUSTOM_EVENT"), customEventText);
        const std::optional<wxString> typed = ask.answer();
        if (!typed) continue;
        customEventText = *typed;
        bus::post<EventId::CustomDeviceEvent>(AddressConnIdStringPayload(d.address, d.connectionId, customEventText));
    }
}

// Keys ------------------------------------------------------------------------------

void GUIController::handleTreeKeyDown(wxKeyEvent& event) {
    // The key code serves the function keys and the Unicode key the letters. In a key-down event
    // letters come as capitals whether or not Shift is held, so comparing with 'C' and 'D' is
    // enough.
    const int key = event.GetKeyCode();
    const wxChar ch = event.GetUnicodeKey();
    const bool shift = event.ShiftDown();
    const bool alt = event.AltDown();

    if (shift && key == WXK_F10) {
        const wxTreeItemId focused = tree->GetFocusedItem();
        // Without a focused node the keyboard opens the root's menu.
        showTreeContextMenu(focused.IsOk() ? focused : tree->GetRootItem());
        return;
    }
    if (alt && ch == 'C') {
        OrvTextEntryDialog ask(frame, translate("PLEASE_ENTER_CUSTOM_COMMAND"), wxString());
        if (const std::optional<wxString> typed = ask.answer()) bus::post<EventId::CustomCommand>(StringPayload(*typed));
        return;
    }
    if (alt && ch == 'D') {
        bus::post(EventId::DebugModeToggle);
        // Passed on as well, unlike the other shortcuts, which end here.
        event.Skip();
        return;
    }
    if (shift && key == WXK_F9) {
        const wxTreeItemId focused = tree->GetFocusedItem();
        auto* d = focused.IsOk() ? dynamic_cast<DeviceTreeItemData*>(tree->GetItemData(focused)) : nullptr;
        // The list is read only when a device has the focus; otherwise the text stays empty and
        // the key does nothing.
        const wxString saved = d ? settings::read(&application, settings::PresavedPasswords) : wxString();
        // A plain substring test, as the users know it: a longer address
        // starting with the same digits matches too. The list holds each
        // device by its escaped name, as the application core saved it.
        if (d && !saved.empty() && saved.Find(savedpasswords::deviceName(serverKeyOf(*d), d->address)) != wxNOT_FOUND) {
            // An empty text in place of a password clears the one saved for this device. The
            // message follows only when the list held the device.
            bus::post<EventId::SaveDevicePassword>(AddressConnIdStringPayload(d->address, d->connectionId, wxString()));
            bus::post<EventId::DisplaySingleMessageBox>(
                MessageBoxEvent(translate("THIS_DEVICE_PASSWORD_CLEARED"), MessageBoxEvent::kInformation));
        }
        return;
    }
    if (shift && key == WXK_F8) {
        // Address 0 and connection 0 with an empty text stand for all devices, so this needs no
        // focused node.
        bus::post<EventId::SaveDevicePassword>(AddressConnIdStringPayload(0, 0, wxString()));
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(translate("ALL_DEVICE_PASSWORD_CLEARED"), MessageBoxEvent::kInformation));
        return;
    }
    // Whatever is not a shortcut goes on to the tree, or moving and selecting by keyboard would
    // stop working.
    event.Skip();
}
