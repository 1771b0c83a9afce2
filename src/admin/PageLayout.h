#pragma once
// What the toolkit makes of the page's controls as it gives each its place:
// room enough for each control's own parts, and labels wrapped at their
// width no costlier than the bounds of their lines (PageWindow.h).

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "TextMeter.h"

class wxWindow;
class wxTextCtrl;

namespace admin {

class PageHoldings;

// Gives the page's multi-line fields, buttons, check boxes, radio buttons
// and notebooks at least the room the toolkit's own control takes, where the
// page gave them less: the toolkit asserts on a control whose parts (a
// field's scroll bars, a button's frame, a check box's mark beside its text,
// a notebook's tabs) it must fit in less room than they take (a page's
// fields and boxes 20 pixels wide). Labels keep theirs: they wrap their text, and asking their least
// width lays it out at every break. Before the page is laid out.
void giveControlsTheirRoom(wxWindow& page);

// Every window below `page` in the page's order, each before the windows it
// holds, without recursion (a page may nest its windows deep).
std::vector<wxWindow*> windowsBelow(wxWindow& page);

// Once the page is laid out: each label the toolkit will wrap at the width
// the layout gave it is charged the lines it makes there (in `holdings` too),
// and those past the bounds of lines are shown cut, a line a paragraph. What
// was cut, one text a label ("its wxStaticText "t0": 3002 lines at 20
// pixels").
std::vector<std::string> cutLabelsPastTheirLines(wxWindow& page, PageHoldings& holdings);

// What a text may cost the toolkit to lay out once, measured as the control
// that shows it lays it out (TextMeter.h): a label's text, at its narrowest
// and on one line, or a line of a multi-line field, at the field's width or
// on one line. The toolkit lays a label out again and again as the page is
// built, fitted and shown (some thirty times over: each size it is asked
// for, each wrap it is given), and a field's lines a hundred and more at a
// time, each time it lays out or draws the part of its text it shows; what
// it does between two such pieces the control channel, the user's keys and
// the page's close come ahead of. So a text's share is a few milliseconds,
// twenty times what a label or a line of prose costs, and the page's labels
// together may cost twenty texts' shares.
struct TextShares {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer takes every allocation the text layout makes, the
    // window's as the meter's: a text costs up to five times as much there,
    // and a page reads the same with shares as many times larger.
    static constexpr int kSlower = 5;
#else
    static constexpr int kSlower = 1;
#endif
    static constexpr std::chrono::nanoseconds kText = std::chrono::microseconds(2000) * kSlower;
    // What the page's labels may cost together.
    static constexpr std::chrono::nanoseconds kPageLabels = kText * 20;
    // What the page's multi-line fields' costly lines may cost together (a
    // line costs past kCostlyLine; a paragraph of prose costs a third of a
    // text's share, a line of 4,096 letters a half). A field lays its lines
    // out a hundred at a time, and the control channel, the user's keys and
    // the page's close come between two such steps: many cheap lines make
    // many short steps, but lines that each take their whole share made each
    // step last a second and more on a slow processor (four fields of 63
    // lines of tabs, each cut to its share: 2.4 s after Escape where a quiet
    // processor took 440 us for a nominal 125).
    static constexpr std::chrono::nanoseconds kPageFields = kText * 64;
    static constexpr std::chrono::nanoseconds kCostlyLine = kText / 16;
};

// A label's text as it may be shown, measured: whole, a line a paragraph
// (the label cut where its width ends, as wrapped at its narrowest it costs
// past its share), or its start within a quarter of its share (as a line of
// it costs past that too).
struct FittedLabel {
    bool oneLineAParagraph = false;
    size_t characters = 0;  // shown of the text's, all of them when not cut
    bool cut = false;
    std::chrono::nanoseconds cost{0};  // what the text costs as shown
    std::chrono::nanoseconds whole{0};  // what the text would have cost as the page asked
};
// `wraps`: the control wraps its text (a label); `share`: what it may cost.
FittedLabel fitLabel(TextMeter& meter, const wxString& text, const std::string& font, bool wraps,
                     std::chrono::nanoseconds share);

// A multi-line field's text as it may be shown: each line within a text's
// share, at the field's width as it wraps, else on one line (the field no
// longer wraps), else cut to its start within a quarter of its share; and
// its costly lines within `total`
// together (what is left of the page's fields' share), the line that
// crosses it cut and the lines after it left out.
struct FittedField {
    wxString text;
    bool unwrapped = false;
    size_t linesCut = 0;                         // cut or left out
    std::chrono::nanoseconds costliestLine{0};  // as the page asked it shown
    std::chrono::nanoseconds cost{0};           // of its costly lines together, as shown
};
FittedField fitFieldText(TextMeter& meter, const wxString& text, const TextLayoutWay& way,
                         std::chrono::nanoseconds share = TextShares::kText,
                         std::chrono::nanoseconds total = TextShares::kPageFields);

// How a multi-line field lays its text out: its font, the width of its text,
// and `wrap` (as the toolkit's text view names it: 0 none, 1 anywhere, 2
// between words, 3 between words and inside a word too long for a line).
TextLayoutWay fieldLayoutWay(const wxTextCtrl& field, int wrap);
// The field's text view given that wrap.
void setFieldWrap(wxTextCtrl& field, int wrap);

}  // namespace admin
