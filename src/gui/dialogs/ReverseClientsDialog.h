#pragma once
// A server's reverse clients: the clients the server opens connections to
// by itself (which take them on their reverse listeners). The list lives on
// the server: the dialog asks for it as it opens and sends each addition and
// removal, showing at once what it sent. It closes when its link closes, as
// the server properties do: a row it showed afterwards would reach no server,
// and a server back on a new link is another node to open it from.

#include <wx/dialog.h>

#include <cstdint>

#include "EventBus.h"
#include "ModalEnd.h"

class ConnectionTreeItemData;
class GUIController;
class wxListBox;

class ReverseClientsDialogController : public wxObject {
public:
    // Loads the dialog over the main frame for the server of `server` and
    // binds the answer with the server's list.
    ReverseClientsDialogController(GUIController& gui, const ConnectionTreeItemData& server);
    ~ReverseClientsDialogController() override;

    bool ok() const { return loaded; }
    // Asks the server for its list, then runs the dialog.
    int showModal();
    wxDialog& window() { return dialog; }

private:
    void handleReverseClientsList(wxThreadEvent& event);
    void handleAddButton(wxCommandEvent& event);
    void handleRemoveButton(wxCommandEvent& event);
    void handleCloseButton(wxCommandEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);

    wxDialog dialog;
    ModalEnd ender{dialog};
    wxListBox* listBox = nullptr;
    wxString serverSerial;
    // The link the dialog was opened for: its list comes from that server,
    // and its additions and removals go to that server alone, though another
    // may give the same serial.
    uint16_t connectionId = 0;
    bool secure = false;
    bool loaded = false;
    // Cleared when the link closes; the dialog may still be up for a moment
    // (a prompt it opened is being answered), but sends and shows nothing more.
    bool linkOpen = true;
    bus::Bindings bindings;
};

// The opener of the server menu's "Reverse Clients...": the dialog for each
// selected server in turn, as long as its link is still there when its turn
// comes; an error box for a server too old to keep a list.
void showReverseClients(GUIController& gui);
