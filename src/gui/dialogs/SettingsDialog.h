#pragma once
// The advanced settings dialog: the settings the client reads only as it
// starts (language, TLS files and port, auto-use keys and delays, pings,
// compression, lookups). Saving changed values asks first, writes them and
// restarts the client; "Restore Default Settings" restarts it with an empty
// configuration. Either, with a device in use, also asks the quit question
// (the restart drops the device). A service's front end has the service do
// both.

#include <wx/dialog.h>

#include "SettingsRules.h"

class GUIController;
class wxCheckBox;
class wxChoice;
class wxNotebook;
class wxTextCtrl;

class SettingsDialogController : public wxObject {
public:
    // Loads the dialog over the main frame and fills it from the settings.
    explicit SettingsDialogController(GUIController& gui);

    // False when the layout could not be loaded (logged).
    bool ok() const { return loaded; }
    // Sizes, centres and runs the dialog; Save (result 1) then saves.
    // Returns the dialog's result.
    int showModal();
    // After Save: nothing when no value changed; otherwise, once the user
    // agrees (with a device in use, also to drop it), writes them all and
    // ends the client to start it again.
    void saveSettings();

    wxDialog& window() { return dialog; }
    // The values the dialog opened with.
    const settingsdialog::Values& openedWith() const { return opened; }

    // Results of the modal run besides wxID_CANCEL (the close box).
    static constexpr int kCancelled = 0;
    static constexpr int kSave = 1;
    static constexpr int kDefaultsRestored = 2;

private:
    void handleSaveButton(wxCommandEvent& event);
    void handleCancelButton(wxCommandEvent& event);
    void handleBrowseClientCert(wxCommandEvent& event);
    void handleBrowseCaFile(wxCommandEvent& event);
    void handleRestoreDefaultsButton(wxCommandEvent& event);
    void browse(wxTextCtrl* target, const wxString& title, const wxString& wildcard);
    // What the controls hold now.
    settingsdialog::Values shown() const;
    // The client ends and starts again (a service's front end: the window).
    void restart();

    GUIController& gui;
    wxDialog dialog;
    bool loaded = false;
    settingsdialog::Values opened;

    wxTextCtrl* clientCertFileTextCtrl = nullptr;
    wxTextCtrl* caAuthFileTextCtrl = nullptr;
    wxCheckBox* autoUseQualifyNameCheckBox = nullptr;
    wxCheckBox* autoUseQualifyInterfaceCheckBox = nullptr;
    wxTextCtrl* settingsAutoUseDelayTextCtrl = nullptr;
    wxTextCtrl* settingsAutoUseRetryDelayTextCtrl = nullptr;
    wxTextCtrl* serverPingPeriodTextCtrl = nullptr;
    wxTextCtrl* serverPingTimeoutTextCtrl = nullptr;
    wxTextCtrl* compressionThresholdTextCtrl = nullptr;
    wxTextCtrl* settingsLookupPeriodTextCtrl = nullptr;
    wxTextCtrl* settingsLookupWaitTextCtrl = nullptr;
    wxTextCtrl* settingsLookupResolutionTextCtrl = nullptr;
    wxChoice* languageChoice = nullptr;
    wxTextCtrl* sslPortTextCtrl = nullptr;
    wxNotebook* pages = nullptr;
};

// The opener of the root menu's "Advanced Settings...".
void showSettings(GUIController& gui);
