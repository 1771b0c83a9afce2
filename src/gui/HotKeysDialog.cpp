/*
 * Lets the user pick one combination that starts using a device and one that stops using it, and
 * keeps a combination picked in one list out of the other. Both lists are filled from the same
 * DeviceHotKeys; each pick then goes through handleChoice. The picks reach the keys only in value,
 * which the caller reads after OK.
 */
#include "HotKeysDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "Translation.h"

HotKeysDialog::HotKeysDialog(wxWindow* parent, hotkeys::DeviceHotKeys keys, const wxString& product)
    : wxDialog(parent, wxID_ANY, translate("HOTKEYS_DIALOG_TITLE") + " (" + product + ")", wxDefaultPosition,
               wxSize(400, 300), wxDEFAULT_DIALOG_STYLE, "hotKeysDialog"),
      keys(std::move(keys)),
      none(translate("HOTKEYS_NONE")) {
    auto* grid = new wxFlexGridSizer(2, 8, 8);
    grid->AddGrowableCol(1);
    useChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_SORT,
                             wxDefaultValidator, "useChoice");
    stopChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_SORT,
                              wxDefaultValidator, "stopUsingChoice");
    grid->Add(new wxStaticText(this, wxID_ANY, translate("HOTKEY_TO_USE")), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(useChoice, 1, wxEXPAND);
    grid->Add(new wxStaticText(this, wxID_ANY, translate("HOTKEY_TO_STOP_USING")), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(stopChoice, 1, wxEXPAND);

    // The member is named through this-> because the parameter of the same name has already been
    // moved from.
    for (wxChoice* c : {useChoice, stopChoice}) {
        c->Append(none);
        for (const wxString& free : this->keys.freeCombinations()) c->Append(free);
    }
    for (bool use : {true, false}) {
        const wxString current = this->keys.current(use);
        // freeCombinations leaves out what this device already has, so its current combination is
        // added here, to its own list only.
        if (!current.empty()) addSorted(choice(use), current);
        choice(use)->SetStringSelection(current.empty() ? none : current);
    }
    useChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { handleChoice(true); });
    stopChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { handleChoice(false); });

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_OK, translate("OK_BUTTON_LABEL")), 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CANCEL, translate("CANCEL_BUTTON_LABEL")));
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 0, wxEXPAND | wxALL, 12);
    top->AddStretchSpacer();
    top->Add(buttons, 0, wxEXPAND | wxALL, 12);
    SetSizer(top);
    Centre(wxBOTH);
}

void HotKeysDialog::addSorted(wxChoice* c, const wxString& text) {
    if (c->FindString(text, true) == wxNOT_FOUND) c->Append(text);
}

// Setting a selection from code sends no wxEVT_CHOICE, so the handler is called directly.
bool HotKeysDialog::choose(bool use, const wxString& text) {
    if (!choice(use)->SetStringSelection(text)) return false;
    handleChoice(use);
    return true;
}

void HotKeysDialog::handleChoice(bool use) {
    wxChoice* other = choice(!use);
    // What this list's last pick removed from the other one. Picking CTRL+1 and then CTRL+2 for
    // use puts CTRL+1 back into the stop list and takes CTRL+2 out.
    wxString& taken = use ? takenFromStop : takenFromUse;
    if (!taken.empty()) {
        addSorted(other, taken);
        taken.clear();
    }
    const wxString chosen = choice(use)->GetStringSelection();
    if (chosen == none) return;
    const int at = other->FindString(chosen, true);
    if (at == wxNOT_FOUND) return;
    if (other->GetSelection() == at) other->SetSelection(0);
    // Kept as text, since deleting an earlier entry shifts the indexes after it.
    const wxString otherSelection = other->GetStringSelection();
    other->Delete(at);
    other->SetStringSelection(otherSelection);
    taken = chosen;
}

// Choosing none passes an empty text, which removes the device's entry of that kind. Calling this
// again without a new pick gives the same value.
wxString HotKeysDialog::value() {
    for (bool use : {true, false}) {
        const wxString chosen = choice(use)->GetStringSelection();
        keys.set(use, chosen == none ? wxString() : chosen);
    }
    return hotkeys::formatHotKeys(keys.entries());
}
