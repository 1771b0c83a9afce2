// What a page's script hands its window through the host functions, and the
// windows it opens for the user, on a live page: texts and items past their
// bounds are refused with a record and never reach the toolkit, the
// window's work on what the calls changed spends the page's life budget,
// a page whose calls keep running into their limits is closed, and the
// page's questions, prompts and messages never hold the user.

#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/simplebook.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <thread>

#include "OrvTextEntryDialog.h"
#include "PageFixture.h"
#include "PageWindow.h"
#include "ScriptOutcome.h"
#include "ThreadTime.h"

namespace {

using namespace pagetest;
using admin::HandedBounds;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Controls beside the page's go button.
const std::string kControls =
    "<object class=\"sizeritem\"><object class=\"wxTextCtrl\" name=\"logText\"><style>wxTE_MULTILINE</style>"
    "<size>300,120</size></object></object>"
    "<object class=\"sizeritem\"><object class=\"wxTextCtrl\" name=\"field\"/></object>"
    "<object class=\"sizeritem\"><object class=\"wxComboBox\" name=\"combo\"/></object>"
    "<object class=\"sizeritem\"><object class=\"wxChoice\" name=\"choice\"/></object>"
    "<object class=\"sizeritem\"><object class=\"wxButton\" name=\"wxID_CANCEL\"><label>Cancel</label></object>"
    "</object>";

// Script text for a string of `n` copies of `piece`, built by doubling.
std::string repeatedInScript(const std::string& var, const std::string& piece, size_t n) {
    return "var " + var + " = \"\"\n{ var p = \"" + piece + "\"\nvar n = " + std::to_string(n) +
           "\nwhile (n > 0) { if (n % 2 == 1) { " + var + " += p }\np += p\nn /= 2 } }\n";
}

class PageHostCallsTest : public PageTest {
protected:
    void onPage(const std::string& script, const std::function<void(ServerAdminController&, script::Engine&)>& steps) {
        answers.add(password(kPassword));
        whilePageOpen([&](ServerAdminController& session) { steps(session, *session.engine()); });
        runPage(sealPage(pageText(script, kControls), kPassword));
        ASSERT_TRUE(pageRan());
    }
    static std::string failure(script::Engine& e, const std::string& text) {
        const script::Engine::Outcome result = e.eval(text);
        return result ? std::string("no error") : result.error().reason();
    }
    template <class T>
    static T* control(ServerAdminController& s, const char* name) {
        return dynamic_cast<T*>(s.page().FindWindow(name));
    }
    // Runs the toolkit's loop until it has nothing left to do (its idle
    // event comes once the window's layout and drawing are done) or the
    // page closed.
    static bool windowIdle(wxDialog& page, std::chrono::seconds limit = std::chrono::seconds(60)) {
        bool idle = false;
        const auto seen = [&idle](wxIdleEvent& event) {
            idle = true;
            event.Skip();
        };
        page.Bind(wxEVT_IDLE, seen);
        const bool done = runLoopUntil([&] { return idle || !page.IsModal(); }, limit);
        page.Unbind(wxEVT_IDLE, seen);
        return done;
    }
};

// A host call past its bound fails its call with a record naming the
// function and the bound, whatever the script tries to catch, and what it
// would have handed never reaches the control. A page filled up to every
// bound at once holds the window far less than a call's budget.
TEST_F(PageHostCallsTest, HostCallsPastTheirBoundsFailAndTheControlsKeepWhatTheyHeld) {
    openPageWindow();
    // The page's setup builds these texts within one call's time, also under
    // a sanitizer on a loaded machine; the end-to-end test hands the window
    // texts of 16 MiB (HostileServerTest.PageThatKeepsRunningIntoItsLimitsIsClosed).
    const std::string texts = repeatedInScript("label", "x", 4001) + repeatedInScript("huge", "y", 1u << 20) +
                              repeatedInScript("lines", "y\\n", 131073) + repeatedInScript("line", "z", 4097) +
                              repeatedInScript("field", "f", 16385) + repeatedInScript("item", "i", 1025);
    onPage(texts, [&](ServerAdminController& session, script::Engine& e) {
        auto* go = control<wxButton>(session, "goButton");
        auto* log = control<wxTextCtrl>(session, "logText");
        auto* field = control<wxTextCtrl>(session, "field");
        auto* combo = control<wxComboBox>(session, "combo");
        auto* choice = control<wxChoice>(session, "choice");
        ASSERT_TRUE(go && log && field && combo && choice);
        ASSERT_TRUE(log->IsMultiLine());
        const struct {
            const char* script;
            std::string reason;
        } cases[] = {
            {"Button(\"goButton\").SetLabel(label)",
             "SetLabel: a text of 4001 characters, longer than the 4000 a label may take"},
            {"try { Button(\"goButton\").SetLabel(huge) } catch (e) { }",
             "SetLabel: a text of 1048576 characters, longer than the 4000 a label may take"},
            {"TextCtrl(\"logText\").SetValue(wxString(huge))",
             "SetValue: a text of 1048576 characters, longer than the 262144 a multi-line field may take"},
            {"TextCtrl(\"logText\").SetValue(wxString(lines))",
             "SetValue: a text of 262146 characters, longer than the 262144 a multi-line field may take"},
            {"TextCtrl(\"logText\").SetValue(wxString(\"first\\n\" + line))",
             "SetValue: a line of 4097 characters, longer than the 4096 a line of a multi-line field may be"},
            {"TextCtrl(\"field\").SetValue(wxString(field))",
             "SetValue: a text of 16385 characters, longer than the 16384 a one-line field may take"},
            {"ComboBox(\"combo\").SetValue(wxString(huge))",
             "SetValue: a text of 1048576 characters, longer than the 16384 a one-line field may take"},
            {"ComboBox(\"combo\").Append(wxString(item))",
             "Append: an item of 1025 characters, longer than the 1024 an item may be"},
            {"for (var i = 0; i < 501; ++i) { Choice(\"choice\").Append(wxString(to_string(i))) }",
             "Append: the control holds 500 items, as many as a control may hold"},
            {"Button(\"goButton\").SetLabel(SubStr(lines, 0, 202))",
             "SetLabel: a text of 102 lines, more than the 100 a label may have"},
            {"Choice(\"choice\").SetSelection(999)", "SetSelection: no item 999 in a choice of 500"},
            {"ErrorMsgBox(huge)",
             "ErrorMsgBox: a text of 1048576 characters, longer than the 4000 a message, question or prompt may take"},
            {"YesNoMsgBox(label)",
             "YesNoMsgBox: a text of 4001 characters, longer than the 4000 a message, question or prompt may take"},
            {"GetTextInput(\"Name?\", huge)",
             "GetTextInput: a text of 1048576 characters, longer than the 16384 a prompt's text may take"},
            {"SelectFileForOpen(label)",
             "SelectFileForOpen: a text of 4001 characters, longer than the 4000 a message, question or prompt may "
             "take"},
        };
        StallWatch stalls;
        for (const auto& c : cases) {
            EXPECT_EQ(failure(e, c.script), c.reason) << c.script;
            EXPECT_EQ(failure(e, "1"), "no error") << "the page goes on";
            // The window's turn, as between two calls of a page.
            display::yield();
        }
        EXPECT_EQ(go->GetLabel(), "Go");
        EXPECT_TRUE(log->IsEmpty());
        EXPECT_TRUE(field->IsEmpty());
        EXPECT_TRUE(combo->GetValue().empty());
        EXPECT_EQ(combo->GetCount(), 0u);
        EXPECT_EQ(choice->GetCount(), 500u) << "those within the bound were added";
        EXPECT_TRUE(pickerCalls.empty());
        testbus::pump();
        EXPECT_TRUE(messageBoxes().empty());
        std::printf("calls past their bounds: the window waited at most %lld ms\n",
                    static_cast<long long>(stalls.longestStall().count()));
        EXPECT_LT(stalls.longestStall(), std::chrono::seconds(10));

        // Up to every bound, in the forms the toolkit finds hardest: lines of
        // one character in a label, the longest lines a multi-line field may
        // have, as many items as may be.
        StallWatch filled;
        ran(e.eval(repeatedInScript("oneCharLines", "x\\n", 99) + repeatedInScript("longLine", "w", 4096) +
                   "var longLines = \"\"\nfor (var i = 0; i < 63; ++i) { longLines += longLine + \"\\n\" }\n"
                   "Button(\"goButton\").SetLabel(oneCharLines + \"x\")\n"
                   "Button(\"wxID_CANCEL\").SetLabel(oneCharLines + \"x\")\n"
                   "TextCtrl(\"logText\").SetValue(wxString(longLines))\n"
                   "TextCtrl(\"field\").SetValue(wxString(SubStr(longLine + longLine + longLine + longLine, 0, "
                   "16384)))\n"
                   "ComboBox(\"combo\").SetValue(wxString(SubStr(longLine, 0, 1000)))\n"
                   "for (var i = 0; i < 500; ++i) { ComboBox(\"combo\").Append(wxString(SubStr(longLine, 0, 60) + "
                   "to_string(i))) }\n"));
        EXPECT_TRUE(windowIdle(session.page()));
        EXPECT_EQ(go->GetLabel().length(), 2 * HandedBounds::kTextLines - 1);
        EXPECT_EQ(log->GetValue().length(), 63u * 4097u);
        EXPECT_EQ(combo->GetCount(), HandedBounds::kItems);
        std::printf("a page filled up to its bounds: the window waited at most %lld ms\n",
                    static_cast<long long>(filled.longestStall().count()));
        EXPECT_LT(filled.longestStall(), std::chrono::seconds(10)) << "far less than a call's budget";
    });
}

// What the page's layout put in its controls counts with what its script
// hands them: a page whose layout already shows nearly all the texts, lines
// or items a page may cannot have its script hand more past the page's
// total. A text the script hands in place of one of the layout's takes that
// one's room.
TEST_F(PageHostCallsTest, TextsOfTheLayoutCountWithWhatTheScriptHands) {
    openPageWindow();
    const auto inSizer = [](const std::string& object) {
        return "<object class=\"sizeritem\">" + object + "</object>";
    };
    const auto labels = [&](int count, const std::string& text) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += inSizer("<object class=\"wxStaticText\"><label>" + text + "</label></object>");
        return out;
    };
    // `n` characters in lines of 100, as a page shows a long text.
    const auto block = [](char c, size_t n) { return repeated(std::string(99, c) + "\n", n / 100); };
    std::string fields, choices;
    for (int i = 0; i < 16; ++i)
        fields += inSizer("<object class=\"wxTextCtrl\" name=\"f" + std::to_string(i) + "\"><value>" +
                          std::string(i < 15 ? 4000 : 3900, 'v') + "</value></object>");
    for (int c = 0; c < 4; ++c) {
        std::string items;
        for (int i = 0; i < 500; ++i) items += "<item>" + std::to_string(i) + "</item>";
        choices += inSizer("<object class=\"wxChoice\"><content>" + items + "</content></object>");
    }
    const std::string combo = inSizer("<object class=\"wxComboBox\" name=\"combo\"/>");
    const struct {
        const char* what;
        std::string controls;
        std::string script;
        std::string reason;  // "no error" when the call is taken
    } cases[] = {
        // The labels show 63,000 characters, the go button 2.
        {"labels of 63,000 characters, then a button's label of 1,002",
         labels(15, block('x', 4000)) + labels(1, block('x', 3000)),
         "Button(\"goButton\").SetLabel(SubStr(long, 0, 1002))",
         "SetLabel: the page's controls would show 64002 characters, more than the 64000 a page's may"},
        {"one-line fields holding 63,900 characters, then one of them 100 longer", fields,
         "TextCtrl(\"f15\").SetValue(wxString(SubStr(long, 0, 4000)))",
         "SetValue: the page's controls would show 64002 characters, more than the 64000 a page's may"},
        // 1,980 lines, and the go button's one.
        {"labels of 1,980 lines, then a button's label of 21", labels(20, repeated("x\n", 98) + "x"),
         "Button(\"goButton\").SetLabel(SubStr(lines, 0, 41))",
         "SetLabel: the page's labels would show 2001 lines, more than the 2000 a page's may"},
        {"lists of 2,000 items, then one more", choices + combo, "ComboBox(\"combo\").Append(wxString(\"one more\"))",
         "Append: the page's controls hold 2000 items, as many as a page's may"},
        {"labels of 60,000 characters and a button's of 3,000, then that button's label of 3,000 again",
         labels(15, block('x', 4000)) +
             inSizer("<object class=\"wxButton\" name=\"big\"><label>" + block('b', 3000) + "</label></object>"),
         "Button(\"big\").SetLabel(SubStr(long, 0, 3000))", "no error"},
    };
    const std::string script = repeatedInScript("long", "z", 4000) + repeatedInScript("lines", "y\\n", 50);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In a scrolled window of the page's size, as a page shows so much.
        const std::string page = pageText(
            script, inSizer("<object class=\"wxScrolledWindow\"><size>400,300</size><scrollrate>10,10</scrollrate>"
                            "<object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>" +
                            c.controls + "</object></object>"));
        ASSERT_EQ(admin::pageContentRefusal(page), "") << "the layout is within the page's bounds";
        std::string outcome;
        answers.add(password(kPassword));
        whilePageOpen([&](ServerAdminController& session) { outcome = failure(*session.engine(), c.script); });
        runPage(sealPage(page, kPassword));
        ASSERT_TRUE(pageRan());
        EXPECT_EQ(outcome, c.reason);
    }
}

