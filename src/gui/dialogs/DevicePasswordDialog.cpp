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
#include "DeviceUses.h"

using dialoglayout::control;

SaveablePasswordDialog::SaveablePasswordDialog(GUIController& gui, const ServerVersion& version, bool wrongPassword)
    : version(version) {
    if (!dialoglayout::load(dialog, gui.mainFrame(), "saveablePasswordDialog")) return;
    wrongPasswordLabel = control<wxStaticText>(dialog, "wrongPasswordLabel");
    usernameLabel = control<wxStaticText>(dialog, "usernameLabel");
    usernameTextCtrl = control<wxTextCtrl>(dialog, "usernameTextCtrl");
    passwordTextCtrl = control<wxTextCtrl>(dialog, "passwordTextCtrl");
    saveCheckBox = control<wxCheckBox>(dialog, "saveCheckBox");
    okButton = control<wxButton>(dialog, "okButton");
    cancelButton = control<wxButton>(dialog, "cancelButton");
    if (!wrongPasswordLabel || !usernameLabel || !usernameTextCtrl || !passwordTextCtrl || !saveCheckBox || !okButton ||
        !cancelButton)
        return;
    loaded = true;

    okButton->Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleOkButton, this);
    cancelButton->Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleCancelButton, this);
    // Enter answers, Escape and the close box cancel.
    dialog.SetAffirmativeId(okButton->GetId());
    dialog.SetEscapeId(cancelButton->GetId());

    wrongPasswordLabel->SetFont(wrongPasswordLabel->GetFont().Bold());
    wrongPasswordLabel->Show(wrongPassword);
    // The user a newer server gets is the client's identity. No answer of a
    // server asks for another user (the one that refuses a wrong password
    // was once read that way), so the row stays hidden.
    usernameTextCtrl->SetValue(getClientIdentity(&gui.app()));
    usernameLabel->Hide();
    usernameTextCtrl->Hide();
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
    // The request that waits for the answer goes on with it, or ends here.
    const auto withdraw = [&] {
        if (DeviceUses* uses = gui.app().deviceUses()) uses->withdraw(request->request);
    };
    const wxTreeItemId item = gui.findConnectionItem(request->connectionId);
    const auto* server =
        item.IsOk() ? dynamic_cast<const ConnectionTreeItemData*>(gui.treeCtrl()->GetItemData(item)) : nullptr;
    if (!server) {
        wxLogMessage("A password request for device %u on connection %u is dropped: its server is gone",
                     request->address, static_cast<unsigned>(request->connectionId));
        withdraw();
        return;
    }
    SaveablePasswordDialog dialog(gui, {server->serverMajor, server->serverMinor, server->serverRevision},
                                  request->wrongPassword);
    if (!dialog.ok()) {
        withdraw();
        return;
    }
    dialog.showModal();
    if (dialog.answer().empty()) {
        withdraw();
        return;
    }
    // A let-go made while the dialog was open keeps the answer from going
    // to the server; the link says so as it drops it.
    const AddressConnIdStringPayload answer(request->address, request->connectionId, dialog.answer());
    if (dialog.remember()) bus::post<EventId::SaveDevicePassword>(answer);
    requestcarried::post<EventId::SendDevicePassword>(answer, request->request);
}
