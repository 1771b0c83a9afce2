/*
 * Shows one server's record in a modal dialog and turns clicks into bus events for that
 * connection. The constructor loads the layout, binds the handlers, starts the timers and fills
 * the fields from the record, ending in refresh(), which later configuration reports run again for
 * the name and the rendezvous line. A toggle or rename is not applied locally: the handler posts
 * the request and the fields change when a report for the same connectionId arrives. A second
 * timer watches an address that is slow to become active. Closing, by the user, an action or a
 * lost link, goes through end().
 */
#include "ServerPropertiesDialog.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <ctime>

#include "DesktopServices.h"
#include "DialogLayout.h"
#include "GUIController.h"
#include "OrvTextEntryDialog.h"
#include "Payloads.h"
#include "SelectedRecord.h"
#include "ServerPropertiesRules.h"
#include "Settings.h"
#include "Translation.h"

using dialoglayout::control;

ServerPropertiesController::ServerPropertiesController(GUIController& gui, const ConnectionTreeItemData& s)
    : gui(gui) {
    // An early return here or at the null check below leaves loaded false and both timers null.
    // Callers test ok() before showModal(), and the destructor allows for missing timers.
    if (!dialoglayout::load(dialog, gui.mainFrame(), "serverPropertiesDialog")) return;
    nameTextCtrl = control<wxTextCtrl>(dialog, "nameTextCtrl");
    versionTextCtrl = control<wxTextCtrl>(dialog, "versionTextCtrl");
    stateTextCtrl = control<wxTextCtrl>(dialog, "stateTextCtrl");
    addressTextCtrl = control<wxTextCtrl>(dialog, "addressTextCtrl");
    connectedForTextCtrl = control<wxTextCtrl>(dialog, "connectedForTextCtrl");
    connectionIdTextCtrl = control<wxTextCtrl>(dialog, "connectionIdTextCtrl");
    serverNetworkInterfaceTextCtrl = control<wxTextCtrl>(dialog, "serverNetworkInterfaceTextCtrl");
    serialNumberTextCtrl = control<wxTextCtrl>(dialog, "serialNumberTextCtrl");
    zelvioTextCtrl = control<wxTextCtrl>(dialog, "zelvioTextCtrl");
    ignoredDevicesLabel = control<wxStaticText>(dialog, "ignoredDevicesLabel");
    renameServerLink = control<wxHyperlinkCtrl>(dialog, "renameServerLink");
    latencyLink = control<wxHyperlinkCtrl>(dialog, "latencyLink");
    manageIgnoresLink = control<wxHyperlinkCtrl>(dialog, "manageIgnoresLink");
    zelvioLabelLink = control<wxHyperlinkCtrl>(dialog, "zelvioLabelLink");
    zelvioLink = control<wxHyperlinkCtrl>(dialog, "zelvioLink");
    zelvioStatusLink = control<wxHyperlinkCtrl>(dialog, "zelvioStatusLink");
    configureButton = control<wxButton>(dialog, "configureButton");
    closeButton = control<wxButton>(dialog, "closeButton");
    // The controls are of different classes, so they are gathered as plain pointers, only to be
    // tested for null. One name missing from the layout gives up the whole dialog, which lets the
    // later code use the controls unchecked.
    const void* all[] = {nameTextCtrl,         versionTextCtrl,     stateTextCtrl,      addressTextCtrl,
                         connectedForTextCtrl, connectionIdTextCtrl, serverNetworkInterfaceTextCtrl,
                         serialNumberTextCtrl, zelvioTextCtrl,      ignoredDevicesLabel, renameServerLink,
                         latencyLink,          manageIgnoresLink,   zelvioLabelLink,    zelvioLink,
                         zelvioStatusLink,     configureButton,     closeButton};
    for (const void* c : all)
        if (!c) return;
    loaded = true;
    dialoglayout::showAsText(dialog,
                             {nameTextCtrl, versionTextCtrl, stateTextCtrl, addressTextCtrl, connectedForTextCtrl,
                              connectionIdTextCtrl, serverNetworkInterfaceTextCtrl, serialNumberTextCtrl, zelvioTextCtrl},
                             renameServerLink->GetBestSize().GetHeight());

    using C = ServerPropertiesController;
    // Both timers name the dialog as their owner, so their ticks arrive at this one handler, which
    // tells them apart by id.
    dialog.Bind(wxEVT_TIMER, &C::handleTimer, this);
    closeButton->Bind(wxEVT_BUTTON, &C::handleCloseButton, this);
    // Escape and the close box are the Close button.
    dialog.SetEscapeId(closeButton->GetId());
    // A hyperlink control launches its own URL when its event goes unhandled. None of these link
    // handlers calls Skip(), so a click does just what the handler says.
    zelvioLink->Bind(wxEVT_HYPERLINK, &C::handleZelvioLink, this);
    renameServerLink->Bind(wxEVT_HYPERLINK, &C::handleRenameServerLink, this);
    latencyLink->Bind(wxEVT_HYPERLINK, &C::handleLatencyLink, this);
    zelvioLabelLink->Bind(wxEVT_HYPERLINK, &C::handleZelvioLabelLink, this);
    manageIgnoresLink->Bind(wxEVT_HYPERLINK, &C::handleManageIgnoresLink, this);
    // Only a status text: a click opens nothing.
    zelvioStatusLink->Bind(wxEVT_HYPERLINK, &C::handleStatusLink, this);
    bindings.bind(EventId::ServerConfigChangedReceived, &C::handleServerConfigChanged, this);
    bindings.bind(EventId::ConnectionChanged, &C::handleConnectionEvent, this);
    bindings.bind(EventId::ZelvioToggled, &C::handleZelvioToggled, this);

    connectedForTimer = std::make_unique<wxTimer>(&dialog, kConnectedForTimer);
    connectedForTimer->Start(1000);
    // Only created here; refresh() starts it when the rendezvous line asks for a watchdog. It must
    // therefore exist before the refresh() call that ends this constructor.
    zelvioTimer = std::make_unique<wxTimer>(&dialog, kZelvioTimer);
    serviceMode = gui.isServiceMode();
    connectionId = s.connectionId;

    stateTextCtrl->SetValue(serverprops::stateText(s.state, s.error));
    // Any state other than these two leaves both links as the layout made them.
    if (s.state == ConnectionEvent::kConnected) {
        renameServerLink->Show();
        latencyLink->Show();
    } else if (s.state == ConnectionEvent::kConnecting) {
        renameServerLink->Hide();
        latencyLink->Hide();
    }
    versionTextCtrl->SetValue(serverprops::versionText(s));
    connectedForTextCtrl->SetValue(serverprops::connectedForText(s.connectedTime, std::time(nullptr)));
    connectionIdTextCtrl->SetValue(wxString::Format("%u", static_cast<unsigned>(connectionId)));
    // The peer's certificate details are looked up for a secure link only; a plain one passes an
    // empty text.
    addressTextCtrl->SetValue(serverprops::addressText(s, gui.app().getConnectionIPAsString(connectionId),
                                                       s.secure ? gui.app().getSSLPeerInfoString(connectionId)
                                                                : wxString()));
    serverNetworkInterfaceTextCtrl->SetValue(s.interfaceName);
    serverSerial = s.serverSerial;
    // The field stays blank for a server that was never connected, while serverSerial keeps the
    // record's value for the requests sent later.
    serialNumberTextCtrl->SetValue(serverprops::wasConnected(s.connectedTime) ? s.serverSerial : wxString());

    if (s.remoteAdmin)
        configureButton->Bind(wxEVT_BUTTON, &C::handleConfigureButton, this);
    else
        configureButton->Hide();
    // Must come after the state test above, which shows this link for a connected server.
    if (serviceMode) latencyLink->Hide();

    if (!serverprops::showsIgnoredDevices({s.serverMajor, s.serverMinor, s.serverRevision})) {
        // The row takes no room at all.
        ignoredDevicesLabel->SetMaxSize(wxSize(0, 0));
        manageIgnoresLink->SetMaxSize(wxSize(0, 0));
        ignoredDevicesLabel->Hide();
        manageIgnoresLink->Hide();
    }
    // Last, since it needs the watchdog timer and ends by laying out the dialog, which has to take
    // account of the rows and links hidden above.
    refresh(s.serverName, s.zelvioAvailable, s.zelvioEnabled, s.zelvioId, s.zelvioPin,
            static_cast<uint8_t>(s.zelvioAuthorized));
}