// A control of a kind the page's script drives, put in the page by the test,
// that counts how often it is measured while armed and takes `cost` each time.
struct MeasureCount {
    virtual ~MeasureCount() = default;
    bool armed = false;
    mutable int measured = 0;
    std::chrono::milliseconds cost{0};
};
template <class Control>
class Measured : public Control, public MeasureCount {
public:
    using Control::Control;

protected:
    // Every measure of the control asks this first.
    wxSize DoGetBestClientSize() const override {
        if (armed) {
            ++measured;
            std::this_thread::sleep_for(cost);
        }
        return Control::DoGetBestClientSize();
    }
};

// A host call that changes what a control shows has the layout it causes
// measured inside the call, on the call's clock: each call below measures
// its control before it returns, and a control whose measuring takes longer
// than a call may run ends the call on its time limit. (Measured once the
// call was over, the toolkit's work would be charged to no call at all.)
TEST_F(PageHostCallsTest, HostCallsAreChargedTheLayoutTheyCause) {
    openPageWindow();
    using Make = std::function<MeasureCount*(wxWindow&, const wxString&)>;
    const Make button = [](wxWindow& page, const wxString& name) {
        return new Measured<wxButton>(&page, wxID_ANY, "old", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                      name);
    };
    const auto field = [](long style) {
        return Make([style](wxWindow& page, const wxString& name) {
            return new Measured<wxTextCtrl>(&page, wxID_ANY, "old", wxDefaultPosition, wxDefaultSize, style,
                                            wxDefaultValidator, name);
        });
    };
    const Make combo = [](wxWindow& page, const wxString& name) {
        const wxString items[] = {"old", "other"};
        return new Measured<wxComboBox>(&page, wxID_ANY, "old", wxDefaultPosition, wxDefaultSize, 2, items, 0,
                                        wxDefaultValidator, name);
    };
    const Make book = [](wxWindow& page, const wxString& name) {
        auto* b = new Measured<wxSimplebook>(&page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, name);
        b->AddPage(new wxPanel(b), "first");
        b->AddPage(new wxPanel(b), "second");
        return b;
    };
    const struct {
        const char* script;  // on the control named "m"
        Make make;
    } cases[] = {
        {"Button(\"m\").SetLabel(\"new\")", button},
        {"TextCtrl(\"m\").SetValue(wxString(\"new\"))", field(0)},
        {"TextCtrl(\"m\").SetValue(wxString(\"new\\nlines\"))", field(wxTE_MULTILINE)},
        {"ComboBox(\"m\").SetValue(wxString(\"new\"))", combo},
        {"ComboBox(\"m\").Clear()", combo},
        {"SetSelection(Book(\"m\"), SizeT(1))", book},
    };
    std::string costly;
    answers.add(password(kPassword));
    whilePageOpen([&](ServerAdminController& session) {
        script::Engine& e = *session.engine();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.script);
            MeasureCount* control = c.make(session.page(), "m");
            auto* window = dynamic_cast<wxWindow*>(control);
            ASSERT_NE(window, nullptr);
            // Not measured since it changed: the next measure is the call's.
            window->InvalidateBestSize();
            control->armed = true;
            EXPECT_EQ(failure(e, c.script), "no error");
            control->armed = false;
            EXPECT_GE(control->measured, 1) << "nothing the call changed was measured inside it";
            window->Destroy();
        }
        // The same, with a measure that takes longer than a call may run.
        MeasureCount* slow = button(session.page(), "m");
        slow->cost = e.limits().maxCallTime + std::chrono::milliseconds(500);
        slow->armed = true;
        costly = failure(e, "Button(\"m\").SetLabel(\"new\")");
        slow->armed = false;
    });
    runPage(sealPage(pageText(""), kPassword));
    ASSERT_TRUE(pageRan());
    EXPECT_EQ(costly, "Time limit exceeded (5000 ms)");
}

