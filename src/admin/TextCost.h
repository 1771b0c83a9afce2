#pragma once
// What a text costs the toolkit to lay out, beyond its length. The text
// layout breaks a text into runs of one script and one writing direction and
// shapes each run apart, and it shapes a letter with all the marks that
// combine with it as one cluster: a label of one letter and 3,990 accents,
// sixteen times over, held the window 16 s, and as many labels alternating
// Latin and Hebrew letters 12 s, where the same number of Latin letters took
// a third of a second. So a text may have no more combining marks in a row
// than Unicode's stream-safe format allows, and every change of script or of
// direction is charged as many characters as it costs to lay out: labels of
// 4,000 letters of alternating scripts took 33 us a change, alternating
// directions 130 us, against 4 us a Latin letter.

#include <wx/string.h>

#include <cstddef>
#include <string>

namespace admin {

struct TextCost {
    // Combining marks in a row that a text may have: the stream-safe text
    // format's bound on non-starters.
    static constexpr size_t kMostMarksInARow = 30;
    // The characters a change of script or writing direction counts as.
    static constexpr size_t kCharactersPerChange = 32;

    size_t characters = 0;      // code points
    size_t changes = 0;         // changes of script or of writing direction between letters and digits
    size_t longestMarkRun = 0;  // combining marks (and joiners) in a row

    // The characters the text is charged: its own and its changes'.
    size_t charged() const { return characters + changes * kCharactersPerChange; }
};

TextCost textCost(const wxString& text);

// Why the text may not be laid out ("... 31 combining marks in a row, more
// than the 30 a text may have"), or an empty text.
std::string markRunRefusal(const TextCost& cost);

}  // namespace admin
