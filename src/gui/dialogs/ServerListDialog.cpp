#include "ServerListDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>

#include "DialogLayout.h"
#include "EventBus.h"
#include "GUIController.h"
#include "Globals.h"
#include "ListRules.h"
#include "OrvTextEntryDialog.h"
#include "Payloads.h"
#include "Settings.h"
#include "Translation.h"

using dialoglayout::control;

SpecifyHubsDialogController::SpecifyHubsDialogController(GUIController& gui) : gui(gui) {
    if (!dialoglayout::load(dialog, gui.mainFrame(), "specifyHubsDialog")) return;
    listBox = control<wxListBox>(dialog, "listBox");
    reverseCheckBox = control<wxCheckBox>(dialog, "reverseCheckBox");
    sslReverseCheckBox = control<wxCheckBox>(dialog, "sslReverseCheckBox");
    auto* close = control<wxButton>(dialog, "wxID_OK");
    auto* add = control<wxButton>(dialog, "addButton");
    auto* remove = control<wxButton>(dialog, "delButton");
    if (!listBox || !reverseCheckBox || !sslReverseCheckBox || !close || !add || !remove) return;
    loaded = true;

    using C = SpecifyHubsDialogController;
    reverseCheckBox->Bind(wxEVT_CHECKBOX, &C::handleReverseCheckBox, this);
    sslReverseCheckBox->Bind(wxEVT_CHECKBOX, &C::handleSslReverseCheckBox, this);
    close->Bind(wxEVT_BUTTON, &C::handleCloseButton, this);
    add->Bind(wxEVT_BUTTON, &C::handleAddButton, this);
    remove->Bind(wxEVT_BUTTON, &C::handleRemoveButton, this);
    dialog.Bind(wxEVT_CHAR_HOOK, &C::handleListKeyDown, this);

    for (const wxString& entry : listrules::splitList(settings::read(&gui.app(), settings::ManualHubs)))
        listBox->Append(entry);
    reverseCheckBox->SetValue(settings::read(&gui.app(), settings::ReverseLookup));
    sslReverseCheckBox->SetValue(settings::read(&gui.app(), settings::SSLReverseLookup));
}

int SpecifyHubsDialogController::showModal() {
    // Its size from the start, not only its smallest: the notebook lays its
    // pages out once the dialog shows, and a list of entries shown first at
    // its default size (narrower than its own scroll bar) makes GTK fail an
    // assertion while sizing the scroll bar.
    listBox->SetInitialSize(wxSize(320, 100));
    dialoglayout::fitWithTitle(dialog);
    dialog.CentreOnScreen(wxBOTH);
    return dialog.ShowModal();
}

// The switches carry no state: their receiver flips the setting and starts
// or stops the listener.
void SpecifyHubsDialogController::handleReverseCheckBox(wxCommandEvent&) { bus::post(EventId::ToggleReverseLookup); }

void SpecifyHubsDialogController::handleSslReverseCheckBox(wxCommandEvent&) {
    bus::post(EventId::ToggleSSLReverseLookup);
}

void SpecifyHubsDialogController::handleCloseButton(wxCommandEvent&) { dialog.EndModal(wxID_OK); }

void SpecifyHubsDialogController::handleAddButton(wxCommandEvent&) {
    const wxString offered = listrules::serverPromptDefault();
    OrvTextEntryDialog ask(&dialog, translate("GET_HUB_TO_ADD") + translate("OR_AN_ZELVIO_ADDRESS"), offered);
    ask.Fit();
    // Dismissed, or OK on the offered text untouched: nothing is added.
    const std::optional<wxString> answered = ask.answer();
    if (!answered || *answered == offered) return;
    const wxString& typed = *answered;
    const std::optional<listrules::ServerEntry> entry = listrules::serverEntry(typed);
    if (!entry) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(wxString::Format(translate("ADDRESS_NOT_ADDED_ERROR"), typed), MessageBoxEvent::kError));
        return;
    }
    if (entry->zelvio)
        bus::post<EventId::AddZelvioAddress>(StringPayload(entry->listed));
    else
        bus::post<EventId::AddManualHub>(HostPortPayload(entry->server.host, static_cast<uint32_t>(entry->server.port)));
    // Sent again for an entry already listed (so the server is tried again), listed once.
    if (listBox->FindString(entry->listed, true) == wxNOT_FOUND) listBox->Append(entry->listed);
}

void SpecifyHubsDialogController::handleRemoveButton(wxCommandEvent&) { removeSelected(); }

void SpecifyHubsDialogController::removeSelected() {
    wxArrayInt selected;
    if (listBox->GetSelections(selected) == 0) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(translate("PLEASE_SELECT_BEFORE_DELETE"), MessageBoxEvent::kError));
        return;
    }
    // The texts first: deleting an entry moves the positions of the others.
    wxArrayString texts;
    for (const int index : selected) texts.push_back(listBox->GetString(static_cast<unsigned>(index)));
    for (const wxString& text : texts) {
        if (isZelvioId(text)) {
            bus::post<EventId::RemoveZelvioAddress>(StringPayload(text));
        } else {
            const listrules::HostPort server = listrules::splitAtLastColon(text);
            bus::post<EventId::RemoveManualHub>(HostPortPayload(server.host, static_cast<uint32_t>(server.port)));
        }
        const int at = listBox->FindString(text, false);
        if (at != wxNOT_FOUND) listBox->Delete(static_cast<unsigned>(at));
    }
}

void SpecifyHubsDialogController::handleListKeyDown(wxKeyEvent& event) {
    // Wherever the focus is in the dialog, Delete takes the selection off.
    if (event.GetKeyCode() == WXK_DELETE) {
        removeSelected();
        return;
    }
    event.Skip();
}

void showServerList(GUIController& gui) {
    SpecifyHubsDialogController controller(gui);
    if (controller.ok()) controller.showModal();
}