// The page's records in the log are cut to a bound, saying so, and the page
// writes only so many of them over its life, however many calls write them:
// one record says when the rest are left out, and the calls go on.
TEST_F(PageHostCallsTest, LogRecordsOfThePageAreBoundedOverItsLife) {
    openPageWindow();
    testbus::LogCapture log;
    onPage(repeatedInScript("huge", "y", 1u << 20), [&](ServerAdminController&, script::Engine& e) {
        ran(e.eval("Log(huge)\nLogError(\"short\")"));
        display::yield();
        for (int call = 0; call < 10; ++call) {
            EXPECT_EQ(failure(e, "for (var i = 0; i < 150; ++i) { Log(\"line \" + to_string(i)) }"), "no error");
            display::yield();
        }
        EXPECT_EQ(failure(e, "Log(\"next call\")\nprint(\"printed\")"), "no error");
    });
    wxLog::FlushActive();
    size_t longest = 0;
    int lines = 0, leftOut = 0;
    for (const std::string& line : log.lines) {
        longest = std::max(longest, line.size());
        if (line.find("line ") != std::string::npos) ++lines;
        if (line.find("has written as much to the log as a page may") != std::string::npos) ++leftOut;
    }
    EXPECT_TRUE(log.contains(std::string(HandedBounds::kLogRecord, 'y') + " [... 1044480 more characters]"));
    EXPECT_TRUE(log.contains("The administration page of Simulated Server has written as much to the log as a page "
                             "may (1000 records, 262144 characters): what it writes from now on is left out"));
    EXPECT_LT(longest, 5000u);
    EXPECT_EQ(lines, 998) << "the two records before count too";
    EXPECT_EQ(leftOut, 1);
    EXPECT_FALSE(log.contains("next call"));
    EXPECT_FALSE(log.contains("printed"));
}

