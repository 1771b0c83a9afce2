#include "OrvTextEntryDialog.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <utility>

#include "Globals.h"
#include "Translation.h"

OrvTextEntryDialog::OrvTextEntryDialog(wxWindow* parent, const wxString& message, const wxString& initialText,
                                       long style)
    : wxTextEntryDialog(parent, message, kClientName, initialText, style) {
    if (m_textctrl) m_textctrl->SelectAll();
    // The toolkit's stock buttons follow its own catalogues, not the
    // client's language.
    const std::pair<int, const char*> buttons[] = {{wxID_OK, "OK_BUTTON_LABEL"}, {wxID_CANCEL, "CANCEL_BUTTON_LABEL"}};
    for (const auto& [id, key] : buttons)
        if (wxWindow* button = FindWindow(id)) button->SetLabel(translate(key));
    if (GetSizer()) GetSizer()->SetSizeHints(this);
}

OrvTextEntryDialog::~OrvTextEntryDialog() = default;

bool OrvTextEntryDialog::TransferDataToWindow() {
    const bool done = wxTextEntryDialog::TransferDataToWindow();
    if (m_textctrl) m_textctrl->SelectAll();
    return done;
}
