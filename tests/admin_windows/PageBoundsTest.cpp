// A page's bounds in the client's window: what the loader reads is the page
// once translated and patched, and that text is held to the bounds again.

#include <wx/eventfilter.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <csignal>

#include "PageFixture.h"
#include "PageShape.h"
#include "ScriptOutcome.h"
#include "SignalWatcher.h"

namespace {

using namespace pagetest;

class PageBoundsTest : public PageTest {};

// The page's controls of a name that begins with `prefix` that the loader
// built: each says so as it goes with its page, through the toolkit's event
// filters.
class BuiltControls : public wxEventFilter {
public:
    explicit BuiltControls(wxString prefix) : prefix(std::move(prefix)) { wxEvtHandler::AddFilter(this); }
    ~BuiltControls() override { wxEvtHandler::RemoveFilter(this); }
    BuiltControls(const BuiltControls&) = delete;
    BuiltControls& operator=(const BuiltControls&) = delete;
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_DESTROY)
            if (const auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
                window && window->GetName().StartsWith(prefix))
                ++count;
        return Event_Skip;
    }
    int count = 0;

private:
    wxString prefix;
};

// A page of many buttons in a grid that fits the screen: far more than the
// loader builds in a millisecond on any machine, and far less than it builds
// in a call's time.
constexpr int kButtons = 300;
std::string pageOfButtons() {
    std::string buttons;
    for (int i = 0; i < kButtons; ++i)
        buttons += "<object class=\"sizeritem\"><object class=\"wxButton\" name=\"built" + std::to_string(i) +
                   "\"><label>b</label></object></object>";
    return pageText("", "<object class=\"sizeritem\"><object class=\"wxGridSizer\"><cols>20</cols>" + buttons +
                            "</object></object>");
}

// A page still being built when the loader's budget is up is stopped
// between its objects and refused with the busy page's message, as one whose
// calls keep the window busy is; within the budget the same page opens.
TEST_F(PageBoundsTest, PageStillBuiltWhenTheLoadersBudgetIsUpIsRefusedAsTooBusy) {
    openPageWindow();
    const std::string page = pageOfButtons();
    const std::chrono::milliseconds budget = ServerAdminController::buildBudget;
    struct Restore {
        std::chrono::milliseconds budget;
        ~Restore() { ServerAdminController::buildBudget = budget; }
    } restore{budget};
    ServerAdminController::buildBudget = std::chrono::milliseconds(1);
    {
        testbus::LogCapture log;
        BuiltControls built("built");
        answers.add(password(kPassword));
        whilePageOpen([](ServerAdminController&) {});
        runPage(sealPage(page, kPassword));
        EXPECT_FALSE(pageRan());
        EXPECT_LT(built.count, kButtons) << "the loader went on past its budget";
        EXPECT_TRUE(log.contains("The administration page of Simulated Server was refused: its layout had not been "
                                 "built after 1 ms, as long as a call of its script may keep the window busy"))
            << ::testing::PrintToString(log.lines);
        ASSERT_EQ(messageBoxes().size(), 1u);
        EXPECT_EQ(messageBoxes()[0].message, wxString::Format(translate("ADMIN_PAGE_TOO_BUSY"), "Simulated Server"));
        EXPECT_TRUE(memoryFileGone());
    }
    ServerAdminController::buildBudget = budget;
    recorder->clear();
    BuiltControls built("built");
    answers.add(password(kPassword));
    whilePageOpen([](ServerAdminController&) {});
    runPage(sealPage(page, kPassword));
    EXPECT_TRUE(pageRan());
    EXPECT_EQ(built.count, kButtons);
    EXPECT_TRUE(messageBoxes().empty());
}

// A SIGTERM since the page's session began stops the loader before the
// page's next object: the client, asked to end, builds nothing more of the
// page, runs none of its script and says nothing to the user of it.
TEST_F(PageBoundsTest, SigtermStopsTheLoaderBeforeItsNextObject) {
    openPageWindow();
    sigterm::install();
    struct Restore {
        ~Restore() { sigterm::restore(); }
    } restore;
    testbus::LogCapture log;
    BuiltControls built("built");
    // The signal comes once the session has begun, as the user types the
    // page's password.
    answers.add([](wxDialog* prompt) {
        std::raise(SIGTERM);
        return password(kPassword)(prompt);
    });
    whilePageOpen([](ServerAdminController&) {});
    runPage(sealPage(pageOfButtons(), kPassword));
    wxLog::FlushActive();
    EXPECT_FALSE(pageRan());
    EXPECT_EQ(built.count, 0) << "the loader went on after the signal";
    EXPECT_TRUE(log.contains("The administration page of Simulated Server was not built: the client is shutting down"))
        << ::testing::PrintToString(log.lines);
    EXPECT_FALSE(log.contains("script exception")) << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(messageBoxes().empty());
    EXPECT_TRUE(memoryFileGone());
}

