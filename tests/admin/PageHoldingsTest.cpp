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
        {"a label at its bound", HandedText::Label, chars(4096), ""},
        {"a label of 4,096 empty lines", HandedText::Label, chars(4096, '\n'), ""},
        {"a label past it", HandedText::Label, chars(4097),
         "SetX: a text of 4097 characters, longer than the 4096 a label may take"},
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
        {"a question at its bound", HandedText::Message, chars(4096), ""},
        {"a message past it", HandedText::Message, chars(1u << 20),
         "SetX: a text of 1048576 characters, longer than the 4096 a message, question or prompt may take"},
        {"a prompt's initial text past its bound", HandedText::Prompt, chars(16385),
         "SetX: a text of 16385 characters, longer than the 16384 a prompt's text may take"},
    };
    for (const Case& c : cases) {
        PageHoldings page;
        EXPECT_EQ(page.setText("SetX", &control, c.kind, c.text), c.refusal) << c.what;
        const bool held = c.refusal.empty() && c.kind != HandedText::Message && c.kind != HandedText::Prompt;
        EXPECT_EQ(page.pageText(), held ? c.text.length() : 0u) << c.what;
    }
}

TEST(PageHoldings, ItemsPerControlAndOverThePage) {
    PageHoldings page;
    int first = 0, second = 0, third = 0, many[8] = {};
    EXPECT_EQ(page.addItem("Append", &first, 0, chars(1024)), "");
    EXPECT_EQ(page.addItem("Append", &first, 1, chars(1025)),
              "Append: an item of 1025 characters, longer than the 1024 an item may be");
    // Items of the control's layout count towards the number it may hold.
    EXPECT_EQ(page.addItem("Append", &second, 999, "x"), "");
    EXPECT_EQ(page.addItem("Append", &second, 1000, "x"),
              "Append: the control holds 1000 items, as many as a control may hold");
    // The characters of the items the script added to one control.
    for (int i = 1; i < 64; ++i) ASSERT_EQ(page.addItem("Append", &first, i, chars(1024)), "") << i;
    EXPECT_EQ(page.addItem("Append", &first, 64, "y"),
              "Append: the control's items would hold 65537 characters, more than the 65536 a control's items may");
    EXPECT_EQ(page.pageItems(), 65u);
    EXPECT_EQ(page.pageText(), 65537u);
    // Emptied, the control may take them again.
    page.clear(&first);
    EXPECT_EQ(page.pageItems(), 1u);
    EXPECT_EQ(page.pageText(), 1u);
    EXPECT_EQ(page.addItem("Append", &first, 0, chars(1024)), "");
    page.clear(&first);
    // Over the page: many controls, none past its own bound.
    for (size_t i = 0; page.pageItems() < HandedBounds::kPageItems; ++i)
        ASSERT_EQ(page.addItem("Append", &many[i % 8], i / 8, "z"), "") << i;
    EXPECT_EQ(page.addItem("Append", &third, 0, "z"),
              "Append: the script has added 4000 items to the page's controls, as many as it may");
}

TEST(PageHoldings, TextsOverThePageAreWhatTheControlsHoldNow) {
    PageHoldings page;
    std::vector<int> fields(6);
    const wxString quarter = lines(2048, 127);  // 262,144 characters
    for (int i = 0; i < 4; ++i) ASSERT_EQ(page.setText("SetValue", &fields[i], HandedText::MultiLine, quarter), "");
    EXPECT_EQ(page.pageText(), HandedBounds::kPageText);
    EXPECT_EQ(page.setText("SetValue", &fields[4], HandedText::Field, "x"),
              "SetValue: the page's controls would hold 1048577 characters the script handed them, more than the "
              "1048576 a page's may");
    EXPECT_EQ(page.addItem("Append", &fields[5], 0, "x"),
              "Append: the page's controls would hold 1048577 characters the script handed them, more than the "
              "1048576 a page's may");
    // A text replaces the one its control held: setting the same again,
    // or a shorter one, always fits.
    EXPECT_EQ(page.setText("SetValue", &fields[0], HandedText::MultiLine, quarter), "");
    EXPECT_EQ(page.setText("SetValue", &fields[0], HandedText::MultiLine, "short"), "");
    EXPECT_EQ(page.pageText(), 3 * quarter.length() + 5);
    EXPECT_EQ(page.setText("SetValue", &fields[4], HandedText::Field, "x"), "");
    // Messages are shown and gone: nothing holds them.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(page.setText("InfoMsgBox", nullptr, HandedText::Message, chars(4096)), "");
    EXPECT_EQ(page.pageText(), 3 * quarter.length() + 6);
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
}

TEST(PageHoldings, LogRecordsAreCutSayingHowMuch) {
    EXPECT_EQ(admin::logExcerpt(chars(4096)), chars(4096));
    EXPECT_EQ(admin::logExcerpt(chars(1u << 20)), chars(4096) + " [... 1044480 more characters]");
    EXPECT_EQ(admin::logExcerpt(""), "");
}

}  // namespace
