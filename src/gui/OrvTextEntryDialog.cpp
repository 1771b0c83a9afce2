/*
 * Prompts for one line of text, fitting the message to the screen beforehand and turning a
 * dismissed dialog into an empty optional.
 */
#include "OrvTextEntryDialog.h"

#include <wx/textctrl.h>

#include "Globals.h"
#include "MessageBoxes.h"
#include "Questions.h"

// The message is laid out before the base dialog is built, hence measured against `parent`; the
// buttons can be labelled only afterwards.
OrvTextEntryDialog::OrvTextEntryDialog(wxWindow* parent, const wxString& message, const wxString& initialText,
                                       long style)
    : wxTextEntryDialog(parent, promptText(message, parent).text, kClientName, initialText, style) {
    if (m_textctrl) m_textctrl->SelectAll();
    labelPromptButtons(*this);
}

OrvTextEntryDialog::~OrvTextEntryDialog() = default;

std::optional<wxString> OrvTextEntryDialog::answer() {
    if (!questions::agreed(questions::kPrompt, ShowModal())) return std::nullopt;
    return GetValue();
}

bool OrvTextEntryDialog::TransferDataToWindow() {
    const bool done = wxTextEntryDialog::TransferDataToWindow();
    if (m_textctrl) m_textctrl->SelectAll();
    return done;
}