// No host call makes the toolkit assert, whatever the page hands it: an
// index past its control's items or pages is refused as any bad argument
// is, before the toolkit sees it. (A page that asked a book of one page for
// its thousandth in a loop wrote half a million assertion records.)
TEST_F(PageHostCallsTest, NoHostCallMakesTheToolkitAssert) {
    openPageWindow();
    const std::string controls =
        kControls +
        "<object class=\"sizeritem\"><object class=\"wxSimplebook\" name=\"bk\"><object class=\"simplebookpage\">"
        "<object class=\"wxPanel\" name=\"onlyPage\"/></object></object></object>"
        "<object class=\"sizeritem\"><object class=\"wxRadioButton\" name=\"radio\"><label>r</label></object></object>"
        "<object class=\"sizeritem\"><object class=\"wxCheckBox\" name=\"check\"><label>c</label></object></object>";
    answers.add(password(kPassword));
    whilePageOpen([&](ServerAdminController& session) {
        script::Engine& e = *session.engine();
        testbus::AssertionLog assertions;
        const struct {
            const char* script;
            std::string reason;  // "no error" when the call is taken
        } cases[] = {
            {"SetSelection(Book(\"bk\"), SizeT(999))", "SetSelection: no page 999 in a book of 1"},
            {"SetSelection(Book(\"bk\"), SizeT(1))", "SetSelection: no page 1 in a book of 1"},
            {"SetSelection(Book(\"bk\"), SizeT(-1))", "SetSelection: no page 18446744073709551615 in a book of 1"},
            {"SetSelection(Book(\"bk\"), SizeT(0))", "no error"},
            {"SetSelection(Choice(\"choice\"), 0)", "SetSelection: no item 0 in a choice of 0"},
            {"SetSelection(Choice(\"choice\"), -2)", "SetSelection: no item -2 in a choice of 0"},
            {"SetSelection(Choice(\"choice\"), -1)", "no error"},
            {"Choice(\"choice\").Append(wxString(\"a\"))\nSetSelection(Choice(\"choice\"), 0)", "no error"},
            {"SetSelection(Choice(\"choice\"), 1)", "SetSelection: no item 1 in a choice of 1"},
            {"SetStringSelection(Choice(\"choice\"), wxString(\"none such\"))", "no error"},
            {"SetStringSelection(ComboBox(\"combo\"), wxString(\"none such\"))", "no error"},
            {"RadioButton(\"radio\").SetValue(false)", "no error"},
            {"CheckBox(\"check\").SetValue(true)", "no error"},
            {"Enable(GetControl(\"onlyPage\"), false)\nEnable(GetControl(\"onlyPage\"), true)", "no error"},
            {"Close(GetControl(\"radio\"), true)", "no error"},
            {"ComboBox(\"combo\").Clear()\nComboBox(\"combo\").Clear()", "no error"},
            {"GetSelection(Choice(\"choice\"))", "no error"},
            {"var t = StringTokenizer(\"\", \"\")\nGetNextToken(t)\nGetNextToken(t)\nDeleteStringTokenizer(t)\n"
             "GetNextToken(t)",
             "no error"},
        };
        for (const auto& c : cases) EXPECT_EQ(failure(e, c.script), c.reason) << c.script;
        // An item the control has not selects nothing: what was selected stays.
        EXPECT_EQ(e.toString(ran(e.eval("SetStringSelection(Choice(\"choice\"), wxString(\"none such\"))\n"
                                        "GetSelection(Choice(\"choice\"))"))),
                  "0");
        // The page: the same bad index in a loop, each refusal caught.
        EXPECT_EQ(failure(e, "for (var i = 0; i < 10000; ++i) { try { SetSelection(Book(\"bk\"), SizeT(999)) } "
                             "catch (err) { } }"),
                  "no error");
        display::yield();
        EXPECT_EQ(testbus::AssertionLog::failed, std::vector<std::string>());
    });
    runPage(sealPage(pageText("", controls), kPassword));
    ASSERT_TRUE(pageRan());
}