// A page within every bound as the server sent it, whose script the fixed
// patches lengthen beyond the page's size, is refused for what the loader
// would have read.
TEST_F(PageBoundsTest, PageIsCheckedAgainOnceTranslatedAndPatched) {
    openPageWindow();
    testbus::LogCapture log;
    // Each patched line grows by 21 bytes.
    const size_t lines = 200;
    const std::string script = repeated("freeSpace *= 1024;\n", lines);
    const size_t size = 2u << 20;
    // The rest of the page's size in comments, each cheap for the XML reader.
    std::string fill;
    const size_t room = size - pageText(script).size() - 10;
    while (fill.size() < room) {
        const size_t take = std::min<size_t>(16 << 10, room - fill.size());
        fill += "<!--" + std::string(take - 7, 'x') + "-->";
    }
    const std::string page = pageText(script, fill);
    ASSERT_LE(page.size(), size);
    ASSERT_GT(page.size() + lines * 21, size);
    ASSERT_EQ(admin::pageRefusal(page), "") << "within the bounds as it comes";

    answers.add(password(kPassword));
    whilePageOpen([](ServerAdminController&) {});  // a page let through is closed at once
    runPage(sealPage(page, kPassword));
    EXPECT_FALSE(pageRan());
    EXPECT_TRUE(log.contains("The administration page of Simulated Server was refused: it is " +
                             std::to_string(page.size() + lines * 21) +
                             " bytes, more than the 2097152 bytes a page may have once translated and patched"))
        << page.size();
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_EQ(messageBoxes()[0].message, wxString::Format(translate("ADMIN_PAGE_REFUSED"), "Simulated Server"));
    EXPECT_TRUE(memoryFileGone());
    EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr);
}

// A page built from a class or a property a page may not have, or with more
// content than the window lays out in time, is refused with the user's
// message and leaves nothing behind; the next page opens as ever.
TEST_F(PageBoundsTest, PageOfOtherContentIsRefusedAndLeavesNothingBehind) {
    openPageWindow();
    const std::pair<std::string, std::string> cases[] = {
        {pageText("",
                  "<object class=\"sizeritem\"><object class=\"wxHtmlWindow\"><url>file:///etc/passwd</url>"
                  "</object></object>"),
         "it has an object of the class wxHtmlWindow, which a page may not have"},
        {pageText("",
                  "<object class=\"sizeritem\"><object class=\"wxButton\" name=\"b\"><bitmap>/etc/passwd</bitmap>"
                  "</object></object>"),
         "its wxButton \"b\" has the property bitmap, which a page may not have"},
        {pageText("", "<object class=\"sizeritem\"><object class=\"wxStaticText\"><label>" + repeated("x\n", 200) +
                          "</label></object></object>"),
         "its wxStaticText has a label of 201 lines, more than the 100 a text may have"},
    };
    for (const auto& [page, why] : cases) {
        testbus::LogCapture log;
        answers.add(password(kPassword));
        whilePageOpen([](ServerAdminController&) {});
        runPage(sealPage(page, kPassword));
        EXPECT_FALSE(pageRan()) << why;
        EXPECT_TRUE(log.contains("The administration page of Simulated Server was refused: " + why)) << why;
        ASSERT_EQ(messageBoxes().size(), 1u) << why;
        EXPECT_EQ(messageBoxes()[0].message, wxString::Format(translate("ADMIN_PAGE_REFUSED"), "Simulated Server"));
        EXPECT_TRUE(memoryFileGone()) << why;
        EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr) << why;
        recorder->clear();
        answers.boxes.clear();
    }
    answers.add(password(kPassword));
    whilePageOpen([](ServerAdminController&) {});
    runPage(readBytes(ORV_ADMIN_PAGE));
    EXPECT_TRUE(pageRan());
}

// A page the layout loader complains of, though the content check let it
// through, is refused: the loader's complaint is said in the refusal's one
// record and reaches the log no other way. (A label of ampersands alone is
// one the toolkit complains of.)
TEST_F(PageBoundsTest, PageTheLoaderComplainsOfIsRefusedWithItsComplaintInTheRefusalAlone) {
    openPageWindow();
    testbus::LogCapture log;
    const std::string page =
        pageText("", "<object class=\"sizeritem\"><object class=\"wxButton\" name=\"b\"><label>&amp;&amp;&amp;</label>"
                     "</object></object>");
    answers.add(password(kPassword));
    whilePageOpen([](ServerAdminController&) {});
    runPage(sealPage(page, kPassword));
    wxLog::FlushActive();
    EXPECT_FALSE(pageRan());
    EXPECT_TRUE(log.contains("The administration page of Simulated Server was refused: the layout loader complained of "
                             "it (Invalid label"))
        << ::testing::PrintToString(log.lines);
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& line) { return line.find("Invalid label") != std::string::npos; }),
              1)
        << ::testing::PrintToString(log.lines);
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_EQ(messageBoxes()[0].message, wxString::Format(translate("ADMIN_PAGE_REFUSED"), "Simulated Server"));
    EXPECT_TRUE(memoryFileGone());
}

}  // namespace
