// The one rule every question of the client is read by: only a button that
// goes ahead takes the question's choice. Escape and the window's close box
// come back from the toolkit as Cancel (also on a question without a Cancel
// button), so Cancel, No where it declines, and any result the question has
// no button for must all decline.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "Questions.h"
#include "Translation.h"

namespace {

using questions::Choice;
using questions::Question;

// Results of a modal run that no question may go ahead on.
struct Dismissal {
    const char* how;
    int result;
};
const Dismissal kDismissals[] = {
    {"Escape, the close box or Cancel", wxID_CANCEL},
    {"a run that answered nothing", wxID_NONE},
    {"a dialog's Close", wxID_CLOSE},
    {"an ended loop's zero", 0},
    {"an id of no stock button", wxID_HIGHEST + 7},
};

TEST(QuestionsTest, EveryQuestionGoesAheadOnlyOnItsOwnButtons) {
    struct Case {
        const char* name;
        const Question& question;
        Choice yes, no, ok;
    };
    const Case cases[] = {
        {"quit while using devices", questions::kQuitWhileUsing, Choice::GoAhead, Choice::Declined, Choice::Declined},
        {"debug mode", questions::kDebugMode, Choice::GoAhead, Choice::Declined, Choice::Declined},
        {"save the settings and restart", questions::kSaveSettingsAndRestart, Choice::GoAhead, Choice::Declined,
         Choice::Declined},
        {"restore the default settings", questions::kRestoreDefaults, Choice::GoAhead, Choice::Declined,
         Choice::Declined},
        {"ignore a device", questions::kIgnoreDevice, Choice::GoAhead, Choice::Declined, Choice::Declined},
        {"ignore all such devices or just this one", questions::kIgnoreDeviceBySerial, Choice::GoAhead,
         Choice::GoAheadOtherWay, Choice::Declined},
        {"take a device over from its user", questions::kTakeOverDevice, Choice::GoAhead, Choice::GoAheadOtherWay,
         Choice::Declined},
        {"a text or password prompt", questions::kPrompt, Choice::Declined, Choice::Declined, Choice::GoAhead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(questions::choiceOf(c.question, wxID_YES), c.yes);
        EXPECT_EQ(questions::choiceOf(c.question, wxID_NO), c.no);
        EXPECT_EQ(questions::choiceOf(c.question, wxID_OK), c.ok);
        EXPECT_EQ(questions::agreed(c.question, wxID_YES), c.yes == Choice::GoAhead);
        for (const Dismissal& d : kDismissals) {
            EXPECT_EQ(questions::choiceOf(c.question, d.result), Choice::Declined) << d.how;
            EXPECT_FALSE(questions::agreed(c.question, d.result)) << d.how;
        }
    }
    // A question added to the client is added here too.
    const auto same = [](const Question& a, const Question& b) {
        return std::string(a.textKey ? a.textKey : "") == std::string(b.textKey ? b.textKey : "") &&
               a.style == b.style && a.noGoesAhead == b.noGoesAhead;
    };
    for (const Question& q : questions::all())
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return same(c.question, q); }))
            << (q.textKey ? q.textKey : "a prompt") << " is not in the table";
    EXPECT_EQ(questions::all().size(), std::size(cases));
}

// The rule itself, on the shapes a question could be given.
TEST(QuestionsTest, NoGoesAheadOnlyWhereCancelDeclines) {
    struct Case {
        const char* name;
        Question question;
        int result;
        Choice expected;
    };
    const Case cases[] = {
        // Without Cancel, No is the way to decline; other ports answer Escape so.
        {"No of a Yes/No question marked as a second way", {"K", wxYES_NO, true}, wxID_NO, Choice::Declined},
        {"No of a Yes/No/Cancel question not so marked", {"K", wxYES_NO | wxCANCEL}, wxID_NO, Choice::Declined},
        {"No of a Yes/No/Cancel question so marked", {"K", wxYES_NO | wxCANCEL, true}, wxID_NO,
         Choice::GoAheadOtherWay},
        {"Yes from a question showing only OK", {"K", wxOK}, wxID_YES, Choice::Declined},
        {"OK from a question showing Yes and No", {"K", wxYES_NO}, wxID_OK, Choice::Declined},
        {"OK from an OK-only message", {"K", wxOK}, wxID_OK, Choice::GoAhead},
        {"Cancel from a Yes/No/Cancel question", {"K", wxYES_NO | wxCANCEL, true}, wxID_CANCEL, Choice::Declined},
    };
    for (const Case& c : cases) EXPECT_EQ(questions::choiceOf(c.question, c.result), c.expected) << c.name;
}

// A misspelt key would show the key itself in the box.
TEST(QuestionsTest, EveryQuestionHasItsTextInEveryLanguage) {
    for (const Question& q : questions::all()) {
        if (!q.textKey) continue;
        for (const LanguageInfo& language : supportedLanguages())
            EXPECT_FALSE(lookupTranslation(q.textKey, language.code).empty()) << q.textKey << " in " << language.code;
    }
}

}  // namespace
