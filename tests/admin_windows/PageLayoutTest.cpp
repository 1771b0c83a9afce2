// What the page's window makes of its controls as it lays them out, and
// what the main loop does ahead of that layout, on a live page: labels that
// would wrap into more lines than the bounds allow are shown cut, every
// control gets the room its own parts take (the toolkit asserts on less),
// and the page's close for its budget, the user's Escape and close, and the
// control channel's requests come ahead of the window's idle layout, not
// behind it.

#include <dlfcn.h>
#include <wx/button.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <string>
#include <vector>

#include "BlockingRequests.h"
#include "ForeignWindows.h"
#include "IdleLayout.h"
#include "PageFixture.h"
#include "ScriptOutcome.h"

namespace {

using namespace pagetest;
using Clock = std::chrono::steady_clock;
using display::IdleLayout;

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
    // Cut as they were built, as laid out at their narrowest they cost
    // past a text's share, or once laid out, by the lines they make.
    EXPECT_TRUE(log.contains("The administration page of Simulated Server shows 3 texts otherwise than it asks: laid "
                             "out as its controls lay them out they would cost more than a text may: its "
                             "wxStaticText \"narrow") ||
                log.contains("The administration page of Simulated Server shows 3 labels cut to a line a paragraph: "
                             "wrapped at their width they would make more lines than a text or a page may have: its "
                             "wxStaticText \"narrow"))
        << ::testing::PrintToString(log.lines);
}

// An ordinary page reads as its author laid it out: a description field of
// 360 by 140 pixels holding two paragraphs of prose wraps them at its width
// as the page asks (the toolkit's own wrap between words and inside a word
// too long for a line, between words only, anywhere), or scrolls sideways
// where the page asks it not to wrap; nothing is said of it in the log.
TEST_F(PageLayoutTest, AFieldOfProseWrapsAsItsPageAsks) {
    openPageWindow();
    const std::string first =
        "This page sets how the server shares its devices with the clients on the network. A device shared with "
        "every client is used by whichever client asks first, and is let go when that client stops using it or "
        "closes its connection. A device kept for one client is shown to the others but cannot be used by them "
        "until it is let go. The settings are written to the server's own storage when you press Apply, and hold "
        "from then on, also after the server is restarted.";
    const std::string second =
        "Changes to a device that is in use take effect once it is let go. The server's log says which client "
        "used which device, and when.";
    ASSERT_GT(first.size(), 420u);
    ASSERT_GT(second.size(), 120u);
    // GTK_WRAP_NONE, CHAR, WORD, WORD_CHAR
    const struct {
        const char* style;
        int wrap;
    } cases[] = {{"wxTE_MULTILINE", 3},
                 {"wxTE_MULTILINE|wxTE_WORDWRAP", 2},
                 {"wxTE_MULTILINE|wxTE_CHARWRAP", 1},
                 {"wxTE_MULTILINE|wxTE_DONTWRAP", 0},
                 {"wxTE_MULTILINE|wxHSCROLL", 0}};
    static const auto childOf = toolkitCall<void* (*)(void*)>("gtk_bin_get_child");
    static const auto wrapMode = toolkitCall<int (*)(void*)>("gtk_text_view_get_wrap_mode");
    ASSERT_TRUE(childOf && wrapMode);
    bool shot = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        testbus::LogCapture log;
        bool seen = false;
        onPage("var shown = 1\n",
               "<object class=\"sizeritem\"><object class=\"wxTextCtrl\" name=\"description\"><style>" +
                   std::string(c.style) + "</style><size>360,140</size><value>" + first + "\n" + second +
                   "</value></object></object>",
               [&](ServerAdminController& session) {
                   display::settle();
                   auto* field = dynamic_cast<wxTextCtrl*>(session.page().FindWindow("description"));
                   ASSERT_NE(field, nullptr);
                   seen = true;
                   EXPECT_EQ(field->GetValue(), wxString::FromUTF8(first + "\n" + second));
                   EXPECT_EQ(wrapMode(childOf(field->GetHandle())), c.wrap);
                   // Where the text's end is shown: below the lines the
                   // paragraphs wrap into, or on the second line.
                   const int line = field->GetCharHeight();
                   const int end = field->PositionToCoords(field->GetLastPosition()).y;
                   if (c.wrap)
                       EXPECT_GE(end, 6 * line) << "the paragraphs wrap into lines at the field's width";
                   else
                       EXPECT_LT(end, 3 * line) << "each paragraph one line";
                   if (!shot && c.wrap) {
                       shot = true;
                       std::printf("the description field wrapped: %s\n",
                                   display::saveScreenshot(&session.page(), "admin-page-description").c_str());
                   }
               });
        EXPECT_TRUE(seen);
        EXPECT_FALSE(log.contains("otherwise than it asks")) << ::testing::PrintToString(log.lines);
    }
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

