// The rules of a message box's text: where its lines break, what it shows of
// a message, and the room a screen leaves it. Widths come from a measure of
// fixed widths: a letter 10 pixels, W 20, a combining mark 5, the joiners
// nothing.

#include <gtest/gtest.h>

#include <vector>

#include "MessageBoxText.h"

namespace {

using msgbox::TextRoom;

// Feeds the msgbox layout functions made-up character widths and compares the lines, flags and
// room they return with tables of expected results, so the outcome does not hang on an installed
// font. The widths of single characters are summed into running totals, which wrapParagraph takes
// as a finished list. shownText instead takes the measuring function itself and calls it as it
// needs, which lets one test count the calls. Each table runs under SCOPED_TRACE, so a failure
// names its case.
int widthOf(wxUniChar c) {
    const auto u = c.GetValue();
    if (u == 0x200C || u == 0x200D) return 0;
    if (u >= 0x300 && u <= 0x36F) return 5;
    return c == 'W' ? 20 : 10;
}

// Entry i is the width of the text up to and including character i: "aWb" gives 10, 30, 40. There
// must be one entry per character, since spans index the same positions; an empty text gives an
// empty list.
std::vector<int> prefixWidths(const wxString& text) {
    std::vector<int> widths;
    int x = 0;
    for (const wxUniChar c : text) widths.push_back(x += widthOf(c));
    return widths;
}

// A span's end is one past its last character, hence the length end - start. Blanks dropped at a
// break lie between two spans and so show up in no line.
std::vector<wxString> linesOf(const wxString& paragraph, int width, bool* inside = nullptr) {
    const msgbox::Lines lines = msgbox::wrapParagraph(paragraph, prefixWidths(paragraph), width);
    if (inside) *inside = lines.brokeInsideWord;
    std::vector<wxString> out;
    for (const msgbox::Span& s : lines.spans) out.push_back(paragraph.Mid(s.start, s.end - s.start));
    return out;
}

wxString u(const char* utf8) { return wxString::FromUTF8(utf8); }

TEST(MessageBoxTextTest, ParagraphsBreakBetweenWordsAndInsideOnlyWordsLongerThanALine) {
    // Five of these at width 55 test the pairing: three take 45 pixels, and a bare fourth e would
    // just fit at 55, but its mark would not, so the whole pair moves to the next line.
    const wxString acute = u("e\xcc\x81");  // e and a combining acute: 15 pixels, one character on the screen
    struct Case {
        // The widths sit on the edges of the rules. "one two" is 70 pixels, so it fits a line of
        // 70 and breaks at 69. A slash ends a line of 100 once that line is half full: "aaaa/"
        // takes 50 and breaks there, "a/" takes 20 and does not. At width 5 no letter fits, yet
        // each line still takes one.
        const char* what;
        wxString paragraph;
        int width;
        std::vector<wxString> lines;
        bool insideWord;
    } cases[] = {
        {"words", "one two three", 80, {"one two", "three"}, false},
        {"a line exactly full", "one two three", 70, {"one two", "three"}, false},
        {"a pixel short", "one two three", 69, {"one", "two", "three"}, false},
        {"blanks at a break are on neither line", "one    two", 50, {"one", "two"}, false},
        {"a paragraph's own indent stays", "  indented words", 100, {"  indented", "words"}, false},
        {"tabs part words", "one\ttwo", 30, {"one", "two"}, false},
        {"trailing blanks stand past the end", "one two   ", 70, {"one two   "}, false},
        {"one long word", wxString(25, 'x'), 100, {wxString(10, 'x'), wxString(10, 'x'), wxString(5, 'x')}, true},
        {"a long word starts its own line", "see " + wxString(25, 'x'), 100,
         {"see", wxString(10, 'x'), wxString(10, 'x'), wxString(5, 'x')}, true},
        {"after a slash that leaves the line half full", "aaaa/bbbbbbbbbbbbb", 100,
         {"aaaa/", "bbbbbbbbbb", "bbb"}, true},
        {"not after one that leaves it near empty", "a/bbbbbbbbbbbbb", 100, {"a/bbbbbbbb", "bbbbb"}, true},
        {"an address", "http://example.org/some/long/path?x=1", 150,
         {"http://example.", "org/some/long/", "path?x=1"}, true},
        {"wide letters", "WWWWWW", 50, {"WW", "WW", "WW"}, true},
        {"a letter with its mark, never apart", acute + acute + acute + acute + acute, 55,
         {acute + acute + acute, acute + acute}, true},
        {"joined letters stay together", u("xa\xe2\x80\x8d" "bx"), 25, {"x", u("a\xe2\x80\x8d" "b"), "x"}, true},
        {"a line narrower than a letter holds one", "abc", 5, {"a", "b", "c"}, true},
        {"a word that fits", "word", 100, {"word"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool inside = false;
        EXPECT_EQ(linesOf(c.paragraph, c.width, &inside), c.lines);
        // The flag tells a break inside a word from one between words; equal lines alone would not
        // show that it is set rightly.
        EXPECT_EQ(inside, c.insideWord);
    }
}

TEST(MessageBoxTextTest, ABoxShowsTheMessageAsItIsWhereItFitsAndItsLinesWhereNot) {
    const wxString ellipsis = u("\xe2\x80\xa6");
    // With the last value true, a message that only needs breaks between words is left alone:
    // "Short words in a message." is 250 pixels wide and still comes back unchanged.
    const TextRoom room{100, 5, true};   // ten letters a line, five lines
    const TextRoom narrow{100, 5, false};  // a screen narrower than the box's own wrapping
    wxString marks = "e";
    // The case for these marks works only while kMostMarksInARow is below 40; otherwise nothing
    // would be left out and the text would not count as rewritten.
    for (int i = 0; i < 40; ++i) marks += u("\xcc\x81");
    // Exactly 5,000 characters. The room used for them below, 100 lines of 100 characters, could
    // hold them all, so it is the limit on characters that cuts the text, not the room.
    wxString words;
    while (words.length() < 5000) words += "a ";
    // The mark of the cut takes a line of its own, so a cut text in a room of five keeps four
    // lines of the message. A newline at the end opens one more empty line: "a\n\nb\n\nc\n" counts
    // as six and is cut.
    struct Case {
        const char* what;
        wxString message;
        TextRoom room;
        wxString shown;  // "": the message
        bool cut;
    } cases[] = {
        {"words the box wraps itself", "Short words in a message.", room, "", false},
        {"as many lines as there is room for", u("a\nb\r\nc\rd\xe2\x80\xa8" "e"), room, "", false},
        {"a word longer than a line", wxString(25, 'x'), room,
         wxString(10, 'x') + "\n" + wxString(10, 'x') + "\n" + wxString(5, 'x'), false},
        {"a word longer than the room", wxString(100, 'x'), room,
         wxString(10, 'x') + "\n" + wxString(10, 'x') + "\n" + wxString(10, 'x') + "\n" + wxString(10, 'x') + "\n" +
             ellipsis,
         true},
        {"more lines than the room has", "a\nb\r\nc\rd\ne\nf", room, "a\nb\nc\nd\n" + ellipsis, true},
        {"an empty line is a line", "a\n\nb\n\nc\n", room, "a\n\nb\n\n" + ellipsis, true},
        {"a text that wraps, the box's own wrap off the screen", "one two three", narrow, "one two\nthree", false},
        {"a text that does not wrap there", "one two", narrow, "", false},
        {"marks beyond the bound", marks, room, marks.Left(1 + msgbox::kMostMarksInARow), false},
        {"nothing", "", room, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const msgbox::ShownText shown = msgbox::shownText(c.message, c.room, prefixWidths);
        EXPECT_EQ(shown.cut, c.cut);
        // An empty expectation stands for "unchanged", so it asks for two things: the flag is off
        // and the text equals the message, its own line ends included.
        EXPECT_EQ(shown.rewritten, !c.shown.empty());
        EXPECT_EQ(shown.text, c.shown.empty() ? c.message : c.shown);
    }
    // Longer than a box shows: the characters a box shows at most, in lines
    // of a hundred letters and blanks, then the mark of the cut.
    const msgbox::ShownText shown = msgbox::shownText(words, TextRoom{1000, 100, true}, prefixWidths);
    EXPECT_TRUE(shown.rewritten);
    EXPECT_TRUE(shown.cut);
    EXPECT_TRUE(shown.text.EndsWith("\n" + ellipsis)) << shown.text.Right(20);
    // Drops the line with the ellipsis. Each break swallowed exactly one blank, so turning the
    // remaining newlines back into blanks must restore the start of the message.
    wxString joined = shown.text.BeforeLast('\n');
    joined.Replace("\n", " ");
    EXPECT_EQ(joined, words.Left(msgbox::kMostCharacters));
}

// Laying a text out costs what measuring it once costs: each paragraph is
// measured in one pass however often it breaks, and nothing past the lines
// the room has is measured at all.
TEST(MessageBoxTextTest, EachParagraphIsMeasuredOnceAndNothingPastTheRoom) {
    std::vector<size_t> measured;
    // Notes the length of each text before measuring it, so the list shows both how many calls
    // were made and in which order.
    const msgbox::PrefixWidths counting = [&](const wxString& text) {
        measured.push_back(text.length());
        return prefixWidths(text);
    };
    const TextRoom room{100, 5, true};
    // An empty paragraph is not measured: the four lines of the second case give three lengths.
    // The thousand lines give six, one more than the five the room has.
    struct Case {
        const char* what;
        wxString message;
        std::vector<size_t> measured;
    } cases[] = {
        {"one word of 4,096 letters", wxString(4096, 'x'), {4096}},
        {"three paragraphs", "one\ntwo words\n\nthree", {3, 9, 5}},
        {"a thousand lines", [] {
             wxString lines;
             for (int i = 0; i < 1000; ++i) lines += "line\n";
             return lines;
         }(), {4, 4, 4, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda writes to the one shared list, so it must be emptied before each case.
        measured.clear();
        msgbox::shownText(c.message, room, counting);
        EXPECT_EQ(measured, c.measured);
    }
}

TEST(MessageBoxTextTest, TheRoomIsTheWorkAreaLessTheBoxAroundTheText) {
    // The expected widths are the wrap width less a twentieth, rounded down: 453 - 22 = 431 and
    // 906 - 45 = 861. Where the screen is too narrow for that, the last value turns false and the
    // width follows the work area, 500 giving 400. The tiny screen shows the lower bound: one line
    // height wide and two lines high, never zero or negative.
    struct Case {
        const char* what;
        wxSize workArea;
        int wrapWidth;
        int lineHeight;
        TextRoom room;
    } cases[] = {
        {"a full HD screen", {1920, 1080}, 453, 17, {431, 56, true}},
        {"a screen narrower than the box's own wrapping", {500, 400}, 453, 17, {400, 16, false}},
        {"large letters", {1920, 1080}, 906, 34, {861, 26, true}},
        {"no screen worth the name", {50, 50}, 453, 17, {17, 2, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(msgbox::textRoom(c.workArea, c.wrapWidth, c.lineHeight), c.room);
    }
}

}  // namespace
