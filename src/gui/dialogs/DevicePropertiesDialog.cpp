/*
 * Runs the modal properties page of one device or hub from a private copy of its record, and keeps
 * that page current from bus events. fillPage is the centre: the constructor and each matching
 * device event go through it, and it posts questions about usage whose answers come back later as
 * events and fill the two status lines. A usable answer starts a one-second timer: one timer
 * counts the in-use span up locally, the other asks for the last access again. Handlers drop
 * events about another address or connection, and the timers end when the device is free or the
 * controller is destroyed.
 */
#include "DevicePropertiesDialog.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DevicePropertiesRules.h"
#include "DialogLayout.h"
#include "GUIController.h"
#include "OrvTreeCtrl.h"
#include "Payloads.h"
#include "SelectedRecord.h"
#include "Translation.h"
#include "WindowTypes.h"

using dialoglayout::control;

DevicePropertiesController::DevicePropertiesController(GUIController& gui, const DeviceTreeItemData& record,
                                                       const ServerVersion& version)
    : gui(gui), parentWindow(gui.mainFrame()), device(record), serverVersion(version) {
    // Both early returns leave loaded false and nothing bound, so ok() tells the caller not to run
    // the dialog.
    if (!dialoglayout::load(dialog, gui.mainFrame(), "devicePropertiesDialog")) return;
    nameTextCtrl = control<wxTextCtrl>(dialog, "nameTextCtrl");
    vendorTextCtrl = control<wxTextCtrl>(dialog, "vendorTextCtrl");
    productTextCtrl = control<wxTextCtrl>(dialog, "productTextCtrl");
    vendorIdTextCtrl = control<wxTextCtrl>(dialog, "vendorIdTextCtrl");
    productIdTextCtrl = control<wxTextCtrl>(dialog, "productIdTextCtrl");
    serialTextCtrl = control<wxTextCtrl>(dialog, "serialTextCtrl");
    addressTextCtrl = control<wxTextCtrl>(dialog, "addressTextCtrl");
    productLabel = control<wxStaticText>(dialog, "productLabel");
    productIdLabel = control<wxStaticText>(dialog, "productIdLabel");
    addressLabel = control<wxStaticText>(dialog, "addressLabel");
    inUseLabel = control<wxStaticText>(dialog, "inUseLabel");
    lastAccessedTimeLabel = control<wxStaticText>(dialog, "lastAccessedTimeLabel");
    renameDeviceLink = control<wxHyperlinkCtrl>(dialog, "renameDeviceLink");
    closeButton = control<wxButton>(dialog, "closeButton");
    // Checked together after all lookups: control() logs each missing name, so one attempt reports
    // every gap in the layout. The rest of the class uses these pointers without a null check.
    const void* all[] = {nameTextCtrl,   vendorTextCtrl, productTextCtrl, vendorIdTextCtrl, productIdTextCtrl,
                         serialTextCtrl, addressTextCtrl, productLabel,   productIdLabel,   addressLabel,
                         inUseLabel,     lastAccessedTimeLabel, renameDeviceLink, closeButton};
    for (const void* c : all)
        if (!c) return;
    loaded = true;
    dialoglayout::showAsText(dialog,
                             {nameTextCtrl, vendorTextCtrl, productTextCtrl, vendorIdTextCtrl, productIdTextCtrl,
                              serialTextCtrl, addressTextCtrl},
                             renameDeviceLink->GetBestSize().GetHeight());

    // Needs the control pointers, so it has to come after the check above.
    fillPage(DeviceTreeItemData(record));

    using C = DevicePropertiesController;
    // Both timers name the dialog as their owner, so their ticks arrive here and
    // handleRefreshTimer tells them apart by id.
    dialog.Bind(wxEVT_TIMER, &C::handleRefreshTimer, this);
    closeButton->Bind(wxEVT_BUTTON, &C::handleCloseButton, this);
    // Escape and the close box are the Close button.
    dialog.SetEscapeId(closeButton->GetId());
    renameDeviceLink->Bind(wxEVT_HYPERLINK, &C::handleRenameDeviceLink, this);
    bindings.bind(EventId::DeviceChanged, &C::handleDeviceEvent, this);
    bindings.bind(EventId::ConnectionChanged, &C::handleConnectionEvent, this);
    bindings.bind(EventId::DeviceBoundTimeReceived, &C::handleInUseDetails, this);
    bindings.bind(EventId::DeviceLastAccessReceived, &C::handleLastAccessed, this);
}

DevicePropertiesController::~DevicePropertiesController() {
    stopTimers();
    bindings.unbindAll();
}

