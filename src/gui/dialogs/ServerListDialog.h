#pragma once
// The server list dialog ("USB Servers"): the servers the user names by host
// and port or by rendezvous address, and the two reverse-connection
// listeners. It stores nothing itself: each addition, removal and switch is
// a bus event at once, and server discovery keeps the list and connects.

#include <wx/dialog.h>

class GUIController;
class wxCheckBox;
class wxKeyEvent;
class wxListBox;

class SpecifyHubsDialogController : public wxObject {
public:
    // Loads the dialog over the main frame, with the list as the settings hold it.
    explicit SpecifyHubsDialogController(GUIController& gui);

    bool ok() const { return loaded; }
    int showModal();
    wxDialog& window() { return dialog; }

    // Takes the selected entries off the list (the Remove button and the
    // Delete key); an error box when none is selected.
    void removeSelected();

private:
    void handleReverseCheckBox(wxCommandEvent& event);
    void handleSslReverseCheckBox(wxCommandEvent& event);
    void handleCloseButton(wxCommandEvent& event);
    void handleAddButton(wxCommandEvent& event);
    void handleRemoveButton(wxCommandEvent& event);
    void handleListKeyDown(wxKeyEvent& event);

    GUIController& gui;
    wxDialog dialog;
    bool loaded = false;
    wxListBox* listBox = nullptr;
    wxCheckBox* reverseCheckBox = nullptr;
    wxCheckBox* sslReverseCheckBox = nullptr;
};

// The opener of the root menu's "Specify USB Server...".
void showServerList(GUIController& gui);
