/*
 * Fills the About box and runs it as a modal dialog. The constructor loads the layout, looks up
 * its controls, binds the two handlers and sets the texts and size; showAbout runs the dialog only
 * if that got past the lookup. The Statistics handler just sets a flag and ends the modal loop,
 * and showModal acts on the flag after the loop has returned.
 */
#include "AboutDialog.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DesktopServices.h"
#include "DialogLayout.h"
#include "EmbeddedFiles.h"
#include "EventBus.h"
#include "GUIController.h"
#include "Globals.h"

using dialoglayout::control;

namespace about {

const char* const kNoticeLine = "Copyright \u00a9 Orvane. All rights reserved.";
const char* const kWebAddress = "https://www.orvane.example";

wxString applicationText() { return wxString::Format("%s %s", kClientName, kClientVersion); }

wxString noticeText(const wxString& compiledIn) {
    wxString text = compiledIn;
    text.Trim(true).Trim(false);
    return text;
}

wxSize dialogSize(bool withNotice) { return withNotice ? wxSize(450, 450) : wxSize(450, 250); }

}  // namespace about

AboutController::AboutController(GUIController& gui, const wxString& notice) {
    if (!dialoglayout::load(dialog, gui.mainFrame(), "aboutDialog")) return;
    auto* application = control<wxStaticText>(dialog, "applicationLabel");
    auto* description = control<wxStaticText>(dialog, "descriptionLabel");
    auto* copyright = control<wxStaticText>(dialog, "copyrightLabel");
    auto* website = control<wxHyperlinkCtrl>(dialog, "websiteLabel");
    auto* license = control<wxTextCtrl>(dialog, "licenseTextBox");
    auto* statistics = control<wxButton>(dialog, "statisticsButton");
    // One missing control leaves ok() false with nothing bound, so the code below uses these
    // pointers without null checks.
    if (!application || !description || !copyright || !website || !license || !statistics) return;
    loaded = true;

    statistics->Bind(wxEVT_BUTTON, &AboutController::handleStatisticsButton, this);
    // The address opens through the desktop, as every web page of the client does.
    website->Bind(wxEVT_HYPERLINK, &AboutController::handleWebsiteLink, this);
    // The statistics are the client's own; its service's front end has none.
    if (gui.isServiceMode()) statistics->Hide();

    application->SetLabel(about::applicationText());
    description->SetLabel("Use USB devices over a network");
    copyright->SetLabel(wxString::FromUTF8(about::kNoticeLine));
    website->SetLabel(about::kWebAddress);
    website->SetURL(about::kWebAddress);

    // A notice of nothing but blanks trims to empty and counts as none.
    const wxString text = about::noticeText(notice);
    if (!text.empty()) {
        license->AppendText(text);
    } else if (wxSizer* box = license->GetContainingSizer()) {
        box->ShowItems(false);
        // The buttons stay at the bottom, where the box took the room.
        if (wxSizer* column = dialog.GetSizer()) {
            const wxSizerItemList& rows = column->GetChildren();
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i]->GetSizer() == box) {
                    // The spacer takes the hidden row's index and pushes that row down one: with
                    // the box at 2, the spacer becomes 2 and the box 3. Without the break the loop
                    // would meet the box again at 3 and insert without end.
                    column->InsertStretchSpacer(i);
                    break;
                }
        }
    }
    dialog.SetSize(about::dialogSize(!text.empty()));
    dialog.Layout();
    dialog.CentreOnScreen(wxBOTH);
    // AppendText leaves the caret at the end; a long notice should open at its first line.
    license->SetInsertionPoint(0);
    license->ShowPosition(0);
}

int AboutController::showModal() {
    // Cleared for each run, so an earlier click cannot open the statistics again.
    statisticsRequested = false;
    const int result = dialog.ShowModal();
    // Opened only now that the About box is gone.
    if (statisticsRequested) bus::post(EventId::ShowStatistics);
    return result;
}

void AboutController::handleStatisticsButton(wxCommandEvent&) {
    statisticsRequested = true;
    dialog.EndModal(0);
}

// The event is not skipped, which keeps the control from also launching the browser itself.
void AboutController::handleWebsiteLink(wxHyperlinkEvent& event) { openWebPage(event.GetURL()); }

void showAbout(GUIController& gui, wxThreadEvent&) {
    AboutController controller(gui, getEmbeddedFile("license.txt"));
    if (controller.ok()) controller.showModal();
}
