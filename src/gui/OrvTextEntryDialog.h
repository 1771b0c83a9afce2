#pragma once
// The one-line text prompt of the whole client: every window, menu and page
// script that asks for a single line of text asks through this dialog, with
// the client's name as its caption and the initial text selected, so that
// typing replaces it. It checks nothing itself; callers judge the answer.
//
//   OrvTextEntryDialog ask(parent, translate("RENAME_SERVER_MSG"), currentName);
//   if (const std::optional<wxString> name = ask.answer()) use(*name);
//
// After Cancel, GetValue() is still the initial text. A message with lines
// wider than the screen is shown in lines that fit (MessageBoxes.h,
// promptText).

#include <wx/textdlg.h>

#include <optional>

class OrvTextEntryDialog : public wxTextEntryDialog {
public:
    // OK and Cancel, placed by the desktop beside its parent.
    static constexpr long kStyle = wxOK | wxCANCEL;
    // The same, centred on the screen (the administration page's script prompt).
    static constexpr long kCentredStyle = wxOK | wxCANCEL | wxCENTRE;

    OrvTextEntryDialog(wxWindow* parent, const wxString& message, const wxString& initialText,
                       long style = kStyle);
    ~OrvTextEntryDialog() override;

    // Runs the prompt modally: the text when the user went ahead with OK
    // (or Enter); none when it was dismissed (Cancel, Escape, the close box).
    std::optional<wxString> answer();

    // The text field, for tests that look at what the user would see.
    wxTextCtrl* textField() const { return m_textctrl; }

protected:
    // The toolkit writes the stored text into the field again as the dialog
    // is shown, which moves the cursor to its end; the selection is renewed.
    bool TransferDataToWindow() override;
};
