#include "CustomLogViewerController.h"

#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cstdlib>

#include "LogLine.h"
#include "ModalWatch.h"
#include "Payloads.h"
#include "Translation.h"
#include "WindowPlacement.h"

CustomLogViewerController::CustomLogViewerController(wxWindow* parent, const wxString& logTarget) {
    dialog = wxXmlResource::Get()->LoadDialog(parent, "customLogViewer");
    // Its lines wrap between words only (the layout says so): the toolkit's
    // default breaks a word too long for a line as well, measuring it again
    // from its start for each break, and a few dozen records of one word of
    // 4,000 characters held the window for seconds. Such a word runs on
    // past the window's edge instead.
    logTextCtrl = XRCCTRL(*dialog, "logTextCtrl", wxTextCtrl);
    clearButton = XRCCTRL(*dialog, "clearButton", wxButton);
    copyButton = XRCCTRL(*dialog, "copyButton", wxButton);
    closeButton = XRCCTRL(*dialog, "closeButton", wxButton);

    if (!logTarget.empty()) {
        // The translation's "%s" is filled by replacement, never by a
        // printf-style formatter.
        wxString note = logTarget == "OSEventLog" ? wxString("The log has been redirected to syslog")
                                                  : translate("LOG_REDIRECTED_MSG");
        note.Replace("%s", logTarget, false);
        logTextCtrl->AppendText(note);
        clearButton->Disable();
        copyButton->Disable();
    }

    bindings.bind(EventId::LogItemAdded, &CustomLogViewerController::handleLogItem, this);
    bindings.bind(EventId::ClearLogText, &CustomLogViewerController::handleClearLogText, this);
    bindings.bind(EventId::ShowLogViewer, &CustomLogViewerController::handleShowLogViewer, this);
    bindings.bind(EventId::ScrollLogToEnd, &CustomLogViewerController::handleScrollToEnd, this);

    dialog->Bind(wxEVT_CLOSE_WINDOW, &CustomLogViewerController::handleClose, this);
    clearButton->Bind(wxEVT_BUTTON, &CustomLogViewerController::handleClearButton, this);
    copyButton->Bind(wxEVT_BUTTON, &CustomLogViewerController::handleCopyButton, this);
    closeButton->Bind(wxEVT_BUTTON, &CustomLogViewerController::handleCloseButton, this);
    // Escape is the Close button.
    dialog->SetEscapeId(closeButton->GetId());

    dialog->Bind(wxEVT_SIZE, &CustomLogViewerController::handleSize, this);
    dialog->SetSize(550, 250);
    keeper = std::make_unique<PositionKeeper>(*dialog);
    // The main window gets its place from the desktop only as the desktop
    // shows it (at the first start, wherever the window manager puts it).
    if (auto* frame = dynamic_cast<wxTopLevelWindow*>(parent))
        frameShown = std::make_unique<DesktopShows>(*frame, [this, frame] { keepBeside(*frame); });
    shown = std::make_unique<DesktopShows>(*dialog, [] {});
}

// The dialog's and buttons' bindings to this handler go with it (the toolkit
// disconnects a sink when it is destroyed); the dialog goes with the frame.
CustomLogViewerController::~CustomLogViewerController() {
    bindings.unbindAll();
    modalWatch().cancel(*dialog);
}

void CustomLogViewerController::placeBeside(wxTopLevelWindow& frame) {
    std::optional<wxRect> area;
    const int index = wxDisplay::GetFromWindow(&frame);
    if (index != wxNOT_FOUND) area = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
    const wxPoint at = logWindowPosition(wxRect(frameOrigin(frame), frame.GetSize()), dialog->GetSize(), area);
    keeper->moveTo(at);
    constexpr std::size_t kRemembered = 4;
    placements.push_back(at);
    if (placements.size() > kRemembered) placements.pop_front();
}