// Disabling the page's dialog disables what it holds, as a disabled dialog
// would, and is no error: a page may disable its dialog while it waits for
// its server and enable it again on the answer. The dialog itself stays
// enabled, so Escape and its close button go on ending the page; a control
// the page disabled itself stays so when the dialog is enabled again.
TEST_F(PageHostCallsTest, DisablingTheDialogDisablesItsControlsAndKeepsItClosable) {
    openPageWindow();
    onPage("", [&](ServerAdminController& session, script::Engine& e) {
        auto* go = control<wxButton>(session, "goButton");
        auto* field = control<wxTextCtrl>(session, "field");
        ASSERT_TRUE(go && field);
        EXPECT_EQ(e.toString(ran(e.eval("Enable(GetControl(\"field\"), false)"))), "true");
        EXPECT_EQ(e.toString(ran(e.eval("Enable(GetControl(\"mainDialog\"), false)"))), "true");
        EXPECT_EQ(e.toString(ran(e.eval("Enable(GetControl(\"mainDialog\"), false)"))), "false");
        EXPECT_TRUE(session.page().IsThisEnabled());
        EXPECT_FALSE(go->IsEnabled());
        EXPECT_FALSE(field->IsEnabled());
        // Enabled while the dialog is not, the button waits for it.
        EXPECT_EQ(e.toString(ran(e.eval("Enable(GetControl(\"goButton\"), true)"))), "false");
        EXPECT_FALSE(go->IsEnabled());
        EXPECT_EQ(e.toString(ran(e.eval("Enable(GetControl(\"mainDialog\"), true)"))), "true");
        EXPECT_TRUE(go->IsEnabled());
        EXPECT_FALSE(field->IsEnabled()) << "the page disabled it itself";
        // Disabled again, the dialog still ends on Escape.
        ran(e.eval("Enable(GetControl(\"mainDialog\"), false)"));
        EXPECT_TRUE(queueKeyPress(WXK_ESCAPE));
        EXPECT_TRUE(runLoopUntil([&] { return !session.page().IsModal(); }, std::chrono::seconds(30)));
    });
}