ServerPropertiesController::~ServerPropertiesController() {
    if (connectedForTimer) connectedForTimer->Stop();
    if (zelvioTimer) zelvioTimer->Stop();
    connectedForTimer.reset();
    zelvioTimer.reset();
    bindings.unbindAll();
}

int ServerPropertiesController::showModal() {
    // Fitted before centring, because the centred position depends on the final size.
    dialog.Fit();
    dialog.CentreOnScreen(wxBOTH);
    return dialog.ShowModal();
}

// Runs once from the constructor and again for each configuration report of this link. Without an
// available rendezvous address the four controls are hidden, and zelvioEnabled and zelvioState
// keep their earlier values.
void ServerPropertiesController::refresh(const wxString& name, bool zelvioAvailable, bool enabled,
                                         const std::array<uint8_t, 16>& zelvioId,
                                         const std::array<uint8_t, 4>& zelvioPin, uint8_t zelvioAuthorized) {
    nameTextCtrl->SetValue(name);
    // Kept as the text the rename prompt offers.
    serverName = name;
    // This also brings back the label link that toggleZelvio() hid while waiting. The status and
    // action links may be hidden again below when their labels are empty.
    for (wxWindow* w : std::initializer_list<wxWindow*>{zelvioTextCtrl, zelvioLabelLink, zelvioLink, zelvioStatusLink})
        w->Show(zelvioAvailable);
    if (zelvioAvailable) {
        zelvioTextCtrl->SetValue(serverprops::zelvioAddressText(zelvioId, zelvioPin));
        zelvioEnabled = enabled;
        zelvioState = zelvioAuthorized;
        // Keeps the field at least 250 wide and 20 high without lowering a larger minimum height:
        // an unset height of -1 becomes 20, while 28 stays 28.
        zelvioTextCtrl->SetMinSize(wxSize(250, std::max(20, zelvioTextCtrl->GetMinSize().GetHeight())));

        const serverprops::ZelvioLine line = serverprops::zelvioLine(enabled, zelvioAuthorized);
        zelvioTextCtrl->SetToolTip(line.tooltip);
        // An empty link would still take its room.
        zelvioStatusLink->SetLabel(line.statusLabel);
        zelvioStatusLink->Show(!line.statusLabel.empty());
        zelvioLink->SetLabel(line.linkLabel);
        zelvioLink->Show(!line.linkLabel.empty());
        zelvioTextCtrl->SetForegroundColour(
            wxSystemSettings::GetColour(line.grey ? wxSYS_COLOUR_GRAYTEXT : wxSYS_COLOUR_WINDOWTEXT));
        // One shot after 2.5 s. The timer is not stopped when a good report comes in;
        // handleTimer() looks at zelvioState when it fires and does nothing unless that is still
        // 0.
        if (line.startWatchdog) zelvioTimer->StartOnce(2500);
    }
    closeButton->SetFocus();
    relayout();
}

