#pragma once
// A main window with the program's window openers registered, as the
// program starts it, and helpers that open its dialogs as a user does.

#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "MessageBoxAnswers.h"
#include "ModalDriver.h"
#include "ProgramWindows.h"
#include "TreeFixture.h"
#include "WindowServices.h"

class DialogTest : public TreeTest {
protected:
    void SetUp() override { registerWindows(windowServices()); }
    void TearDown() override {
        TreeTest::TearDown();
        windowServices() = WindowServices();
    }

    // Right-click on `item` (nothing else selected), then the menu item `name`.
    void chooseFor(const wxTreeItemId& item, const char* name) {
        gui->popupMenu = [](wxMenu&) {};
        tree().UnselectAll();
        gui->showTreeContextMenu(item);
        tree().SetFocusedItem(item);
        choose(name);
    }

    // The control `name` of `dialog`. A layout without it is broken beyond
    // what one test can report.
    template <class T>
    static T& in(wxWindow& dialog, const char* name) {
        T* c = dynamic_cast<T*>(dialog.FindWindow(wxXmlResource::GetXRCID(name)));
        if (!c) {
            std::fprintf(stderr, "the dialog has no control %s\n", name);
            std::abort();
        }
        return *c;
    }

    // What a control of a dialog shows.
    static wxString text(wxWindow& d, const char* name) { return in<wxTextCtrl>(d, name).GetValue(); }
    static wxString label(wxWindow& d, const char* name) { return in<wxStaticText>(d, name).GetLabel(); }
    static bool shown(wxWindow& d, const char* name) { return in<wxWindow>(d, name).IsShown(); }
    // The rows of the list box "listBox" of a dialog, in order.
    static std::vector<wxString> listRows(wxWindow& d) {
        auto& list = in<wxListBox>(d, "listBox");
        std::vector<wxString> out;
        for (unsigned i = 0; i < list.GetCount(); ++i) out.push_back(list.GetString(i));
        return out;
    }

    // Posts an event and lets the bus deliver it while a dialog runs.
    template <EventId Id, class T>
    static void deliver(const T& payload) {
        bus::post<Id>(payload);
        testbus::pump();
    }

    // Clicks a button or link of a dialog as a user does.
    static void click(wxWindow& control) {
        if (auto* link = dynamic_cast<wxHyperlinkCtrl*>(&control)) {
            wxHyperlinkEvent event(link, link->GetId(), link->GetURL());
            link->GetEventHandler()->ProcessEvent(event);
            return;
        }
        wxCommandEvent event(wxEVT_BUTTON, control.GetId());
        event.SetEventObject(&control);
        control.GetEventHandler()->ProcessEvent(event);
    }
};

// A text prompt answered with `value` (OK) or cancelled; keeps the text it
// offered, its caption and the prompt's text (its lines as the user reads
// them).
class ExpectTextEntry : public wxExpectModalBase<wxTextEntryDialog> {
public:
    ExpectTextEntry(const wxString& value, int answer, wxString* offered = nullptr, wxString* caption = nullptr,
                    wxString* message = nullptr)
        : value(value), answer(answer), offered(offered), caption(caption), message(message) {}

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override {
        if (offered) *offered = dialog->GetValue();
        if (caption) *caption = dialog->GetTitle();
        if (message) {
            message->clear();
            collectTexts(*dialog, *message);
        }
        if (answer == wxID_OK) dialog->SetValue(value);
        return answer;
    }

private:
    static void collectTexts(wxWindow& window, wxString& into) {
        for (wxWindow* child : window.GetChildren()) {
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                into += (into.empty() ? "" : "\n") + text->GetLabelText();
            collectTexts(*child, into);
        }
    }

    wxString value;
    int answer;
    wxString* offered;
    wxString* caption;
    wxString* message;
};

