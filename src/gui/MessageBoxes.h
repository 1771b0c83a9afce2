#pragma once
// The client's message boxes and questions, and the buttons of the toolkit's
// prompts, in the user's language: every message box of the windows is one of
// these. (The toolkit words its stock buttons after its own catalogues and the
// system's locale, never after the client's language.)
//
//   ClientMessageDialog ask(frame, translate("IGNORE_DEVICE_QUESTION"), wxYES_NO | wxICON_QUESTION);
//   if (ask.ShowModal() == wxID_YES) ...
//   showMessageBox(translate("SOME_ERROR"), wxOK | wxICON_ERROR);

#include <wx/msgdlg.h>

#include <optional>

class wxDialog;

// A message box of the desktop's under the client's name. `style` as
// wxMessageDialog takes it; its OK, Yes, No and Cancel buttons are labelled
// from the language table. A caller that words a button its own way labels it
// again after construction.
class ClientMessageDialog : public wxMessageDialog {
public:
    ClientMessageDialog(wxWindow* parent, const wxString& message, long style);
};

// Shows `message` as wxMessageBox does (an information icon, or a question
// icon for Yes and No, unless `style` names one; OK unless it names other
// buttons) and answers as it does: wxOK, wxYES, wxNO or wxCANCEL.
int showMessageBox(const wxString& message, long style, wxWindow* parent = nullptr);

// Labels the OK and Cancel buttons of a prompt the toolkit made (a text or
// password entry dialog) from the language table, and fits the prompt to them.
void labelPromptButtons(wxDialog& prompt);

// Asks for a password in the toolkit's password prompt, centred, its buttons
// labelled as above: what was typed, none when the prompt was cancelled.
std::optional<wxString> askForPassword(wxWindow* parent, const wxString& message, const wxString& caption);