// Needed after controls are shown, hidden or relabelled: sizers give hidden controls no room, so
// the dialog's best size changes with them.
void ServerPropertiesController::relayout() {
    dialog.Layout();
    dialog.Refresh();
    dialog.Fit();
}

// The link may close while the rename prompt is open above this dialog. Going through ender rather
// than calling EndModal() directly delays the end until that prompt has closed.
void ServerPropertiesController::end(int result) { ender.end(result); }

void ServerPropertiesController::handleTimer(wxTimerEvent& event) {
    if (event.GetId() == kConnectedForTimer) {
        // The shown text is itself the counter: each tick derives the next value from it without
        // reading the clock, so nothing else may write another kind of text into this field.
        connectedForTextCtrl->SetValue(serverprops::nextConnectedForText(connectedForTextCtrl->GetValue()));
        return;
    }
    // A nonzero state reported since the watchdog started means there is nothing left to give up
    // on.
    if (event.GetId() != kZelvioTimer || zelvioState != 0) return;
    zelvioStatusLink->SetLabel(serverprops::zelvioUnavailableText());
    // refresh() hides this link when its label is empty, so setting the text alone might not make
    // it visible.
    zelvioStatusLink->Show();
    // Reaches handleZelvioToggled() over the bus, which sends the switch-off. When the address is
    // already off, only the status text changes.
    if (zelvioEnabled) bus::post(EventId::ZelvioToggled);
    relayout();
}

void ServerPropertiesController::handleCloseButton(wxCommandEvent&) { end(wxID_OK); }

void ServerPropertiesController::handleZelvioLink(wxHyperlinkEvent&) { toggleZelvio(); }