// What the client and the toolkit log while a call of the page runs counts
// against the page's records over its life, as the page's own do: a page
// that makes the client write a warning on each call of a loop (a file it
// cannot write) fills the log no further than a page's bound.
TEST_F(PageHostCallsTest, WhatIsLoggedWhileThePageWorksCountsAgainstItsRecords) {
    openPageWindow();
    nextPick = "/dev/full";  // opens, and takes no byte
    testbus::LogCapture log;
    onPage("def buttonClicked(name) {\n"
           "    var path = SelectFileForSave(\"x\", \"*\")\n"
           "    for (var i = 0; i < 3000; ++i) { AppendFile(path, \"00\") }\n"
           "}\n",
           [&](ServerAdminController& session, script::Engine&) {
               click(session.page(), "goButton");
               display::yield();
           });
    wxLog::FlushActive();
    const auto count = [&](const std::string& text) {
        return std::count_if(log.lines.begin(), log.lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count("AppendFile could not write to"), static_cast<long>(HandedBounds::kLogRecords))
        << ::testing::PrintToString(std::vector<std::string>(log.lines.begin(), log.lines.begin() + std::min<size_t>(log.lines.size(), 8)));
    EXPECT_EQ(count("has written as much to the log as a page may"), 1);
}

// A page whose answers each hand a multi-line field the longest lines it
// may have leaves the window free: the field does not wrap them, and lays
// them out a few lines at a time as it shows them. (Wrapped inside words,
// they held the window for seconds after each call, and the page was closed
// for its budget after a few answers.) The server answers at once, so the
// page is never left free between its calls: the answers are few enough
// that what they cost between words stays within the page's budget on a
// loaded machine under a sanitizer too.
TEST_F(PageHostCallsTest, AnswersThatEachHandTheLongestLinesLeaveTheWindowFree) {
    openPageWindow();
    testbus::LogCapture log;
    constexpr int kAnswers = 6;
    AnsweringServer server(kPassword, kAnswers);
    const std::string script = repeatedInScript("longLine", "w", 4096) +
                               "var a = \"\"\nvar b = \"\"\n"
                               "for (var i = 0; i < 63; ++i) {\n"
                               "    a += longLine + \"\\n\"\n"
                               "    b += \"v\" + SubStr(longLine, 1, -1) + \"\\n\"\n"
                               "}\n"
                               "var runs = 0\n"
                               "def fill(result) {\n"
                               "    ++runs\n"
                               "    TextCtrl(\"logText\").SetValue(wxString(runs % 2 == 0 ? a : b))\n"
                               "    RemoteExec(\"again\", \"fill\")\n"
                               "}\n"
                               "def buttonClicked(name) { fill(\"\") }\n";
    bool open = false;
    std::string runs;
    std::chrono::milliseconds stall{};
    // The window's work on the page, in the main thread's processor time,
    // against its budget, which is kept in the time that passes.
    std::chrono::nanoseconds work{}, budget{};
    onPage(script, [&](ServerAdminController& session, script::Engine& e) {
        StallWatch stalls;
        const auto before = threadTime();
        click(session.page(), "goButton");
        runLoopUntil([&] { return !session.page().IsModal() || server.answered == kAnswers; },
                     std::chrono::minutes(4));
        work = threadTime() - before;
        budget = e.limits().maxBusyAhead;
        EXPECT_TRUE(windowIdle(session.page()));
        open = session.page().IsModal();
        stall = stalls.longestStall();
        runs = e.toString(ran(e.eval("runs")));
    });
    const auto workMs = std::chrono::duration_cast<std::chrono::milliseconds>(work).count();
    std::printf("%s answers each handing the longest lines: the window waited at most %lld ms and worked %lld ms\n",
                runs.c_str(), static_cast<long long>(stall.count()), static_cast<long long>(workMs));
    // A machine loaded many times over stretches the answers past the
    // page's budget, and the client closes the page for that, as it closes
    // any page too costly for it; so does a sanitizer, under which the
    // toolkit's work costs several times as much. The window's own work
    // tells the two apart: the answers cost it 0.5-0.75 s on a quiet
    // machine (0.3-0.5 s of it, loaded five times over), while laid out
    // wrapped inside words the lines cost it almost the whole budget, 5.8 s
    // of 6, before the page is closed.
    if (!open && log.contains("kept the window busy") && (kSanitized || work < budget / 4)) {
        std::printf("closed for its budget with %lld ms of the window's work%s\n", static_cast<long long>(workMs),
                    kSanitized ? ", under the sanitizer" : ", on a loaded machine");
        return;
    }
    EXPECT_TRUE(open) << ::testing::PrintToString(log.lines);
    EXPECT_EQ(runs, std::to_string(kAnswers + 1));
    EXPECT_FALSE(log.contains("kept the window busy"));
}

// Whatever keeps the window busy while a page is open counts against the
// page's budget over its life, and the page is closed once it is spent,
// as the window comes back to wait, with no call of its script running to
// find it so: here the test itself holds the main thread.
TEST_F(PageHostCallsTest, WindowWorkPastThePagesBudgetClosesItWithNoCallRunning) {
    openPageWindow();
    testbus::LogCapture log;
    bool closed = false;
    onPage("var quiet = 1\n", [&](ServerAdminController& session, script::Engine& e) {
        const auto held = e.limits().maxBusyAhead + std::chrono::milliseconds(500);
        const auto until = std::chrono::steady_clock::now() + held;
        while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        closed = runLoopUntil([&] { return !session.page().IsModal(); }, std::chrono::seconds(30));
    });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log.contains("The administration page of Simulated Server closes: its script kept the window busy for "
                             "too long (the window was kept busy"))
        << ::testing::PrintToString(log.lines);
    testbus::pump();
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_EQ(messageBoxes().front().message, wxString::Format(translate("ADMIN_PAGE_TOO_BUSY"), "Simulated Server"));
}

