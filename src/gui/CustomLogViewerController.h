#pragma once
// The log window ("System Messages"): the in-memory log's records as lines of
// text, shown by itself on warnings and errors (after the modal dialog that
// runs, if one does), with clear, copy and close; Escape is Close.
// Its dialog comes from the main layout, which must already be loaded.

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/textctrl.h>

#include <deque>
#include <memory>

#include "EventBus.h"
#include "MemoryCustomLog.h"

class DesktopShows;
class PositionKeeper;
class wxTopLevelWindow;

class CustomLogViewerController : public wxEvtHandler {
public:
    // `logTarget`: the log option's text; when set, the window only says
    // where the log went.
    CustomLogViewerController(wxWindow* parent, const wxString& logTarget);
    ~CustomLogViewerController() override;

    // Places the window: its left edge at the middle of `frame`, 30 pixels
    // above the frame's top edge, moved inside the frame's display where
    // that would leave it.
    void placeBeside(wxTopLevelWindow& frame);
    // Places it beside `frame` (its parent) again unless the user has moved
    // it since it was last placed: the desktop may place the main window only
    // after both were made, and may move it later. Beside a frame the desktop
    // does not show yet it waits until the desktop does.
    void keepBeside(wxTopLevelWindow& frame);

    // Unbinds the four bus handlers (the controller's stop).
    void unbindBus() { bindings.unbindAll(); }

    // Shows, raises and focuses the window at once.
    void showLogViewer();
    // showLogViewer, once no modal dialog runs: a window shown over a modal
    // dialog could not be used, nor even closed, until the dialog ends.
    void popUp();

    // The window keeps the newest records, as many as the in-memory log
    // does: a text control that only grew would get slower with every line
    // a long session (or a chatty server) adds.
    static constexpr std::size_t kKeptRecords = MemoryCustomLog::kDefaultLimit;

    wxDialog* dialog = nullptr;
    wxTextCtrl* logTextCtrl = nullptr;
    wxButton* clearButton = nullptr;
    wxButton* copyButton = nullptr;
    wxButton* closeButton = nullptr;

private:
    void handleLogItem(wxThreadEvent& event);
    void handleClearLogText(wxThreadEvent& event);
    void handleShowLogViewer(wxThreadEvent& event);
    void handleScrollToEnd(wxThreadEvent& event);
    void handleClearButton(wxCommandEvent& event);
    void handleCopyButton(wxCommandEvent& event);
    void handleCloseButton(wxCommandEvent& event);
    void handleClose(wxCloseEvent& event);
    void handleSize(wxSizeEvent& event);

    std::unique_ptr<PositionKeeper> keeper;
    // Whether the desktop shows the main window and this one yet: neither has
    // a place before.
    std::unique_ptr<DesktopShows> frameShown;
    std::unique_ptr<DesktopShows> shown;
    // Where this controller put the window lately, newest last: a move asked
    // for may still be on its way when the frame moves again, so the window
    // is still where we had it while it stands at any of these.
    std::deque<wxPoint> placements;
    // The length of each record's text in the control, oldest first.
    std::deque<long> recordLengths;
    bus::Bindings bindings;
};
