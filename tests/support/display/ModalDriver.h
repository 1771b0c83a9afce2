#pragma once
// Drives a real modal dialog from a test: the next dialog shown modally that
// `matches` is really shown (on the virtual display, its own modal loop
// running) and `body` runs inside that loop, so the test can look at it,
// take its picture, post bus events and wait for what the dialog does with
// them. When `body` returns, a dialog still open is ended with `endWith`.
// (wxTEST_DIALOG, by contrast, answers a dialog without showing it; it may be
// used inside `body` for prompts the dialog itself opens.)
//
//   display::ModalDriver driver(display::ModalDriver::named("serverPropertiesDialog"), [&](wxDialog& d) {
//       ... look at d, post events, display::yieldUntil(...) ...
//   });
//   choose("serverPropertiesMenuItem");
//   EXPECT_TRUE(driver.ran());

#include <wx/dialog.h>
#include <wx/modalhook.h>

#include <functional>
#include <utility>

namespace display {

class ModalDriver : public wxModalDialogHook {
public:
    using Match = std::function<bool(wxDialog*)>;
    using Body = std::function<void(wxDialog&)>;

    ModalDriver(Match matches, Body body, int endWith = wxID_CANCEL)
        : matches(std::move(matches)), body(std::move(body)), endWith(endWith) {
        Register();
    }

    // A dialog loaded from the layout under `name`.
    static Match named(const wxString& name) {
        return [name](wxDialog* d) { return d->GetName() == name; };
    }
    // A dialog of class T.
    template <class T>
    static Match ofClass() {
        return [](wxDialog* d) { return dynamic_cast<T*>(d) != nullptr; };
    }

    // True once the body has run (the dialog was shown).
    bool ran() const { return done; }
    // The result the dialog's ShowModal returned, once it has.
    int result() const { return returned; }

protected:
    int Enter(wxDialog* dialog) override {
        if (started || !matches(dialog)) return wxID_NONE;
        started = true;
        dialog->CallAfter([this, dialog] {
            body(*dialog);
            done = true;
            if (dialog->IsModal()) dialog->EndModal(endWith);
        });
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (started && !exited && matches(dialog)) {
            exited = true;
            returned = dialog->GetReturnCode();
        }
    }

private:
    Match matches;
    Body body;
    int endWith;
    bool started = false;
    bool done = false;
    bool exited = false;
    int returned = wxID_NONE;
};

}  // namespace display
