/*
 * Runs the advanced settings dialog from its layout to the restart that puts new values to use.
 * The constructor keeps a snapshot of the current values in `opened` and fills the controls from
 * it; shown() reads the controls back into the same kind of record, and comparing the two decides
 * whether a save has anything to do. Save and Cancel only end the modal run with a result code,
 * and showModal() saves after the window has closed. Restoring the defaults does its work inside
 * its handler instead, while the dialog is still open. Both ways end in restart().
 */
#include "SettingsDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/choice.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "DesktopServices.h"
#include "DialogLayout.h"
#include "EventBus.h"
#include "GUIController.h"
#include "Globals.h"
#include "LocalApplication.h"
#include "MessageBoxes.h"
#include "Payloads.h"
#include "Translation.h"

using dialoglayout::control;

namespace {

// A yes-or-no question of the client, over no window in particular.
bool agreesTo(const questions::Question& question) { return userAgrees(question, translate(question.textKey)); }

}  // namespace

// Returns early, with `loaded` still false, when the layout or one of its controls is missing. The
// other methods use the control pointers without testing them, so a caller has to ask ok() before
// showModal().
SettingsDialogController::SettingsDialogController(GUIController& gui) : gui(gui) {
    if (!dialoglayout::load(dialog, gui.mainFrame(), "settingsDialog")) return;
    clientCertFileTextCtrl = control<wxTextCtrl>(dialog, "clientCertFileTextCtrl");
    caAuthFileTextCtrl = control<wxTextCtrl>(dialog, "caAuthFileTextCtrl");
    autoUseQualifyNameCheckBox = control<wxCheckBox>(dialog, "autoUseQualifyNameCheckBox");
    autoUseQualifyInterfaceCheckBox = control<wxCheckBox>(dialog, "autoUseQualifyInterfaceCheckBox");
    settingsAutoUseDelayTextCtrl = control<wxTextCtrl>(dialog, "settingsAutoUseDelayTextCtrl");
    settingsAutoUseRetryDelayTextCtrl = control<wxTextCtrl>(dialog, "settingsAutoUseRetryDelayTextCtrl");
    serverPingPeriodTextCtrl = control<wxTextCtrl>(dialog, "serverPingPeriodTextCtrl");
    serverPingTimeoutTextCtrl = control<wxTextCtrl>(dialog, "serverPingTimeoutTextCtrl");
    compressionThresholdTextCtrl = control<wxTextCtrl>(dialog, "compressionThresholdTextCtrl");
    settingsLookupPeriodTextCtrl = control<wxTextCtrl>(dialog, "settingsLookupPeriodTextCtrl");
    settingsLookupWaitTextCtrl = control<wxTextCtrl>(dialog, "settingsLookupWaitTextCtrl");
    settingsLookupResolutionTextCtrl = control<wxTextCtrl>(dialog, "settingsLookupResolutionTextCtrl");
    languageChoice = control<wxChoice>(dialog, "languageChoice");
    sslPortTextCtrl = control<wxTextCtrl>(dialog, "sslPortTextCtrl");
    auto* save = control<wxButton>(dialog, "settingsSaveButton");
    auto* cancel = control<wxButton>(dialog, "settingsCancelButton");
    auto* browseCert = control<wxButton>(dialog, "clientCertBrowseButton");
    auto* browseCa = control<wxButton>(dialog, "caAuthFileButton");
    auto* defaults = control<wxButton>(dialog, "settingsDefaultsButton");
    pages = control<wxNotebook>(dialog, "ID_NOTEBOOK");
    // One list of plain pointers lets a single loop test controls of different classes. A control
    // added above belongs here too, or a layout without it would get past ok() and fail at its
    // first use.
    const void* all[] = {clientCertFileTextCtrl,          caAuthFileTextCtrl,
                         autoUseQualifyNameCheckBox,      autoUseQualifyInterfaceCheckBox,
                         settingsAutoUseDelayTextCtrl,    settingsAutoUseRetryDelayTextCtrl,
                         serverPingPeriodTextCtrl,        serverPingTimeoutTextCtrl,
                         compressionThresholdTextCtrl,    settingsLookupPeriodTextCtrl,
                         settingsLookupWaitTextCtrl,      settingsLookupResolutionTextCtrl,
                         languageChoice,                  sslPortTextCtrl,
                         save,                            cancel,
                         browseCert,                      browseCa,
                         defaults,                        pages};
    for (const void* c : all)
        if (!c) return;
    loaded = true;

    LocalApplication& client = gui.client();
    // The two qualify flags come from the running client, the other values from the settings. This
    // record stays unchanged while the dialog is up, as saveSettings() compares against it.
    opened = settingsdialog::load(&gui.app(), client.qualifyByName, client.qualifyByInterface);

    // Entries are appended in table order because shown() uses the selected position as an index
    // into the same table.
    for (const settingsdialog::Language& language : settingsdialog::languages())
        languageChoice->Append(translate(language.nameKey));
    // A language the dialog does not offer leaves the choice empty.
    languageChoice->SetSelection(settingsdialog::languageIndex(opened.language));

    clientCertFileTextCtrl->SetValue(opened.clientCert);
    caAuthFileTextCtrl->SetValue(opened.caFile);
    autoUseQualifyNameCheckBox->SetValue(opened.qualifyByName);
    autoUseQualifyInterfaceCheckBox->SetValue(opened.qualifyByInterface);
    settingsAutoUseDelayTextCtrl->SetValue(opened.autoUseDelay);
    settingsAutoUseRetryDelayTextCtrl->SetValue(opened.autoUseRetryDelay);
    // Numbers are written as plain decimals so that leadingNumber() reads the same value back: 30
    // is shown as "30" and read as 30. An untouched dialog therefore compares equal to `opened`.
    serverPingPeriodTextCtrl->SetValue(wxString::Format("%d", opened.pingInterval));
    serverPingTimeoutTextCtrl->SetValue(wxString::Format("%d", opened.pingTimeout));
    compressionThresholdTextCtrl->SetValue(wxString::Format("%d", opened.compressionLimit));
    settingsLookupPeriodTextCtrl->SetValue(wxString::Format("%d", opened.lookupPeriod));
    settingsLookupWaitTextCtrl->SetValue(wxString::Format("%d", opened.lookupWait));
    settingsLookupResolutionTextCtrl->SetValue(wxString::Format("%d", opened.lookupResolution));
    sslPortTextCtrl->SetValue(opened.sslPort);

    using C = SettingsDialogController;
    // The handlers hold a bare `this`, so the controller has to live as long as the dialog can
    // send events; `dialog` being its member sees to that.
    save->Bind(wxEVT_BUTTON, &C::handleSaveButton, this);
    cancel->Bind(wxEVT_BUTTON, &C::handleCancelButton, this);
    browseCert->Bind(wxEVT_BUTTON, &C::handleBrowseClientCert, this);
    browseCa->Bind(wxEVT_BUTTON, &C::handleBrowseCaFile, this);
    defaults->Bind(wxEVT_BUTTON, &C::handleRestoreDefaultsButton, this);
    // Esc now acts as a click on Cancel, so the run ends with kCancelled.
    dialog.SetEscapeId(cancel->GetId());
}

