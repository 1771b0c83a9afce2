#include "MessageListWindow.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/weakref.h>

#include <algorithm>

#include "DialogLayout.h"
#include "EmbeddedImages.h"
#include "GUIController.h"
#include "Globals.h"
#include "MessageListRules.h"
#include "ModalWatch.h"
#include "OrvTextEntryDialog.h"
#include "Payloads.h"
#include "Settings.h"
#include "Translation.h"
#include "WindowPlacement.h"
#include "WindowTypes.h"

namespace {

// In the order of messagelist::Icon.
const char* const kRowIcons[] = {"sign-error-icon.svg", "sign-warning-icon.svg", "sign-info-icon.svg"};

}  // namespace

MessageListWindow* MessageListWindow::of(wxWindow* mainFrame) {
    // One window, made on the first message; it goes with its main frame.
    static wxWeakRef<MessageListWindow> current;
    if (current && current->GetParent() == mainFrame) return current.get();
    auto* window = new MessageListWindow;
    if (!window->create(mainFrame)) {
        delete window;
        return nullptr;
    }
    current = window;
    return window;
}

bool MessageListWindow::create(wxWindow* parent) {
    if (!wxXmlResource::Get()->LoadDialog(this, parent, "ListMsgBox")) {
        wxLogError("The layout \"%s\" could not be loaded", "ListMsgBox");
        return false;
    }
    mainListCtrl = dialoglayout::control<wxListCtrl>(*this, "mainListCtrl");
    auto* ok = dialoglayout::control<wxButton>(*this, "okButton");
    if (!mainListCtrl || !ok) return false;
    SetTitle(kClientName);
    ok->Bind(wxEVT_BUTTON, &MessageListWindow::handleOk, this);
    // Escape dismisses the list as OK does.
    SetEscapeId(ok->GetId());

    mainListCtrl->SetBackgroundColour(GetBackgroundColour());
    mainListCtrl->InsertColumn(0, "Message", wxLIST_FORMAT_LEFT, -1);
    SetSize(FromDIP(wxSize(550, 80)));
    CentreOnParent();

    auto* images = new wxImageList(16, 16, true, 3);
    for (const char* file : kRowIcons) images->Add(getEmbeddedBitmapBundle(file, wxSize(16, 16)).GetBitmap(wxSize(16, 16)));
    mainListCtrl->AssignImageList(images, wxIMAGE_LIST_SMALL);
    showPending = true;
    return true;
}

void MessageListWindow::add(const wxString& text, int64_t style) {
    mainListCtrl->InsertItem(rows++, messagelist::rowText(text), messagelist::iconFor(style));
    mainListCtrl->SetColumnWidth(0, wxLIST_AUTOSIZE);
    widenForWidestRow();
    mainListCtrl->Refresh();
    mainListCtrl->SetFocus();
    if (!showPending) return;
    // Shown and raised once; later messages while it shows only add rows.
    showPending = false;
    // Not over a modal dialog, where it could not be dismissed: after it.
    modalWatch().showWhenFree(*this, [this] {
        Show();
        Raise();
    });
}

void MessageListWindow::widenForWidestRow() {
    Layout();
    // Room for a vertical scroll bar too, which more rows bring.
    const int wanted = mainListCtrl->GetColumnWidth(0) + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    const int room = mainListCtrl->GetClientSize().GetWidth();
    if (wanted <= room) return;
    // Never wider than the screen it is on; a row longer than that scrolls.
    const wxRect area = wxDisplay(this).GetClientArea();
    // Where the desktop shows it: just after the show the toolkit can still
    // hold a place from before the window manager framed it (its inside at
    // the screen's corner), and moving there would put the title bar above
    // the screen.
    wxRect frame(frameOrigin(*this), GetSize());
    const int width = std::min(frame.width + wanted - room, area.width);
    if (width <= frame.width) return;
    // It grows on both sides, as centred as it was, and stays on the screen.
    frame.x -= (width - frame.width) / 2;
    frame.width = width;
    frame.x = std::max(area.x, std::min(frame.x, area.GetRight() + 1 - width));
    frame.y = std::max(area.y, std::min(frame.y, area.GetBottom() + 1 - frame.height));
    SetSize(frame);
    Layout();
}

void MessageListWindow::handleOk(wxCommandEvent&) {
    mainListCtrl->DeleteAllItems();
    rows = 0;
    Hide();
    showPending = true;
}

void showCoalescableMessage(GUIController& gui, wxThreadEvent& event) {
    const auto box = bus::payloadIf<MessageBoxEvent>(event);
    if (!box) return;
    if (messagelist::goesToLog(gui.isServiceMode(), gui.logTargetText())) {
        if (wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT)) wxLogMessage("%s", box->message);
        return;
    }
    if (MessageListWindow* window = MessageListWindow::of(gui.mainFrame()))
        window->add(box->message, box->style);
    else
        wxLogWarning("%s", box->message);  // the text still reaches the user, through the log window
}

namespace {

bool isOrHolds(wxWindow* window, const wxWindow* wanted) {
    if (window == wanted) return true;
    for (wxWindow* child : window->GetChildren())
        if (isOrHolds(child, wanted)) return true;
    return false;
}

// The payload names its prompt's parent by pointer; a window that has gone
// since the request was posted is not used.
bool isLiveWindow(const wxWindow* window) {
    if (!window) return false;
    for (wxWindow* top : wxTopLevelWindows)
        if (isOrHolds(top, window)) return !window->IsBeingDeleted();
    return false;
}

}  // namespace

void changeNickname(GUIController& gui, wxThreadEvent& event) {
    const auto prompt = bus::payloadIf<DisplayNicknameChangeDialogPayload>(event);
    if (!prompt) return;
    wxWindow* parent = isLiveWindow(prompt->parent) ? prompt->parent : gui.mainFrame();
    OrvTextEntryDialog ask(parent, prompt->prompt, prompt->currentNickname);
    const std::optional<wxString> typed = ask.answer();
    if (!typed) return;
    const auto request = nickname::request(*prompt, *typed, [&gui] {
        return settings::read(&gui.app(), settings::QualifyNicknameByAddress);
    });
    if (!request) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(translate("NICKNAME_COMMA_ERROR"), MessageBoxEvent::kWarning));
        return;
    }
    bus::post<EventId::SendSetDeviceNickname>(*request);
}