// A page whose calls keep ending on a limit is closed with its reason in
// the log and the busy page's message to the user, even when each call ends
// too soon to spend its budget over the page's life.
TEST_F(PageHostCallsTest, CallsThatKeepEndingOnALimitCloseThePage) {
    openPageWindow();
    testbus::LogCapture log;
    AnsweringServer server(kPassword, 100);
    const std::string script = repeatedInScript("label", "x", 5000) +
                               "var runs = 0\n"
                               "def refused(result) {\n"
                               "    ++runs\n"
                               "    RemoteExec(\"again\", \"refused\")\n"
                               "    Button(\"goButton\").SetLabel(label)\n"
                               "}\n"
                               "def buttonClicked(name) { refused(\"\") }\n";
    bool closed = false;
    std::string runs;
    onPage(script, [&](ServerAdminController& session, script::Engine& e) {
        click(session.page(), "goButton");
        closed = runLoopUntil([&] { return !session.page().IsModal(); }, std::chrono::seconds(60));
        runs = e.toString(ran(e.eval("runs")));
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(runs, "3");
    EXPECT_TRUE(log.contains("The administration page of Simulated Server closes: its script kept the window busy for "
                             "too long (its calls ran into their limits 3 times within 120 s; the last: Error: "
                             "\"SetLabel: a text of 5000 characters, longer than the 4000 a label may take\""));
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_EQ(messageBoxes()[0].message, wxString::Format(translate("ADMIN_PAGE_TOO_BUSY"), "Simulated Server"));
}

// A question of the page dismissed (Escape, the close button: the toolkit
// answers neither Yes nor No) closes the page, and the call that asked goes
// no further; "No" is an answer, and the page goes on.
TEST_F(PageHostCallsTest, DismissedQuestionClosesThePageUnanswered) {
    openPageWindow();
    testbus::LogCapture log;
    const std::string script =
        "def buttonClicked(name) {\n"
        "    if (YesNoMsgBox(\"Reboot the server?\")) { RemoteExec(\"reboot\") } else { RemoteExec(\"declined\") }\n"
        "}\n";
    bool openAfterNo = false, closed = false;
    onPage(script, [&](ServerAdminController& session, script::Engine&) {
        answers.add([](wxDialog*) { return wxID_NO; });
        click(session.page(), "goButton");
        openAfterNo = session.page().IsModal();
        answers.add([](wxDialog*) { return wxID_CANCEL; });
        click(session.page(), "goButton");
        closed = display::yieldUntil([&] { return !session.page().IsModal(); });
    });
    EXPECT_TRUE(answers.done());
    EXPECT_TRUE(openAfterNo);
    EXPECT_TRUE(closed);
    const auto sent = sentCommands(kPassword);
    ASSERT_EQ(sent.size(), 1u) << "neither answer was taken for the dismissed question";
    EXPECT_EQ(sent[0], sim::SimulatedAdminPages::block("declined", "", ""));
    wxLog::FlushActive();
    EXPECT_TRUE(log.contains("The administration page of Simulated Server closes: its question was dismissed "
                             "(YesNoMsgBox)"));
    EXPECT_FALSE(log.contains("script failed")) << "no error for what the user chose";
}

// The page's prompt: its Cancel button gives the initial text back as ever;
// Escape and the close button close the page, the call going no further.
TEST_F(PageHostCallsTest, PromptDismissedByEscapeOrItsCloseButtonClosesThePage) {
    display::WindowManager manager;
    openPageWindow();
    const std::string script =
        "def buttonClicked(name) {\n"
        "    var name = GetTextInput(\"New name?\", \"old\")\n"
        "    RemoteExec(\"rename \" + name)\n"
        "}\n";
    enum class How { CancelButton, Escape, CloseButton };
    for (const How how : {How::CancelButton, How::Escape, How::CloseButton}) {
        SCOPED_TRACE(static_cast<int>(how));
        bool shown = false, keyTaken = false, closed = false;
        onPage(script, [&](ServerAdminController& session, script::Engine&) {
            recorder->clear();
            answers.add([](wxDialog*) { return wxID_NONE; });  // shown for real
            display::ModalDriver prompt(display::ModalDriver::ofClass<OrvTextEntryDialog>(), [&](wxDialog& d) {
                shown = display::waitUntilMapped(&d);
                switch (how) {
                case How::CancelButton: {
                    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
                    cancel.SetEventObject(d.FindWindow(wxID_CANCEL));
                    d.FindWindow(wxID_CANCEL)->ProcessWindowEvent(cancel);
                    break;
                }
                case How::Escape:
                    d.Raise();
                    display::yieldUntil([&] { return d.IsActive(); }, std::chrono::seconds(30));
                    wxUIActionSimulator().Char(WXK_ESCAPE);
                    keyTaken = display::yieldUntil([&] { return !d.IsModal(); }, std::chrono::seconds(30));
                    break;
                case How::CloseButton:
                    d.Close();
                    break;
                }
            });
            click(session.page(), "goButton");
            closed = !session.page().IsModal();
        });
        EXPECT_TRUE(shown);
        const auto sent = sentCommands(kPassword);
        if (how == How::CancelButton) {
            EXPECT_FALSE(closed);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], sim::SimulatedAdminPages::block("rename old", "", ""));
        } else {
            if (how == How::Escape) {
                EXPECT_TRUE(keyTaken);
            }
            EXPECT_TRUE(closed);
            EXPECT_TRUE(sent.empty()) << "the call went on";
        }
    }
}