// Saving waits until ShowModal() has returned, so its questions appear with the dialog already
// closed. The controls can still be read then, because `dialog` lives as long as the controller.
// The result tells which button ended the run, not whether anything was written: it is kSave even
// when nothing changed or the user declined.
int SettingsDialogController::showModal() {
    // Wider where a language's tab labels need it, so that no page hides
    // behind the tabs' scroll arrows.
    wxSize size(600, 300);
    // The sizer item of the notebook gives the border to allow for on both sides. With tabs 640
    // wide and a border of 5, the client area needs 650, to which the window's own frame is added;
    // a total below 600 leaves the width at 600.
    const wxSizerItem* around = dialog.GetSizer() ? dialog.GetSizer()->GetItem(pages) : nullptr;
    if (const int tabs = dialoglayout::allTabsWidth(*pages); tabs > 0 && around)
        size.x = std::max(size.x, dialog.ClientToWindowSize(wxSize(tabs + 2 * around->GetBorder(), 0)).x);
    // While the window manager frames the dialog, the toolkit can lay it
    // out for a moment at its least size with the frame taken off once
    // more. Some room beyond what the pages need keeps the longest check
    // box whole then: squeezed below its own width, the toolkit complains.
    constexpr int kRoomForTheFrame = 32;
    if (wxSizer* sizer = dialog.GetSizer())
        dialog.SetMinClientSize(sizer->ComputeFittingClientSize(&dialog) + wxSize(kRoomForTheFrame, 0));
    dialog.SetSize(size);
    dialog.Layout();
    dialog.CentreOnScreen(wxBOTH);
    const int result = dialog.ShowModal();
    if (result == kSave) saveSettings();
    return result;
}

// Numeric fields pass through leadingNumber(), so "10 s" in place of "10" is no change for the
// ping period. The two auto-use delays and the port stay text, where the same edit does count as
// one.
settingsdialog::Values SettingsDialogController::shown() const {
    using settingsdialog::leadingNumber;
    settingsdialog::Values v;
    v.clientCert = clientCertFileTextCtrl->GetValue();
    v.caFile = caAuthFileTextCtrl->GetValue();
    v.qualifyByName = autoUseQualifyNameCheckBox->GetValue();
    v.qualifyByInterface = autoUseQualifyInterfaceCheckBox->GetValue();
    v.autoUseDelay = settingsAutoUseDelayTextCtrl->GetValue();
    v.autoUseRetryDelay = settingsAutoUseRetryDelayTextCtrl->GetValue();
    v.pingInterval = leadingNumber(serverPingPeriodTextCtrl->GetValue());
    v.pingTimeout = leadingNumber(serverPingTimeoutTextCtrl->GetValue());
    v.compressionLimit = leadingNumber(compressionThresholdTextCtrl->GetValue());
    v.lookupPeriod = leadingNumber(settingsLookupPeriodTextCtrl->GetValue());
    v.lookupWait = leadingNumber(settingsLookupWaitTextCtrl->GetValue());
    v.lookupResolution = leadingNumber(settingsLookupResolutionTextCtrl->GetValue());
    // With nothing selected GetSelection() is -1, which has to be caught before the cast to
    // size_t. The code then stays empty, and languageToSave() falls back on the language the
    // dialog opened with.
    const int chosen = languageChoice->GetSelection();
    const wxString code = chosen >= 0 && chosen < static_cast<int>(settingsdialog::languages().size())
                              ? wxString(settingsdialog::languages()[static_cast<size_t>(chosen)].code)
                              : wxString();
    v.language = settingsdialog::languageToSave(code, opened.language);
    v.sslPort = sslPortTextCtrl->GetValue();
    return v;
}