void ServerPropertiesController::toggleZelvio() {
    // The refusal is worded by the current setting, and the dialog stays open unchanged.
    if (serviceMode) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(serverprops::zelvioServiceRefusal(zelvioEnabled), MessageBoxEvent::kWarning));
        return;
    }
    // The wait text stays, with both links hidden against a second click, until a configuration
    // report makes refresh() rebuild the line.
    zelvioTextCtrl->SetValue(translate("PLEASE_WAIT_TEXT"));
    zelvioLabelLink->Hide();
    zelvioLink->Hide();
    relayout();
    // Asks for the opposite of the last reported setting: with zelvioEnabled true it sends false.
    // The field itself is left alone, since only a report may change it.
    bus::post<EventId::SendToggleZelvio>(ToggleZelvioPayload(!zelvioEnabled, serverSerial, connectionId));
}

void ServerPropertiesController::handleRenameServerLink(wxHyperlinkEvent&) {
    OrvTextEntryDialog ask(&dialog, translate("RENAME_SERVER_MSG"), serverName);
    // The prompt runs its own event loop, so reports and the closing of the link are still handled
    // while the user types.
    const std::optional<wxString> typed = ask.answer();
    if (!typed) return;
    // The new name comes back with the server's configuration report. For
    // this link's server alone: another may give the same serial.
    bus::post<EventId::SendRenameServer>(RenameServerPayload(serverSerial, *typed, connectionId));
}

void ServerPropertiesController::handleLatencyLink(wxHyperlinkEvent&) {
    bus::post(EventId::ShowStatistics);
    end(wxID_OK);
}

void ServerPropertiesController::handleZelvioLabelLink(wxHyperlinkEvent&) {
    openWebPage(settings::read(&gui.app(), settings::ZelvioHelpPage));
}

void ServerPropertiesController::handleManageIgnoresLink(wxHyperlinkEvent&) {
    bus::post<EventId::ShowManageIgnores>(AddressConnIdStringPayload(0, connectionId, wxString()));
    end(wxID_OK);
}

// Being bound is its whole effect: the event counts as handled, so the control does not try to
// launch a URL.
void ServerPropertiesController::handleStatusLink(wxHyperlinkEvent&) {}

void ServerPropertiesController::handleConfigureButton(wxCommandEvent&) {
    if (serviceMode) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(translate("UNAVAILABLE_AS_SERVICE"), MessageBoxEvent::kWarning));
        return;
    }
    // The event carries no payload object, just the connection id as its extra long.
    bus::postExtraLong(EventId::SendServerAdminRequest, connectionId);
    end(wxID_OK);
}

void ServerPropertiesController::handleServerConfigChanged(wxThreadEvent& event) {
    // Skipped first, before any return, so that other handlers of the same event still get it.
    event.Skip();
    const auto c = bus::payloadIf<ServerConfigChangedEvent>(event);
    if (!c || c->connectionId != connectionId) return;
    // The report holds the PIN in another form than the record does, so it is converted to the
    // four bytes refresh() takes.
    refresh(c->serverName, c->zelvioAvailable, c->zelvioEnabled, c->zelvioId, serverprops::zelvioPinBytes(c->zelvioPin),
            c->zelvioAuthorized);
}

void ServerPropertiesController::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const auto c = bus::payloadIf<ConnectionEvent>(event);
    if (c && c->connectionId == connectionId && c->state == ConnectionEvent::kClosed) end(wxID_OK);
}

// Sends a plain false instead of negating zelvioEnabled, so the request means off whatever the
// last report said.
void ServerPropertiesController::handleZelvioToggled(wxThreadEvent&) {
    // Asked 2.5 s ago and still no active address: the server is told to switch it off.
    bus::post<EventId::SendToggleZelvio>(ToggleZelvioPayload(false, serverSerial, connectionId));
}

void showServerProperties(GUIController& gui) {
    const ConnectionTreeItemData* server = firstSelectedRecord<ConnectionTreeItemData>(gui);
    if (!server) return;
    // A copy: the node's record is replaced as reports arrive.
    const ConnectionTreeItemData record(*server);
    // Lives on the stack for the whole modal run; its destructor then stops the timers and drops
    // the bus bindings before this function returns.
    ServerPropertiesController controller(gui, record);
    if (controller.ok()) controller.showModal();
}