void CustomLogViewerController::keepBeside(wxTopLevelWindow& frame) {
    // A window manager may shift a window by a few pixels; the user moves it further.
    constexpr int kShift = 10;
    // Not beside a frame the toolkit is passing through a few pixels' size:
    // its next real size places the log window again.
    if (isPassingSize(frame.GetSize())) return;
    // Nor beside a frame the desktop does not show yet: the toolkit has it
    // where it was asked to be, or in the screen's corner. Its map places the
    // log window.
    if (frameShown && frameShown->waiting()) return;
    // A log window the desktop does not show yet has not been moved by the
    // user; the toolkit does not know where it is either.
    const bool arriving = shown && shown->waiting();
    const wxPoint at = frameOrigin(*dialog);
    const bool ours = arriving || std::any_of(placements.begin(), placements.end(), [&](const wxPoint& p) {
        return std::abs(at.x - p.x) <= kShift && std::abs(at.y - p.y) <= kShift;
    });
    if (placements.empty() || ours) placeBeside(frame);
}

void CustomLogViewerController::handleSize(wxSizeEvent& event) {
    if (!isPassingSize(event.GetSize())) event.Skip();
}

void CustomLogViewerController::handleLogItem(wxThreadEvent& event) {
    const auto item = bus::payloadIf<LogItemEvent>(event);
    if (!item) return;
    const std::time_t when =
        item->info.timestampMS ? static_cast<std::time_t>(item->info.timestampMS / 1000) : item->info.timestamp;
    const wxString line = formatLogLine(when, item->level, item->message) + "\n";
    logTextCtrl->AppendText(line);
    recordLengths.push_back(static_cast<long>(line.length()));
    if (recordLengths.size() > kKeptRecords) {
        // The oldest tenth goes at once, so that trimming is rare.
        long dropped = 0;
        while (recordLengths.size() > kKeptRecords - kKeptRecords / 10) {
            dropped += recordLengths.front();
            recordLengths.pop_front();
        }
        logTextCtrl->Remove(0, dropped);
        logTextCtrl->SetInsertionPointEnd();
    }
    if (item->level <= wxLOG_Warning) popUp();
}

void CustomLogViewerController::handleClearLogText(wxThreadEvent&) {
    logTextCtrl->Clear();
    recordLengths.clear();
}

void CustomLogViewerController::handleShowLogViewer(wxThreadEvent&) { popUp(); }

void CustomLogViewerController::popUp() {
    modalWatch().showWhenFree(*dialog, [this] { showLogViewer(); });
}

void CustomLogViewerController::showLogViewer() {
    if (auto* frame = dynamic_cast<wxTopLevelWindow*>(dialog->GetParent()); frame && !dialog->IsShown())
        keepBeside(*frame);
    dialog->Show();
    dialog->Iconize(false);
    dialog->Raise();
    wxWindow* focus = wxWindow::FindFocus();
    if (!focus || wxGetTopLevelParent(focus) != dialog) dialog->SetFocus();
    bus::post(EventId::ScrollLogToEnd);
}

void CustomLogViewerController::handleScrollToEnd(wxThreadEvent&) {
    logTextCtrl->ShowPosition(logTextCtrl->GetLastPosition());
}

void CustomLogViewerController::handleClearButton(wxCommandEvent&) { bus::post(EventId::ClearLog); }

void CustomLogViewerController::handleCopyButton(wxCommandEvent&) {
    if (!wxTheClipboard->Open()) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(translate("CLIPBOARD_OPEN_FAILED"), MessageBoxEvent::kError));
        return;
    }
    wxTheClipboard->SetData(new wxTextDataObject(logTextCtrl->GetValue()));
    wxTheClipboard->Close();
}

void CustomLogViewerController::handleCloseButton(wxCommandEvent&) { dialog->Hide(); }

void CustomLogViewerController::handleClose(wxCloseEvent& event) {
    dialog->Hide();
    if (event.CanVeto()) event.Veto();
}