void SettingsDialogController::saveSettings() {
    const settingsdialog::Values now = shown();
    // Values are compared as read from the controls, before save() applies its limits. If the ping
    // period opened as 2, a typed 1 counts as a change, asks the question and is written as 2.
    if (now == opened) return;
    if (!agreesTo(questions::kSaveSettingsAndRestart)) return;
    // The restart drops the devices in use as quitting does, so it asks as
    // quitting does; declined, nothing is written.
    if (!gui.client().mayEndWhileUsingDevices()) return;
    // Written before the restart is requested, since the client reads these settings only as it
    // starts.
    settingsdialog::save(&gui.app(), now);
    restart();
}

// Shared by saving and restoring defaults. It asks nothing itself, so callers must have put both
// questions first.
void SettingsDialogController::restart() {
    LocalApplication& client = gui.client();
    // The flag is set before the exit request goes out, so that whatever handles the request
    // already finds it.
    if (gui.isServiceMode())
        client.serviceGUIRestart = true;
    else
        client.restartOnExit = true;
    // Without the busy question: the user has just agreed to end the client
    // (and to drop the devices in use).
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
}

// Only ends the run; showModal() sees kSave and calls saveSettings().
void SettingsDialogController::handleSaveButton(wxCommandEvent&) { dialog.EndModal(kSave); }

void SettingsDialogController::handleCancelButton(wxCommandEvent&) { dialog.EndModal(kCancelled); }

void SettingsDialogController::handleBrowseClientCert(wxCommandEvent&) {
    browse(clientCertFileTextCtrl, translate("CLIENT_CERTIFICATE_PICKER_TITLE"),
           settingsdialog::certificateWildcard(translate("CLIENT_CERTIFICATE_FILES_FILTER"),
                                               translate("ALL_FILES_FILTER")));
}

void SettingsDialogController::handleBrowseCaFile(wxCommandEvent&) {
    browse(caAuthFileTextCtrl, translate("CA_CERTIFICATE_PICKER_TITLE"),
           settingsdialog::certificateWildcard(translate("CA_CERTIFICATE_FILES_FILTER"), translate("ALL_FILES_FILTER")));
}

// Shared by both certificate fields. Without a pickFile function the button does nothing, and an
// empty path leaves the field's text as it was.
void SettingsDialogController::browse(wxTextCtrl* target, const wxString& title, const wxString& wildcard) {
    if (!desktopServices().pickFile) return;
    const wxString path =
        desktopServices().pickFile(&dialog, title, wxEmptyString, wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // Only the field changes; the file is written on Save.
    if (!path.empty()) target->SetValue(path);
}

// Edits in the controls are ignored here. Each refusal or failure returns before restart() and
// before EndModal(), so the dialog stays open with its contents; the configuration is marked for
// deletion only after both questions are agreed to.
void SettingsDialogController::handleRestoreDefaultsButton(wxCommandEvent&) {
    if (!agreesTo(questions::kRestoreDefaults)) return;
    LocalApplication& client = gui.client();
    if (!client.mayEndWhileUsingDevices()) return;
    if (gui.isServiceMode()) {
        // The service's own configuration goes as the service next ends.
        const auto& send = client.services.sendControlRequest;
        // An unset request function is turned into a failure as well, so both cases take the one
        // error path below.
        const Result<wxString> sent = send ? send("DELETE_CONFIG_ON_EXIT") : Failure("no control channel");
        if (!sent) {
            const wxString message = wxString::Format(translate("SERVICE_COMMUNICATION_ERROR"), sent.error());
            wxLogError("The service's settings were not restored to their defaults: %s", sent.error());
            bus::post<EventId::DisplaySingleMessageBox>(MessageBoxEvent(message, MessageBoxEvent::kWarning));
            return;
        }
    } else {
        // Only marks the configuration for deletion; nothing is removed at this point.
        client.deleteConfigOnExit = true;
    }
    restart();
    // A result other than kSave keeps showModal() from writing the controls' values into the
    // configuration that is about to be dropped.
    dialog.EndModal(kDefaultsRestored);
}

// The controller can live on the stack because showModal() returns only after the dialog has
// closed and a save, if there was one, has been dealt with. The result is not needed here.
void showSettings(GUIController& gui) {
    SettingsDialogController controller(gui);
    if (controller.ok()) controller.showModal();
}