// The page's calls having kept the window busy past its budget, the page
// closes ahead of the idle layout the window has left to do, not once all
// of it is done.
TEST_F(PageLayoutTest, TheCloseForTheBudgetComesAheadOfTheWindowsLayout) {
    openPageWindow();
    testbus::LogCapture log;
    int left = -1;
    onPage("var quiet = 1\n", "", [&](ServerAdminController& session) {
        const auto until = Clock::now() + session.engine()->limits().maxBusyAhead + std::chrono::milliseconds(500);
        while (Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        IdleLayout layout(400, std::chrono::milliseconds(20));
        EXPECT_TRUE(runLoopUntil([&] { return !session.page().IsModal(); }, std::chrono::minutes(2)));
        left = layout.left;
    });
    EXPECT_TRUE(log.contains("The administration page of Simulated Server closes: its script kept the window busy for "
                             "too long (the window was kept busy"))
        << ::testing::PrintToString(log.lines);
    EXPECT_GT(left, 0) << "the page closed only once the layout had all been done";
}

// After a call of the page the window takes the user's keys and close before
// the page runs again, and leaves the layout of what the call changed to the
// loop, where the control channel and the page's close come ahead of it: a
// yield there would run all of it first.
TEST_F(PageLayoutTest, AfterACallTheWindowTakesItsInputNotItsLayout) {
    openPageWindow();
    int left = -1;
    bool ran = false;
    onPage("var clicks = 0\ndef buttonClicked(name) { ++clicks }\n", "", [&](ServerAdminController& session) {
        IdleLayout layout(100, std::chrono::milliseconds(20));
        click(session.page(), "goButton");
        left = layout.left;
        ran = session.engine()->toString(::ran(session.engine()->eval("clicks"))) == "1";
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(left, 100) << "the call's return ran the window's idle layout";
}

// An answer of the page's server that comes while a request of the control
// channel waits is run once the request has been answered: the page's calls
// may follow one another at once, and the channel would wait for them all.
TEST_F(PageLayoutTest, AnswersWaitForTheControlChannelsRequests) {
    openPageWindow();
    testbus::LogCapture log;
    struct Channel {
        bus::Bindings bindings;
        void handle(wxThreadEvent& event) {
            event.Skip();
            wxLogMessage("the control channel's request handled");
        }
    } channel;
    channel.bindings.bind(EventId::IPCRequest, &Channel::handle, &channel);
    onPage("def answered(result) { Log(\"the answer's call ran\") }\n", "", [&](ServerAdminController& session) {
        answer(kPassword, "", "answered");
        bus::postPrompt(EventId::IPCRequest, IPCRequestPayload(nullptr, "VERSION", false));
        EXPECT_TRUE(runLoopUntil([&] { return log.contains("the answer's call ran"); }, std::chrono::seconds(30)));
        (void)session;
    });
    const auto at = [&](const std::string& text) {
        for (size_t i = 0; i < log.lines.size(); ++i)
            if (log.lines[i].find(text) != std::string::npos) return static_cast<long>(i);
        return -1L;
    };
    ASSERT_GE(at("the answer's call ran"), 0) << ::testing::PrintToString(log.lines);
    EXPECT_LT(at("the control channel's request handled"), at("the answer's call ran"))
        << ::testing::PrintToString(log.lines);
}

// Escape, or the page's close button, pressed while a call of the page runs
// ends the call at once (not at its time limit) and the page with it.
TEST_F(PageLayoutTest, EscapeAndTheCloseButtonDuringACallEndIt) {
    display::WindowManager manager;
    openPageWindow();
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "the close button");
        testbus::LogCapture log;
        bool closed = false;
        onPage(
            "var a = \"x\"\nwhile (a.size() < 65536) { a += a }\n"
            "def buttonClicked(name) { while (true) { var copy = a + a } }\n",
            "", [&](ServerAdminController& session) {
                wxDialog& page = session.page();
                ASSERT_TRUE(display::waitUntilMapped(&page));
                page.Raise();
                ASSERT_TRUE(display::yieldUntil([&] { return page.IsActive(); }, std::chrono::seconds(30)));
                if (escape)
                    ASSERT_TRUE(queueKeyPress(WXK_ESCAPE));
                else
                    ASSERT_TRUE(display::closeForeignWindow(session.page().GetTitle().utf8_string()));
                click(session.page(), "goButton");
                closed = runLoopUntil([&] { return !session.page().IsModal(); }, std::chrono::seconds(30));
            });
        EXPECT_TRUE(closed);
        EXPECT_FALSE(log.contains("Time limit exceeded")) << ::testing::PrintToString(log.lines);
        EXPECT_FALSE(log.contains("script failed")) << ::testing::PrintToString(log.lines);
    }
}

}  // namespace