// A page that asks again after each answer of its server: answers wait
// while its question is open, so questions never stack one over the other,
// and dismissing one closes the page.
TEST_F(PageHostCallsTest, AnswersWaitWhileTheQuestionIsOpen) {
    openPageWindow();
    AnsweringServer server(kPassword, 100);
    const std::string script =
        "var asked = 0\n"
        "def ask(result) {\n"
        "    ++asked\n"
        "    RemoteExec(\"again\", \"ask\")\n"
        "    YesNoMsgBox(\"Go on?\")\n"
        "}\n"
        "def buttonClicked(name) { ask(\"\") }\n";
    int open = 0, mostOpen = 0, asked = 0;
    // Each question waits until its server has answered, as a user reading
    // it would, then is answered No; the fifth is dismissed.
    std::function<int(wxDialog*)> question = [&](wxDialog*) {
        const int now = ++asked;
        mostOpen = std::max(mostOpen, ++open);
        if (now < 5) answers.add(question);  // for the next one, or one over this
        const int before = server.answered;
        display::yieldUntil([&] { return server.answered > before; });
        for (int i = 0; i < 5; ++i) display::yield();
        --open;
        return static_cast<int>(now == 5 ? wxID_CANCEL : wxID_NO);
    };
    bool closed = false;
    onPage(script, [&](ServerAdminController& session, script::Engine&) {
        answers.add(question);
        click(session.page(), "goButton");
        closed = runLoopUntil([&] { return !session.page().IsModal(); }, std::chrono::seconds(60));
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(mostOpen, 1) << "a question opened over another";
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(server.answered, 5) << "the page ran nothing after the dismissed question";
}

// Answers wait only for what opens over the page: a page that opens while
// another modal dialog of the client runs (the page's event came during it)
// runs its server's answers as ever.
TEST_F(PageHostCallsTest, PageOpenedOverAnotherDialogRunsItsAnswers) {
    openPageWindow();
    AnsweringServer server(kPassword, 3);
    const std::string script =
        "var got = 0\n"
        "def take(result) { ++got\nif (got < 3) { RemoteExec(\"again\", \"take\") } }\n"
        "RemoteExec(\"first\", \"take\")\n";
    std::string got;
    wxDialog outer(gui->mainFrame(), wxID_ANY, "Another dialog", wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE, "anotherDialog");
    display::ModalDriver another(display::ModalDriver::named("anotherDialog"), [&](wxDialog&) {
        answers.add(password(kPassword));
        whilePageOpen([&](ServerAdminController& session) {
            const auto taken = [&] { return session.engine()->toString(ran(session.engine()->eval("got"))); };
            runLoopUntil([&] { return taken() == "3"; }, std::chrono::seconds(30));
            got = taken();
        });
        runPage(sealPage(pageText(script, kControls), kPassword));
    });
    outer.ShowModal();
    EXPECT_TRUE(another.ran());
    EXPECT_TRUE(pageRan());
    EXPECT_EQ(got, "3");
}

// A page that shows a message for each answer of its server shows only so
// many before the user acts on the page again; then its calls fail, and the
// page is closed. The user's click lets it show messages again.
TEST_F(PageHostCallsTest, MessagesStopUntilTheUserActsOnThePage) {
    openPageWindow();
    testbus::LogCapture log;
    AnsweringServer server(kPassword, 100);
    const std::string script =
        "var nagging = false\n"
        "def nag(result) {\n"
        "    RemoteExec(\"again\", \"nag\")\n"
        "    ErrorMsgBox(\"Nag\")\n"
        "}\n"
        "def buttonClicked(name) {\n"
        "    if (name == \"goButton\") { nag(\"\") } else { InfoMsgBox(\"Clicked\") }\n"
        "}\n";
    std::string flood;
    bool closed = false;
    onPage(script, [&](ServerAdminController& session, script::Engine& e) {
        flood = failure(e, "for (var i = 0; i < 100000; ++i) { InfoMsgBox(\"Flood\") }");
        testbus::pump();
        click(session.page(), "wxID_CANCEL");
        click(session.page(), "goButton");
        closed = runLoopUntil([&] { return !session.page().IsModal(); }, std::chrono::seconds(60));
    });
    EXPECT_EQ(flood,
              "InfoMsgBox: the page has opened 10 windows since the user last used its controls, as many as it may");
    EXPECT_TRUE(closed);
    int floods = 0, clicked = 0, nags = 0;
    for (const MessageBoxEvent& box : messageBoxes()) {
        floods += box.message == "Flood";
        clicked += box.message == "Clicked";
        nags += box.message == "Nag";
    }
    EXPECT_EQ(floods, 10);
    EXPECT_EQ(clicked, 1) << "the click let the page show a message again";
    EXPECT_EQ(nags, 10);
    EXPECT_TRUE(log.contains("its calls ran into their limits 3 times within 120 s"));
}

}  // namespace
