#include "DevicePasswordDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DialogLayout.h"
#include "EventBus.h"
#include "GUIController.h"
#include "Globals.h"
#include "OrvTreeCtrl.h"
#include "PasswordRules.h"
#include "Payloads.h"
#include "Settings.h"
#include "Translation.h"
#include "TreeItemData.h"

using dialoglayout::control;

SaveablePasswordDialog::SaveablePasswordDialog(GUIController& gui, const ServerVersion& version, bool userAsked)
    : version(version) {
    if (!dialoglayout::load(dialog, gui.mainFrame(), "saveablePasswordDialog")) return;
    usernameLabel = control<wxStaticText>(dialog, "usernameLabel");
    usernameTextCtrl = control<wxTextCtrl>(dialog, "usernameTextCtrl");
    passwordTextCtrl = control<wxTextCtrl>(dialog, "passwordTextCtrl");
    saveCheckBox = control<wxCheckBox>(dialog, "saveCheckBox");
    okButton = control<wxButton>(dialog, "okButton");
    cancelButton = control<wxButton>(dialog, "cancelButton");
    if (!usernameLabel || !usernameTextCtrl || !passwordTextCtrl || !saveCheckBox || !okButton || !cancelButton)
        return;
    loaded = true;

    okButton->Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleOkButton, this);
    cancelButton->Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleCancelButton, this);
    // Enter answers, Escape and the close box cancel.
    dialog.SetAffirmativeId(okButton->GetId());
    dialog.SetEscapeId(cancelButton->GetId());

    usernameTextCtrl->SetValue(getClientIdentity(&gui.app()));
    const bool userRow = passwordrules::showsUserRow(version, userAsked);
    usernameLabel->Show(userRow);
    usernameTextCtrl->Show(userRow);
    saveCheckBox->Show(!settings::read(&gui.app(), settings::HideSaveDevicePasswordCheckbox));
    passwordTextCtrl->SetFocus();
    dialog.SetTitle(translate("ENTER_PASSWORD"));
}

SaveablePasswordDialog::~SaveablePasswordDialog() {
    if (!loaded) return;
    okButton->Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::handleOkButton, this);
    cancelButton->Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::handleCancelButton, this);
}

int SaveablePasswordDialog::showModal() {
    dialoglayout::fitWithTitle(dialog);
    dialog.CentreOnScreen(wxBOTH);
    const int result = dialog.ShowModal();
    if (result != wxID_OK) {
        answerText.clear();
        rememberAnswer = false;
        return result;
    }
    answerText = passwordrules::answer(version, usernameTextCtrl->GetValue(), passwordTextCtrl->GetValue());
    // A hidden box stays unchecked.
    rememberAnswer = saveCheckBox->IsShown() && saveCheckBox->GetValue();
    return result;
}

void SaveablePasswordDialog::handleOkButton(wxCommandEvent&) { dialog.EndModal(wxID_OK); }

void SaveablePasswordDialog::handleCancelButton(wxCommandEvent&) { dialog.EndModal(wxID_CANCEL); }

void requestDevicePassword(GUIController& gui, wxThreadEvent& event) {
    const std::optional<RequestDevicePasswordPayload> request = bus::payloadIf<RequestDevicePasswordPayload>(event);
    if (!request) return;
    const wxTreeItemId item = gui.findConnectionItem(request->connectionId);
    const auto* server =
        item.IsOk() ? dynamic_cast<const ConnectionTreeItemData*>(gui.treeCtrl()->GetItemData(item)) : nullptr;
    if (!server) {
        wxLogMessage("A password request for device %u on connection %u is dropped: its server is gone",
                     request->address, static_cast<unsigned>(request->connectionId));
        return;
    }
    // A server that keeps user accounts asks for a user's credentials with the
    // same answer that refuses a password as wrong.
    const bool userAsked = request->wrongPassword;
    SaveablePasswordDialog dialog(gui, {server->serverMajor, server->serverMinor, server->serverRevision}, userAsked);
    if (!dialog.ok()) return;
    dialog.showModal();
    if (dialog.answer().empty()) return;
    const AddressConnIdStringPayload answer(request->address, request->connectionId, dialog.answer());
    if (dialog.remember()) bus::post<EventId::SaveDevicePassword>(answer);
    bus::post<EventId::SendDevicePassword>(answer);
}
