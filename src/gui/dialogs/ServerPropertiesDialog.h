#pragma once
// The server properties dialog: one server connection as the client knows
// it, with the actions that concern that server (rename, latency, ignored
// devices, administration pages, the rendezvous address). Modal; it follows
// the connection while open (name and rendezvous line from the server's
// configuration reports, the connected time once a second) and closes when
// the connection closes. It changes nothing itself: every action is a bus
// event for the connection, discovery or the application to carry out.

#include <wx/dialog.h>
#include <wx/timer.h>

#include <array>
#include <memory>

#include "EventBus.h"
#include "ModalEnd.h"
#include "TreeItemData.h"

class GUIController;
class wxButton;
class wxHyperlinkCtrl;
class wxHyperlinkEvent;
class wxStaticText;
class wxTextCtrl;

class ServerPropertiesController : public wxObject {
public:
    // Loads the dialog over the main frame and fills it from `server`, a copy
    // of the server node's record.
    ServerPropertiesController(GUIController& gui, const ConnectionTreeItemData& server);
    // Stops the timers and unbinds everything, so that no late event reaches it.
    ~ServerPropertiesController() override;

    // False when the layout could not be loaded (logged).
    bool ok() const { return loaded; }
    // Fits, centres on the screen and runs the dialog; returns its result.
    int showModal();

    // The name and the rendezvous line, from the record or a configuration report.
    void refresh(const wxString& name, bool zelvioAvailable, bool zelvioEnabled, const std::array<uint8_t, 16>& zelvioId,
                 const std::array<uint8_t, 4>& zelvioPin, uint8_t zelvioAuthorized);

    wxDialog& window() { return dialog; }

    // Timer ids.
    static constexpr int kConnectedForTimer = 1;
    static constexpr int kZelvioTimer = 2;

private:
    void handleTimer(wxTimerEvent& event);
    void handleCloseButton(wxCommandEvent& event);
    void handleZelvioLink(wxHyperlinkEvent& event);
    void handleRenameServerLink(wxHyperlinkEvent& event);
    void handleLatencyLink(wxHyperlinkEvent& event);
    void handleZelvioLabelLink(wxHyperlinkEvent& event);
    void handleManageIgnoresLink(wxHyperlinkEvent& event);
    void handleStatusLink(wxHyperlinkEvent& event);
    void handleConfigureButton(wxCommandEvent& event);
    void handleServerConfigChanged(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleZelvioToggled(wxThreadEvent& event);
    void toggleZelvio();
    void end(int result);
    void relayout();

    GUIController& gui;
    wxDialog dialog;
    ModalEnd ender{dialog};
    bool loaded = false;
    // Owned by the controller, delivering to the dialog; gone before it.
    std::unique_ptr<wxTimer> connectedForTimer;
    std::unique_ptr<wxTimer> zelvioTimer;
    uint16_t connectionId = 0;
    bool serviceMode = false;
    bool zelvioEnabled = false;
    uint8_t zelvioState = 0;
    wxString serverSerial;
    wxString serverName;

    wxTextCtrl* nameTextCtrl = nullptr;
    wxTextCtrl* versionTextCtrl = nullptr;
    wxTextCtrl* stateTextCtrl = nullptr;
    wxTextCtrl* addressTextCtrl = nullptr;
    wxTextCtrl* connectedForTextCtrl = nullptr;
    wxTextCtrl* connectionIdTextCtrl = nullptr;
    wxTextCtrl* serverNetworkInterfaceTextCtrl = nullptr;
    wxTextCtrl* serialNumberTextCtrl = nullptr;
    wxTextCtrl* zelvioTextCtrl = nullptr;
    wxStaticText* ignoredDevicesLabel = nullptr;
    wxHyperlinkCtrl* renameServerLink = nullptr;
    wxHyperlinkCtrl* latencyLink = nullptr;
    wxHyperlinkCtrl* manageIgnoresLink = nullptr;
    wxHyperlinkCtrl* zelvioLabelLink = nullptr;
    wxHyperlinkCtrl* zelvioLink = nullptr;
    wxHyperlinkCtrl* zelvioStatusLink = nullptr;
    wxButton* configureButton = nullptr;
    wxButton* closeButton = nullptr;

    bus::Bindings bindings;
};

// The opener of the server menu's "Server Properties": the dialog for the
// first selected node that carries a record, when that is a server.
void showServerProperties(GUIController& gui);
