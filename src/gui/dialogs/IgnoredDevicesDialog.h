#pragma once
// A server's ignored devices: the devices the server leaves out of what it
// offers (the device menu's "ignore" adds to it). The list lives on the
// server: the dialog asks for it as it opens and sends each entry taken off
// ("unignore") back exactly as the server listed it. It closes when its link
// closes, as the server properties it is opened from do: an entry taken off
// afterwards would reach no server.

#include <wx/dialog.h>

#include <cstdint>

#include "EventBus.h"
#include "ModalEnd.h"

class GUIController;
class wxListBox;

class ManageIgnoresDialogController : public wxObject {
public:
    // Loads the dialog over the main frame for the server of `connectionId`
    // and binds the answer with its list.
    ManageIgnoresDialogController(GUIController& gui, uint16_t connectionId);
    ~ManageIgnoresDialogController() override;

    bool ok() const { return loaded; }
    // Asks the server for its list, then runs the dialog.
    int showModal();
    wxDialog& window() { return dialog; }

private:
    void handleIgnoredDevicesList(wxThreadEvent& event);
    void handleUnignoreButton(wxCommandEvent& event);
    void handleCloseButton(wxCommandEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);

    wxDialog dialog;
    ModalEnd ender{dialog};
    wxListBox* listBox = nullptr;
    uint16_t connectionId = 0;
    bool loaded = false;
    // Cleared when the link closes: the dialog sends and shows nothing more.
    bool linkOpen = true;
    bus::Bindings bindings;
};

// The opener of ShowManageIgnores (the server properties' ignored devices link).
void manageIgnores(GUIController& gui, wxThreadEvent& event);
