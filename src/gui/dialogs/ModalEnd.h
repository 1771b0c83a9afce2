#pragma once
// Ends a modal dialog from a bus handler. A dialog's own handlers may run
// while a prompt it opened is up (its link closes while the user types a new
// name); ending the dialog then would stop the prompt's event loop instead of
// its own and leave both stuck. So the end waits until every modal dialog
// opened above this one has closed.

#include <wx/dialog.h>
#include <wx/modalhook.h>

class ModalEnd : public wxModalDialogHook {
public:
    explicit ModalEnd(wxDialog& dialog);

    // Ends the dialog's modal run with `result` now, or as soon as the modal
    // dialogs above it have closed. Nothing when it is not running.
    void end(int result);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    wxDialog& dialog;
    int above = 0;  // modal dialogs running above this one
    bool pending = false;
    int pendingResult = wxID_NONE;
};
