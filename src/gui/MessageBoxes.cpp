#include "MessageBoxes.h"

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>

#include <utility>

#include "Globals.h"
#include "Translation.h"

ClientMessageDialog::ClientMessageDialog(wxWindow* parent, const wxString& message, long style)
    : wxMessageDialog(parent, message, kClientName, style) {
    // All four, also those the style does not show: once one button has a
    // label of the client's, the toolkit takes every label from here.
    SetYesNoCancelLabels(translate("YES_BUTTON_LABEL"), translate("NO_BUTTON_LABEL"), translate("CANCEL_BUTTON_LABEL"));
    SetOKLabel(translate("OK_BUTTON_LABEL"));
}

int showMessageBox(const wxString& message, long style, wxWindow* parent) {
    if (!(style & wxICON_NONE) && !(style & wxICON_MASK)) style |= style & wxYES ? wxICON_QUESTION : wxICON_INFORMATION;
    if (!(style & (wxOK | wxYES_NO | wxCANCEL))) style |= wxOK;
    ClientMessageDialog box(parent, message, style);
    switch (box.ShowModal()) {
    case wxID_OK:
        return wxOK;
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    default:
        return wxCANCEL;
    }
}

int showQuestionBox(const wxString& text, long style, wxWindow* parent) {
    ClientMessageDialog box(parent, text, style);
    return box.ShowModal();
}

bool userAgrees(const questions::Question& question, const wxString& text, wxWindow* parent) {
    return questions::agreed(question, showQuestionBox(text, question.style, parent));
}

void labelPromptButtons(wxDialog& prompt) {
    const std::pair<int, const char*> buttons[] = {{wxID_OK, "OK_BUTTON_LABEL"}, {wxID_CANCEL, "CANCEL_BUTTON_LABEL"}};
    for (const auto& [id, key] : buttons)
        if (wxWindow* button = prompt.FindWindow(id)) button->SetLabel(translate(key));
    if (prompt.GetSizer()) prompt.GetSizer()->SetSizeHints(&prompt);
}

std::optional<wxString> askForPassword(wxWindow* parent, const wxString& message, const wxString& caption) {
    wxPasswordEntryDialog prompt(parent, message, caption, wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    labelPromptButtons(prompt);
    if (!questions::agreed(questions::kPrompt, prompt.ShowModal())) return std::nullopt;
    return prompt.GetValue();
}
