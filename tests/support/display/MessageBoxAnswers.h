#pragma once
// Answers the message boxes the client shows while a test runs, without
// showing them, and keeps what each one said: its text, caption, style and
// the words on the buttons its style shows.

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <vector>

// The words on the buttons `box` shows, in the order OK, Yes, No, Cancel
// (those of its style). Where the client words none, the toolkit's own.
inline std::vector<wxString> buttonLabels(wxMessageDialog& box) {
    const long style = box.GetMessageDialogStyle();
    std::vector<wxString> labels;
    if (style & wxOK) labels.push_back(box.GetOKLabel());
    if (style & wxYES) labels.push_back(box.GetYesLabel());
    if (style & wxNO) labels.push_back(box.GetNoLabel());
    if (style & wxCANCEL) labels.push_back(box.GetCancelLabel());
    return labels;
}

// Answers every message box shown while it lives with `answer` (wxID_YES,
// wxID_NO, ...). Other dialogs are left to the other hooks (a ModalDriver
// shows them).
class MessageBoxAnswers : public wxModalDialogHook {
public:
    struct Box {
        wxString message;
        wxString caption;
        long style = 0;
        bool hasParent = false;
        wxString yesLabel, noLabel;    // the words on its Yes and No buttons
        std::vector<wxString> buttons;  // on every button it shows, as buttonLabels() gives them
    };
    explicit MessageBoxAnswers(int answer) : answer(answer) { Register(); }

    std::vector<Box> boxes;

    // The texts of the boxes shown, each of them expected to be an error box.
    std::vector<wxString> errorTexts() const {
        std::vector<wxString> out;
        for (const Box& box : boxes) {
            EXPECT_TRUE(box.style & wxICON_ERROR) << box.message;
            out.push_back(box.message);
        }
        return out;
    }

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        if (!box) return wxID_NONE;
        boxes.push_back({box->GetMessage(), box->GetTitle(), box->GetMessageDialogStyle(), box->GetParent() != nullptr,
                         box->GetYesLabel(), box->GetNoLabel(), buttonLabels(*box)});
        return answer;
    }
    void Exit(wxDialog*) override {}

private:
    int answer;
};
