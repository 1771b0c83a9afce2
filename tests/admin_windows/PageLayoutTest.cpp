// What the page's window makes of its controls as it lays them out, on a
// live page: labels that would wrap into more lines than the bounds allow
// are shown cut, and every control gets the room its own parts take (the
// toolkit asserts on less).

#include <dlfcn.h>
#include <wx/button.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <string>
#include <vector>

#include "ForeignWindows.h"
#include "PageFixture.h"
#include "ScriptOutcome.h"

namespace {

using namespace pagetest;
using Clock = std::chrono::steady_clock;

template <class F>
F toolkitCall(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

// How the toolkit ends a label's text that does not fit (0: it wraps it).
int ellipsizedAs(wxStaticText& label) {
    static const auto get = toolkitCall<int (*)(void*)>("gtk_label_get_ellipsize");
    return get ? get(label.GetHandle()) : -1;
}

constexpr int kEllipsizeEnd = 3;

// `n` copies of `unit`.
std::string copies(const std::string& unit, size_t n) { return repeated(unit, n); }

class PageLayoutTest : public PageTest {
protected:
    void onPage(const std::string& script, const std::string& controls,
                const std::function<void(ServerAdminController&)>& steps) {
        answers.add(password(kPassword));
        whilePageOpen(steps);
        runPage(sealPage(pageText(script, controls), kPassword));
        ASSERT_TRUE(pageRan());
    }
    static std::string label(const std::string& name, const std::string& text, const std::string& size) {
        return "<object class=\"sizeritem\"><object class=\"wxStaticText\" name=\"" + name + "\"><label>" + text +
               "</label><size>" + size + "</size></object></object>";
    }
};

// A label the toolkit would wrap at its width into more lines than a text
// may have (4,000 ideographs 20 pixels wide: a line each) is shown cut, a
// line a paragraph, and the log says which; one that wraps into few lines,
// or has room for its text, wraps as ever. Cut, the page's labels lay out
// in a moment where they held a loaded machine for seconds.
TEST_F(PageLayoutTest, LabelsThatWrapPastTheBoundsOfLinesAreShownCut) {
    openPageWindow();
    testbus::LogCapture log;
    const std::string ideographs = copies("\xe4\xb8\xad", 4000);
    const std::string sentence = "The server keeps its settings until it is restarted.";
    std::string controls;
    for (int i = 0; i < 3; ++i) controls += label("narrow" + std::to_string(i), ideographs, "20,60");
    controls += label("sentence", sentence, "150,-1") + label("roomy", sentence, "-1,-1");
    bool seen = false;
    onPage("var shown = 1\n", controls, [&](ServerAdminController& session) {
        seen = true;
        for (int i = 0; i < 3; ++i) {
            auto* narrow = dynamic_cast<wxStaticText*>(session.page().FindWindow("narrow" + std::to_string(i)));
            ASSERT_NE(narrow, nullptr);
            EXPECT_EQ(ellipsizedAs(*narrow), kEllipsizeEnd) << i;
        }
        for (const char* name : {"sentence", "roomy"}) {
            auto* kept = dynamic_cast<wxStaticText*>(session.page().FindWindow(name));
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(ellipsizedAs(*kept), 0) << name;
        }
    });
    EXPECT_TRUE(seen);
    EXPECT_TRUE(log.contains("The administration page of Simulated Server shows 3 labels cut to a line a paragraph: "
                             "wrapped at their width they would make more lines than a text or a page may have: its "
                             "wxStaticText \"narrow"))
        << ::testing::PrintToString(log.lines);
}

// Controls the page makes narrower than their own parts (a multi-line
// field's scroll bars, a button's frame, a check box's mark beside its text,
// a notebook's tabs, 20 pixels wide) are given the room those take, with
// their texts shown cut where they do not fit: the toolkit, which this test
// program fails on any complaint, asserts on none of them as the page shows
// long texts in them, on the page and on a book's hidden page.
TEST_F(PageLayoutTest, NarrowControlsAreGivenTheRoomTheirPartsTake) {
    openPageWindow();
    const std::string lines = copies(copies("x", 300) + "\n", 12);
    const auto field = [&](const std::string& name) {
        return "<object class=\"wxTextCtrl\" name=\"" + name + "\"><style>wxTE_MULTILINE</style><value>" + lines +
               "</value><size>20,60</size></object>";
    };
    const std::string controls =
        "<object class=\"sizeritem\">" + field("field") + "</object>"
        "<object class=\"sizeritem\"><object class=\"wxButton\" name=\"button\"><label>" + copies("b", 200) +
        "</label><size>20,20</size></object></object>"
        "<object class=\"sizeritem\"><object class=\"wxCheckBox\" name=\"check\"><label>" + copies("c", 200) +
        "</label><size>20,20</size></object></object>"
        "<object class=\"sizeritem\"><object class=\"wxRadioButton\" name=\"radio\"><label>" + copies("r", 200) +
        "</label><size>20,20</size></object></object>"
        "<object class=\"sizeritem\"><object class=\"wxNotebook\" name=\"book\">"
        "<object class=\"notebookpage\"><label>first page</label><object class=\"wxPanel\"><object class=\"wxBoxSizer\">"
        "<object class=\"sizeritem\">" + field("shownField") + "</object></object></object></object>"
        "<object class=\"notebookpage\"><label>second page</label><object class=\"wxPanel\"><object class=\"wxBoxSizer\">"
        "<object class=\"sizeritem\">" + field("hiddenField") + "</object></object></object></object>"
        "</object></object>";
    using Preferred = void (*)(void*, int*, int*);
    static const auto preferred = toolkitCall<Preferred>("gtk_widget_get_preferred_size");
    ASSERT_NE(preferred, nullptr);
    onPage("var shown = 1\n", controls, [&](ServerAdminController& session) {
        display::settle();
        for (const char* name : {"field", "button", "check", "radio", "book", "shownField"}) {
            wxWindow* w = session.page().FindWindow(name);
            ASSERT_NE(w, nullptr) << name;
            int least[2] = {0, 0};
            preferred(w->GetHandle(), least, nullptr);
            EXPECT_GE(w->GetSize().x, least[0]) << name;
            EXPECT_GE(w->GetSize().y, least[1]) << name;
        }
        auto* book = dynamic_cast<wxBookCtrlBase*>(session.page().FindWindow("book"));
        ASSERT_NE(book, nullptr);
        book->SetSelection(1);
        display::settle();
    });
}

}  // namespace
