#pragma once
// The hot-keys dialog of one device: a use and a stop-using combination,
// each "none" or one that no other assignment has. The two choices never
// offer the same combination. The caller writes the value when the dialog
// ends with OK (see GUIController::handleHotKeysMenuItem).

#include <wx/choice.h>
#include <wx/dialog.h>

#include "HotKeys.h"

class HotKeysDialog : public wxDialog {
public:
    HotKeysDialog(wxWindow* parent, hotkeys::DeviceHotKeys keys, const wxString& product);

    // As if the user picked that text in the use or stop-using choice.
    bool choose(bool use, const wxString& text);
    wxChoice* choice(bool use) const { return use ? useChoice : stopChoice; }
    // Both choices applied to the assignments; the value to store.
    wxString value();

private:
    void handleChoice(bool use);
    void addSorted(wxChoice* choice, const wxString& text);

    hotkeys::DeviceHotKeys keys;
    wxString none;
    wxChoice* useChoice = nullptr;
    wxChoice* stopChoice = nullptr;
    // The combination last taken out of the other choice because this one chose it.
    wxString takenFromStop, takenFromUse;
};
