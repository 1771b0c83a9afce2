#pragma once
// The device password dialog: a server refused to let this client use a
// protected device, and the user is asked for its password; when the server
// refused the password given last, the dialog says so. Newer servers get the
// client's identity as the user with it. The answer goes out only as the
// events that remember it and send it; it is never logged or kept here.

#include <wx/dialog.h>

#include "ServerVersion.h"

class GUIController;
class wxCheckBox;
class wxStaticText;
class wxTextCtrl;
class wxThreadEvent;

class SaveablePasswordDialog : public wxEvtHandler {
public:
    // Loads the dialog over the main frame for a server of `version`;
    // `wrongPassword`: the server refused the password given last.
    SaveablePasswordDialog(GUIController& gui, const ServerVersion& version, bool wrongPassword);
    ~SaveablePasswordDialog() override;

    bool ok() const { return loaded; }
    // Runs the dialog; afterwards answer() and remember() say what to send.
    int showModal();
    // What the server gets; empty after Cancel or for nothing typed to an older server.
    const wxString& answer() const { return answerText; }
    bool remember() const { return rememberAnswer; }

    wxDialog& window() { return dialog; }

private:
    void handleOkButton(wxCommandEvent& event);
    void handleCancelButton(wxCommandEvent& event);

    wxString answerText;
    wxDialog dialog;
    bool rememberAnswer = false;
    bool loaded = false;
    ServerVersion version;
    wxStaticText* wrongPasswordLabel = nullptr;
    wxStaticText* usernameLabel = nullptr;
    wxTextCtrl* usernameTextCtrl = nullptr;
    wxTextCtrl* passwordTextCtrl = nullptr;
    wxCheckBox* saveCheckBox = nullptr;
    wxWindow* okButton = nullptr;
    wxWindow* cancelButton = nullptr;
};

// The opener of RequestDevicePassword: the dialog for a device of a server
// still in the tree; its answer as SaveDevicePassword (when remembered) and
// SendDevicePassword.
void requestDevicePassword(GUIController& gui, wxThreadEvent& event);
