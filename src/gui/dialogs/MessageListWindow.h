#pragma once
// The message list: messages that should not each stop the user with a
// modal box (errors, "not authorised", busy devices, ...) gathered as rows
// with an error, warning or information icon in one modeless window. It is
// made on the first message, kept for the life of its main window, and
// dismissed only with OK, which empties it; the next message brings it back.
// The nickname prompt asks for a device's new name and sends it.

#include <wx/dialog.h>

#include <cstdint>

class GUIController;
class wxListCtrl;
class wxThreadEvent;

class MessageListWindow : public wxDialog {
public:
    // The window of this main frame, made (hidden) on first use; null when
    // its layout could not be loaded (logged).
    static MessageListWindow* of(wxWindow* mainFrame);

    // Adds a row; shows and raises the window when it was not showing (once
    // no modal dialog runs).
    void add(const wxString& text, int64_t style);

    int rowCount() const { return rows; }
    wxListCtrl* list() const { return mainListCtrl; }

private:
    MessageListWindow() = default;
    bool create(wxWindow* parent);
    void handleOk(wxCommandEvent& event);
    // Grows the window until its widest row shows whole, up to the screen's width.
    void widenForWidestRow();

    wxListCtrl* mainListCtrl = nullptr;
    int rows = 0;
    bool showPending = true;
};

// The openers of DisplayCoalescableMessageBox (a row in the list, or a log
// record) and DisplayNicknameChangeDialog (the nickname prompt).
void showCoalescableMessage(GUIController& gui, wxThreadEvent& event);
void changeNickname(GUIController& gui, wxThreadEvent& event);