// Call only when ok() is true, since closeButton may otherwise be null. Fit comes before centring
// because the position depends on the final size.
int DevicePropertiesController::showModal() {
    closeButton->SetFocus();
    dialog.Fit();
    dialog.CentreOnParent(wxBOTH);
    return dialog.ShowModal();
}

void DevicePropertiesController::end(int result) { ender.end(result); }

// The timer objects are dropped, not just stopped: the answer handlers start a timer only when its
// pointer is null, so a device taken again later gets a new one. Calling this with no timer
// running does nothing.
void DevicePropertiesController::stopTimers() {
    for (auto* timer : {&inUseTimer, &lastAccessTimer})
        if (*timer) {
            (*timer)->Stop();
            timer->reset();
        }
}

void DevicePropertiesController::fillPage(const DeviceTreeItemData& record) {
    // Updated first, because everything below reads device rather than record, and the answer
    // handlers compare address and connection with it.
    device.copyDeviceFields(record);
    inUseHeading = deviceprops::inUseText(device);
    // An earlier start time may belong to another holder, so it is not shown again until the
    // server has answered anew. A running in-use timer may tick meanwhile; it then redraws the
    // heading alone.
    inUseKnown = false;
    if (device.isInUse()) {
        // The server's version decides what may be asked. The answers arrive in handleInUseDetails
        // and handleLastAccessed.
        const deviceprops::UsageQuestions ask = deviceprops::usageQuestions(device, serverVersion);
        if (ask.boundTime)
            bus::post<EventId::SendGetDeviceBoundTime>(
                AddressConnIdStringPayload(device.address, device.connectionId, wxString()));
        if (ask.lastAccess)
            bus::post<EventId::SendGetDeviceLastAccess>(QualifiedAddressPayload(device.address, device.connectionId));
    } else {
        // Without this the last-access timer would go on asking every second about a device nobody
        // holds.
        stopTimers();
    }

    nameTextCtrl->SetValue(deviceprops::nameText(device));
    vendorTextCtrl->SetValue(device.vendor);
    productTextCtrl->SetValue(device.product);
    vendorIdTextCtrl->SetValue(deviceprops::idText(device.idVendor));
    productIdTextCtrl->SetValue(deviceprops::idText(device.idProduct));
    serialTextCtrl->SetValue(deviceprops::serialText(device.deviceSerial));
    addressTextCtrl->SetValue(wxString::Format("%u", static_cast<unsigned>(device.address)));
    showInUse();
    // Blank, and therefore hidden, until the next answer reaches handleLastAccessed. For a free
    // device it stays that way.
    setStatus(lastAccessedTimeLabel, wxString());

    const bool productRows = deviceprops::showsProductRows(device);
    for (wxWindow* w : std::initializer_list<wxWindow*>{productLabel, productTextCtrl, productIdLabel, productIdTextCtrl,
                                                       addressLabel, addressTextCtrl})
        w->Show(productRows);
    dialog.Layout();
}

// The heading, then the since line once the server has told it. The line is
// rebuilt from the heading each time, so a tick before the server's answer
// (after a refresh) neither loses the heading nor doubles the line.
void DevicePropertiesController::showInUse() {
    // A heading that names the client ends in a newline, so the one added below leaves an empty
    // line before the since line. A heading without one is followed directly by it.
    wxString text = inUseHeading;
    if (inUseKnown)
        text += "\n" + (inUseTimeKnown ? deviceprops::inUseSinceText(inUseSince, inUseSeconds)
                                       : translate("DEVICE_IN_USE_SINCE_UNKNOWN"));
    else if (text.EndsWith("\n"))
        text.RemoveLast();  // no empty line under the text
    setStatus(inUseLabel, text);
    dialog.Layout();
    // The text may have gained or lost lines, so the dialog takes its size from the new content.
    dialog.Fit();
}

// An empty status line is left out, so that it keeps no room of its own.
void DevicePropertiesController::setStatus(wxStaticText* line, const wxString& text) {
    // Showing or hiding a line does not move its neighbours, so each caller runs dialog.Layout()
    // afterwards.
    line->SetLabel(text);
    line->Show(!text.empty());
}

void DevicePropertiesController::handleCloseButton(wxCommandEvent&) { end(wxID_OK); }

void DevicePropertiesController::handleRenameDeviceLink(wxHyperlinkEvent&) {
    // Answered by the nickname prompt over the main frame; the new name comes
    // back with the device's next record.
    bus::post<EventId::DisplayNicknameChangeDialog>(DisplayNicknameChangeDialogPayload(
        device.nickname, translate("PLEASE_ENTER_NICKNAME_FOR_DEVICE"), device.connectionId, device.address,
        device.idVendor, device.idProduct, device.deviceSerial, device.badSerial, parentWindow));
}

