#pragma once
// The client's message boxes and questions, and the buttons of the toolkit's
// prompts, in the user's language: every message box of the windows is one of
// these. (The toolkit words its stock buttons after its own catalogues and the
// system's locale, never after the client's language.) Every answer to a
// question is read by the rule of Questions.h: dismissing one never goes ahead.
//
//   if (userAgrees(questions::kRestoreDefaults, translate(questions::kRestoreDefaults.textKey))) ...
//   showMessageBox(translate("SOME_ERROR"), wxOK | wxICON_ERROR);

#include <wx/msgdlg.h>

#include <optional>

#include "MessageBoxText.h"
#include "Questions.h"

class wxDialog;

// A message box of the desktop's under the client's name. `style` as
// wxMessageDialog takes it; its OK, Yes, No and Cancel buttons are labelled
// from the language table. A caller that words a button its own way labels it
// again after construction.
// Shown, the box stays within the work area of its parent's screen (of the
// smallest screen without a parent): a message the desktop's box would show
// wider or taller than that is laid out in lines that fit, as
// MessageBoxText.h says, and GetMessage() gives those lines from then on.
class ClientMessageDialog : public wxMessageDialog {
public:
    ClientMessageDialog(wxWindow* parent, const wxString& message, long style);
    int ShowModal() override;
};

// The text a ClientMessageDialog over `parent` shows of `message`, as
// msgbox::shownText gives it for the work area of the box's screen, measured
// in the font of the desktop's box.
msgbox::ShownText boxText(const wxString& message, wxWindow* parent);
// The same for the message of a prompt (OrvTextEntryDialog), whose label
// does not wrap at all: a text whose lines fit the screen is shown as it is,
// any other in lines of a message box's width.
msgbox::ShownText promptText(const wxString& message, wxWindow* parent);

// Shows `message` as wxMessageBox does (an information icon, or a question
// icon for Yes and No, unless `style` names one; OK unless it names other
// buttons) and answers as it does: wxOK, wxYES, wxNO or wxCANCEL (also after
// Escape or the close box). The client's own questions go through
// userAgrees or showQuestionBox instead.
int showMessageBox(const wxString& message, long style, wxWindow* parent = nullptr);

// Shows a question's text in a message box of `style` over `parent` (none:
// centred on the screen) and returns what its modal run returned, for
// questions::choiceOf to read.
int showQuestionBox(const wxString& text, long style, wxWindow* parent = nullptr);

// Asks `question` with `text` (its text in the user's language, formatted):
// whether the user went ahead its first way (Yes, or OK).
bool userAgrees(const questions::Question& question, const wxString& text, wxWindow* parent = nullptr);

// Labels the OK and Cancel buttons of a prompt the toolkit made (a text or
// password entry dialog) from the language table, and fits the prompt to them.
void labelPromptButtons(wxDialog& prompt);

// Asks for a password in the toolkit's password prompt, centred, its buttons
// labelled as above: what was typed, none when the prompt was cancelled.
std::optional<wxString> askForPassword(wxWindow* parent, const wxString& message, const wxString& caption);
