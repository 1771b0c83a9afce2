// What a page's script may hand its window's controls, per call, per
// control and over the page, and how many windows it may open before the
// user acts on it again.

#include <gtest/gtest.h>

#include <vector>

#include "PageWindow.h"

namespace {

using admin::HandedBounds;
using admin::HandedText;
using admin::PageHoldings;

wxString chars(size_t n, wxUniChar c = 'x') { return wxString(n, c); }

// `count` lines of `width` characters each.
wxString lines(size_t count, size_t width) {
    wxString out;
    for (size_t i = 0; i < count; ++i) out += chars(width) + "\n";
    return out;
}

TEST(PageHoldings, EachTextWithinItsBoundAndNoFurther) {
    int control = 0;
    struct Case {
        const char* what;
        HandedText kind;
        wxString text;
        std::string refusal;  // empty: taken
    };
    const Case cases[] = {
        // What the layout's own texts may be: a script hands no more.
        {"a label at its bound", HandedText::Label, chars(4000), ""},
        {"a label of 100 lines", HandedText::Label, lines(99, 3) + "end", ""},
        {"a label of 101 lines", HandedText::Label, chars(100, '\n'),
         "SetX: a text of 101 lines, more than the 100 a label may have"},
        {"a label past its characters", HandedText::Label, chars(4001),
         "SetX: a text of 4001 characters, longer than the 4000 a label may take"},
        {"a one-line field at its bound", HandedText::Field, chars(16384), ""},
        {"a one-line field past it", HandedText::Field, chars(16385),
         "SetX: a text of 16385 characters, longer than the 16384 a one-line field may take"},
        {"a multi-line field of short lines at its bound", HandedText::MultiLine, lines(2048, 127), ""},
        {"a multi-line field of lines at their bound", HandedText::MultiLine, lines(63, 4096), ""},
        {"a multi-line field past its bound", HandedText::MultiLine, lines(2049, 127),
         "SetX: a text of 262272 characters, longer than the 262144 a multi-line field may take"},
        {"a multi-line field with one line too long", HandedText::MultiLine, lines(3, 80) + chars(4097) + "\nend",
         "SetX: a line of 4097 characters, longer than the 4096 a line of a multi-line field may be"},
        {"the same line as its last", HandedText::MultiLine, lines(3, 80) + chars(4097),
         "SetX: a line of 4097 characters, longer than the 4096 a line of a multi-line field may be"},
        {"a question at its bound", HandedText::Message, chars(4000), ""},
        {"a message past it", HandedText::Message, chars(1u << 20),
         "SetX: a text of 1048576 characters, longer than the 4000 a message, question or prompt may take"},
        {"a message of too many lines", HandedText::Message, chars(200, '\n'),
         "SetX: a text of 201 lines, more than the 100 a message, question or prompt may have"},
        {"a prompt's initial text past its bound", HandedText::Prompt, chars(16385),
         "SetX: a text of 16385 characters, longer than the 16384 a prompt's text may take"},
    };
    for (const Case& c : cases) {
        PageHoldings page;
        EXPECT_EQ(page.setText("SetX", &control, c.kind, c.text), c.refusal) << c.what;
        const bool held = c.refusal.empty() && c.kind != HandedText::Message && c.kind != HandedText::Prompt;
        const size_t heldText = c.kind == HandedText::MultiLine ? page.pageMultiLine() : page.pageText();
        EXPECT_EQ(heldText, held ? c.text.length() : 0u) << c.what;
    }
}

TEST(PageHoldings, ItemsPerControlAndOverThePage) {
    PageHoldings page;
    int first = 0, second = 0, third = 0, many[8] = {};
    EXPECT_EQ(page.addItem("Append", &first, 0, chars(1024)), "");
    EXPECT_EQ(page.addItem("Append", &first, 1, chars(1025)),
              "Append: an item of 1025 characters, longer than the 1024 an item may be");
    // Items of the control's layout count towards the number it may hold.
    EXPECT_EQ(page.addItem("Append", &second, 499, "x"), "");
    EXPECT_EQ(page.addItem("Append", &second, 500, "x"),
              "Append: the control holds 500 items, as many as a control may hold");
    EXPECT_EQ(page.pageItems(), 2u);
    EXPECT_EQ(page.pageText(), 1025u);
    // Emptied, the control may take them again.
    page.clear(&first);
    EXPECT_EQ(page.pageItems(), 1u);
    EXPECT_EQ(page.pageText(), 1u);
    // Over the page, the layout's items too: many controls, none past its
    // own bound.
    for (int i = 0; i < 100; ++i) page.holdLayoutItem(&third, "l");
    for (size_t i = 0; page.pageItems() < HandedBounds::kPageItems; ++i)
        ASSERT_EQ(page.addItem("Append", &many[i % 8], i / 8, "z"), "") << i;
    EXPECT_EQ(page.addItem("Append", &first, 0, "z"),
              "Append: the page's controls hold 2000 items, as many as a page's may");
    page.clearItems(&third);
    EXPECT_EQ(page.addItem("Append", &first, 0, "z"), "");
}

// What the page's controls show together is what the layout put there and
// what the script handed them since: a text replaces its control's, the
// layout's as well.
TEST(PageHoldings, TextsOverThePageAreWhatTheControlsShowNow) {
    PageHoldings page;
    std::vector<int> labels(20);
    for (int i = 0; i < 15; ++i) page.holdLayoutText(&labels[i], HandedText::Label, chars(4000));
    EXPECT_EQ(page.pageText(), 60000u);
    EXPECT_EQ(page.setText("SetLabel", &labels[15], HandedText::Label, chars(4000)), "");
    EXPECT_EQ(page.setText("SetLabel", &labels[16], HandedText::Label, "x"),
              "SetLabel: the page's controls would show 64001 characters, more than the 64000 a page's may");
    EXPECT_EQ(page.addItem("Append", &labels[17], 0, "x"),
              "Append: the page's controls would show 64001 characters, more than the 64000 a page's may");
    // A layout's text the script replaces frees its room.
    EXPECT_EQ(page.setText("SetLabel", &labels[0], HandedText::Label, "short"), "");
    EXPECT_EQ(page.setText("SetLabel", &labels[16], HandedText::Label, chars(3995)), "");
    EXPECT_EQ(page.pageText(), 64000u);
    // Lines of labels over the page.
    PageHoldings lined;
    for (int i = 0; i < 19; ++i) lined.holdLayoutText(&labels[i], HandedText::Label, lines(99, 1) + "x");
    EXPECT_EQ(lined.pageLines(), 1900u);
    EXPECT_EQ(lined.setText("SetLabel", &labels[19], HandedText::Label, lines(99, 1) + "x"), "");
    EXPECT_EQ(lined.setText("SetLabel", &labels[19], HandedText::Label, lines(100, 0)),
              "SetLabel: a text of 101 lines, more than the 100 a label may have");
    EXPECT_EQ(lined.setText("SetLabel", &labels[18], HandedText::Label, lines(99, 1) + "x"), "");
    EXPECT_EQ(lined.pageLines(), 2000u);
    int another = 0;
    EXPECT_EQ(lined.setText("SetLabel", &another, HandedText::Label, "x"),
              "SetLabel: the page's labels would show 2001 lines, more than the 2000 a page's may");

    // Multi-line fields, cheap to show at any length in short lines, hold
    // more together, apart from what the rest shows.
    PageHoldings fields;
    const wxString quarter = lines(2048, 127);  // 262,144 characters
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(fields.setText("SetValue", &labels[i], HandedText::MultiLine, quarter), "");
    EXPECT_EQ(fields.pageMultiLine(), HandedBounds::kPageMultiLine);
    EXPECT_EQ(fields.setText("SetValue", &labels[4], HandedText::MultiLine, "x"),
              "SetValue: the page's multi-line fields would hold 1048577 characters, more than the 1048576 a page's "
              "may");
    EXPECT_EQ(fields.setText("SetValue", &labels[4], HandedText::Field, chars(16384)), "");
    // A text replaces the one its control held: setting the same again,
    // or a shorter one, always fits.
    EXPECT_EQ(fields.setText("SetValue", &labels[0], HandedText::MultiLine, quarter), "");
    EXPECT_EQ(fields.setText("SetValue", &labels[0], HandedText::MultiLine, "short"), "");
    EXPECT_EQ(fields.pageMultiLine(), 3 * quarter.length() + 5);
    // Messages are shown and gone: nothing holds them.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(fields.setText("InfoMsgBox", nullptr, HandedText::Message, chars(4000)), "");
    EXPECT_EQ(fields.pageText(), 16384u);
}

TEST(PageHoldings, WindowsBetweenTheUsersActsAndLogRecordsOverThePagesLife) {
    PageHoldings page;
    for (int i = 0; i < HandedBounds::kWindowsUnasked; ++i) ASSERT_EQ(page.openWindow("ErrorMsgBox"), "") << i;
    EXPECT_EQ(page.openWindow("YesNoMsgBox"),
              "YesNoMsgBox: the page has opened 10 windows since the user last used its controls, as many as it may");
    EXPECT_NE(page.openWindow("InfoMsgBox"), "");
    page.userActed();
    EXPECT_EQ(page.openWindow("InfoMsgBox"), "");

    using Room = PageHoldings::LogRoom;
    // Records, however many calls write them: the first left out says so.
    for (size_t i = 0; i < HandedBounds::kLogRecords; ++i) ASSERT_EQ(page.logRecord(10), Room::Write) << i;
    EXPECT_EQ(page.logRecord(10), Room::FirstLeftOut);
    EXPECT_EQ(page.logRecord(10), Room::LeftOut);
    EXPECT_EQ(page.logRecord(0), Room::LeftOut);

    // Characters: long records reach the bound first; a record that would
    // pass it is left out, and so is every one after it.
    PageHoldings longRecords;
    const size_t fit = HandedBounds::kLogCharacters / HandedBounds::kLogRecord;
    for (size_t i = 0; i < fit; ++i) ASSERT_EQ(longRecords.logRecord(HandedBounds::kLogRecord), Room::Write) << i;
    EXPECT_EQ(longRecords.logRecord(1), Room::FirstLeftOut);
    EXPECT_EQ(longRecords.logRecord(1), Room::LeftOut);
}

TEST(PageHoldings, TextsAreChargedWhatTheyCostToLayOut) {
    PageHoldings page;
    int label = 0, choice = 0;
    // A letter with the marks the stream-safe format allows, and one more.
    const wxString allowed = "a" + wxString(wxUniChar(0x301), 30);
    EXPECT_EQ(page.setText("SetLabel", &label, HandedText::Label, allowed), "");
    EXPECT_EQ(page.setText("SetLabel", &label, HandedText::Label, allowed + wxUniChar(0x301)),
              "SetLabel: a text of 31 combining marks in a row, more than the 30 a text may have");
    EXPECT_EQ(page.addItem("Append", &choice, 0, "b" + wxString(wxUniChar(0x301), 31)),
              "Append: an item of 31 combining marks in a row, more than the 30 a text may have");
    // Alternating Latin and Hebrew: each change of direction counts as
    // many characters, so 100 letters weigh as 3,268.
    wxString alternating;
    for (int i = 0; i < 50; ++i) alternating += wxString("a") + wxUniChar(0x5d0);
    EXPECT_EQ(page.setText("SetLabel", &label, HandedText::Label, alternating), "");
    EXPECT_EQ(page.pageText(), 100u + 99u * 32u);
    EXPECT_EQ(page.addItem("Append", &choice, 0, alternating),
              "Append: an item of 3268 characters, longer than the 1024 an item may be");
    // A layout's text is charged as the script's.
    page.holdLayoutText(&choice, HandedText::Label, alternating);
    EXPECT_EQ(page.pageText(), 2u * (100u + 99u * 32u));
}

TEST(PageHoldings, LogRecordsAreCutSayingHowMuch) {
    EXPECT_EQ(admin::logExcerpt(chars(4096)), chars(4096));
    EXPECT_EQ(admin::logExcerpt(chars(1u << 20)), chars(4096) + " [... 1044480 more characters]");
    EXPECT_EQ(admin::logExcerpt(""), "");
}

}  // namespace