void DevicePropertiesController::handleRefreshTimer(wxTimerEvent& event) {
    // Counted here without asking the server: after an answer of 3599 seconds the page shows
    // 00:59:59, and the next tick makes it 01:00:00.
    if (event.GetId() == kInUseTimer) {
        ++inUseSeconds;
        showInUse();
    } else if (event.GetId() == kLastAccessTimer) {
        bus::post<EventId::SendGetDeviceLastAccess>(QualifiedAddressPayload(device.address, device.connectionId));
    }
}

void DevicePropertiesController::handleDeviceEvent(wxThreadEvent& event) {
    // Skipping lets other handlers of the same event see it too; the other bus handlers here do
    // the same.
    event.Skip();
    const auto d = bus::payloadIf<DeviceEvent>(event);
    // Address and connection together identify the device: an equal address on another connection
    // is a different one.
    if (!d || d->address != device.address || d->connectionId != device.connectionId) return;
    if (isGone(d->state)) {
        end(wxID_OK);
        return;
    }
    device.updateFromDeviceEvent(*d);
    // fillPage copies its argument into device, so it gets a temporary copy; passing device itself
    // would make it source and target at once. This also repeats the usage questions if the device
    // is in use.
    fillPage(DeviceTreeItemData(device));
    dialog.Fit();
}

void DevicePropertiesController::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const auto c = bus::payloadIf<ConnectionEvent>(event);
    if (c && c->connectionId == device.connectionId && c->state == ConnectionEvent::kClosed) end(wxID_OK);
}

void DevicePropertiesController::handleInUseDetails(wxThreadEvent& event) {
    event.Skip();
    const auto answer = bus::payloadIf<QuafliedAddressTimePayload>(event);
    // Only this dialog asks, but an answer about another device is no answer.
    if (!answer || answer->address != device.address || answer->connectionId != device.connectionId) return;
    if (!device.isInUse()) return;  // asked before the release, answered after it
    // Read once, so that the start time and the span agree. An answer of 90 gives a span of 90
    // seconds and a start at now - 90; a moment 30 seconds ahead gives a span of 0 and a start at
    // now.
    const std::time_t now = std::time(nullptr);
    const std::optional<int64_t> ago = deviceprops::secondsAgo(answer->time, now);
    // Set even when the time is unusable: showInUse then says that the start is unknown instead of
    // leaving the line out.
    inUseKnown = true;
    inUseTimeKnown = ago.has_value();
    if (ago) {
        inUseSeconds = *ago;
        inUseSince = now - static_cast<std::time_t>(*ago);
    }
    showInUse();
    // Nothing to count up from a time that is unknown.
    if (ago && !inUseTimer) {
        // A timer kept from an earlier answer is reused and counts on from the new inUseSeconds. A
        // second one would count each second twice.
        inUseTimer = std::make_unique<wxTimer>(&dialog, kInUseTimer);
        inUseTimer->Start(1000);
    }
}

void DevicePropertiesController::handleLastAccessed(wxThreadEvent& event) {
    event.Skip();
    const auto answer = bus::payloadIf<QuafliedAddressTimePayload>(event);
    if (!answer || answer->address != device.address || answer->connectionId != device.connectionId) return;
    // An answer to a question asked before the device was released would
    // otherwise show a last access and restart the timer for a free device.
    if (!device.isInUse()) return;
    setStatus(lastAccessedTimeLabel, deviceprops::lastAccessText(answer->time, std::time(nullptr)));
    dialog.Layout();
    dialog.Fit();
    // Repeated asking begins only after a first answer, so a server that never replies is asked
    // once per fillPage and not every second.
    if (!lastAccessTimer) {
        lastAccessTimer = std::make_unique<wxTimer>(&dialog, kLastAccessTimer);
        lastAccessTimer->Start(1000);
    }
}

void showDeviceProperties(GUIController& gui) {
    const DeviceTreeItemData* device = firstSelectedRecord<DeviceTreeItemData>(gui);
    if (!device) return;
    // The server's node is needed for its version, which decides the usage questions. Without that
    // node no dialog opens.
    const wxTreeItemId serverItem = gui.findConnectionItem(device->connectionId);
    const auto* server =
        serverItem.IsOk() ? dynamic_cast<ConnectionTreeItemData*>(gui.treeCtrl()->GetItemData(serverItem)) : nullptr;
    if (!server) return;
    // Copies: the nodes' records are replaced as reports arrive.
    const ServerVersion version{server->serverMajor, server->serverMinor, server->serverRevision};
    const DeviceTreeItemData record(*device);
    // Lives on the stack for the whole modal run; once showModal returns, its destructor stops the
    // timers and unbinds the handlers.
    DevicePropertiesController controller(gui, record, version);
    if (controller.ok()) controller.showModal();
}
