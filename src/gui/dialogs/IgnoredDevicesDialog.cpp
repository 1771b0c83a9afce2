/*
 * Shows one server's ignored devices and sends back the entries the user takes off. The
 * constructor binds the handlers, showModal posts the request, and the answer fills the list while
 * the dialog runs. Each row carries the server's own entry beside its readable text, and that
 * entry is what gets sent. When the link closes, linkOpen turns false, which silences the list and
 * unignore handlers, and the dialog ends.
 */
#include "IgnoredDevicesDialog.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include "DialogLayout.h"
#include "GUIController.h"
#include "ListRules.h"
#include "Payloads.h"
#include "Translation.h"

using dialoglayout::control;

namespace {

// The entry a row stands for, as the server sent it.
class EntryText : public wxClientData {
public:
    explicit EntryText(const wxString& entry) : entry(entry) {}
    wxString entry;
};

}  // namespace

ManageIgnoresDialogController::ManageIgnoresDialogController(GUIController& gui, uint16_t connectionId)
    : connectionId(connectionId) {
    if (!dialoglayout::load(dialog, gui.mainFrame(), "manageIgnoresDialog")) return;
    listBox = control<wxListBox>(dialog, "listBox");
    auto* heading = control<wxStaticText>(dialog, "manageIgnoresColumnHeading");
    auto* close = control<wxButton>(dialog, "wxID_OK");
    auto* unignore = control<wxButton>(dialog, "delButton");
    // Leaves loaded false and nothing bound, so manageIgnores does not run the dialog.
    if (!listBox || !heading || !close || !unignore) return;
    loaded = true;

    // The heading stands over the rows' columns.
    heading->SetLabel(listrules::ignoredHeading(translate("MANAGE_IGNORES_COLUMN_HEADINGS")));
    using C = ManageIgnoresDialogController;
    close->Bind(wxEVT_BUTTON, &C::handleCloseButton, this);
    unignore->Bind(wxEVT_BUTTON, &C::handleUnignoreButton, this);
    bindings.bind(EventId::IgnoredDevicesList, &C::handleIgnoredDevicesList, this);
    bindings.bind(EventId::ConnectionChanged, &C::handleConnectionEvent, this);
}

ManageIgnoresDialogController::~ManageIgnoresDialogController() { bindings.unbindAll(); }

int ManageIgnoresDialogController::showModal() {
    bus::post<EventId::SendListIgnoredDevices>(AddressConnIdStringPayload(0, connectionId, wxString()));
    // Set before fitting, so that the fitted size has room for the list even while it is still
    // empty.
    listBox->SetMinSize(wxSize(350, 100));
    dialoglayout::fitWithTitle(dialog);
    dialog.CentreOnParent();
    return dialog.ShowModal();
}

void ManageIgnoresDialogController::handleIgnoredDevicesList(wxThreadEvent& event) {
    event.Skip();
    // Another server's list, late or asked by an earlier dialog, is not this one's.
    const auto list = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!list || list->connectionId != connectionId || !linkOpen) return;
    // An answer replaces the rows, so a second one does not double them.
    listBox->Clear();
    // The list box owns the EntryText given with each row and deletes it when the row goes.
    for (const listrules::IgnoredRow& row : listrules::ignoredRows(list->string))
        listBox->Append(row.text, new EntryText(row.entry));
}

void ManageIgnoresDialogController::handleUnignoreButton(wxCommandEvent&) {
    // A click already queued when the link closed.
    if (!linkOpen) return;
    const int selected = listBox->GetSelection();
    if (selected == wxNOT_FOUND) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(translate("SELECT_FROM_LIST_BEFORE_DELETE_ERROR_MSG"), MessageBoxEvent::kError));
        return;
    }
    // The cast relies on handleIgnoredDevicesList being the only place that adds rows, each with
    // an EntryText.
    const auto* entry = static_cast<EntryText*>(listBox->GetClientObject(static_cast<unsigned>(selected)));
    bus::post<EventId::SendRemoveIgnoredDevice>(AddressConnIdStringPayload(0, connectionId, entry->entry));
    // Comes after the post because deleting the row destroys the entry just read. The row goes at
    // once, without waiting for a reply from the server.
    listBox->Delete(static_cast<unsigned>(selected));
}

void ManageIgnoresDialogController::handleCloseButton(wxCommandEvent&) {
    // Unbound first, so that a link closing after this click cannot end the dialog a second time
    // through handleConnectionEvent.
    bindings.unbindAll();
    dialog.EndModal(wxID_OK);
}

void ManageIgnoresDialogController::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const auto c = bus::payloadIf<ConnectionEvent>(event);
    if (!c || c->connectionId != connectionId || c->state != ConnectionEvent::kClosed) return;
    // Cleared before the dialog is ended, so that a click or list still queued is ignored.
    linkOpen = false;
    ender.end(wxID_OK);
}

void manageIgnores(GUIController& gui, wxThreadEvent& event) {
    const std::optional<AddressConnIdStringPayload> server = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!server) return;
    ManageIgnoresDialogController controller(gui, server->connectionId);
    if (controller.ok()) controller.showModal();
}
