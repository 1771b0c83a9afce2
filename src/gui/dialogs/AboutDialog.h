#pragma once
// The About box: the client's name and version, what it does, the maker's
// line and web address, and the end-user notice compiled into the program.
// Its Statistics button closes it and then opens the latency statistics.

#include <wx/dialog.h>

class GUIController;
class wxHyperlinkEvent;
class wxThreadEvent;

namespace about {

// The maker's notice line and web address.
extern const char* const kNoticeLine;
extern const char* const kWebAddress;
// "Orvane Client 6.0.2".
wxString applicationText();
// The notice as shown: the compiled-in text without blanks and line ends
// around it; empty when it holds nothing else.
wxString noticeText(const wxString& compiledIn);
// The dialog's size: room for the notice, or without it.
wxSize dialogSize(bool withNotice);

}  // namespace about

class AboutController : public wxObject {
public:
    // Loads the dialog over the main frame with `notice` (the compiled-in
    // text) in its notice box.
    AboutController(GUIController& gui, const wxString& notice);

    bool ok() const { return loaded; }
    // Runs the dialog; then, when it was left through Statistics, opens them.
    int showModal();
    wxDialog& window() { return dialog; }

private:
    void handleStatisticsButton(wxCommandEvent& event);
    void handleWebsiteLink(wxHyperlinkEvent& event);

    wxDialog dialog;
    bool statisticsRequested = false;
    bool loaded = false;
};

// The opener of ShowAbout (the root menu's "About...").
void showAbout(GUIController& gui, wxThreadEvent& event);
