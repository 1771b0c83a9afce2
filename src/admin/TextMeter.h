#pragma once
// What laying a text out costs the toolkit, measured rather than modelled:
// each text is laid out as the control that shows it will lay it out (its
// font, the width it gets, or the narrowest it may take, its wrap), by the
// toolkit's own text layout, on worker threads each with a font map of its
// own, and the processor time that took, against what an ordinary line took
// the same thread just before, is the text's cost. Five rounds of
// charging texts by a model of the layout each found a text the model
// missed (combining marks, changes of script, breaks at every character,
// tabs, which the layout places one by one against all that came before
// them in their line: 63 lines of 4,095 tabs held the window 40 s).
//
// A measure stops as soon as a text's cost passes what it may cost: a long
// text is laid out first in prefixes growing fourfold, each measured twice
// (the least of the two counts), so that measuring a text far past its share
// costs a few times its share, not the text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace admin {

// How a control lays its text out.
struct TextLayoutWay {
    enum class Wrap { None, Word, Char, WordChar };
    std::string font;  // the toolkit's description of the control's font ("Sans 9")
    int width = -1;    // in pixels; -1: each paragraph one line, 0: as narrow as the text may be
    Wrap wrap = Wrap::None;
    bool operator==(const TextLayoutWay&) const = default;
};

class TextMeter {
public:
    // `resolution`: the screen's dots per inch, as the toolkit lays out.
    explicit TextMeter(double resolution = 96);
    ~TextMeter();
    TextMeter(const TextMeter&) = delete;
    TextMeter& operator=(const TextMeter&) = delete;

    // Whether the toolkit's text layout could be reached (a font map made).
    bool available() const { return reachable; }

    // What laying out a line of 64 short words on one line costs, nominally:
    // every cost is the processor time a layout took, in ns, scaled by the
    // time the measuring thread took for that line just before against this,
    // so that a cost is the same on a slow or loaded machine as on a quiet
    // one. (The processors of one quiet 8-core machine took 230 to 440 us
    // for it, each its own; two busy ones beside it, up to twice that.) A
    // text's share (PageLayout.h) is so 16 such lines: a line of 4,095
    // letters costs about 8, a paragraph of 560 characters of prose wrapped
    // in a field 360 pixels wide 5, a line of 4,095 tabs 300.
    static constexpr int64_t kNominalPace = 125'000;

    // The nominal processor time, in ns, laying out each text (UTF-8; its
    // lines each a paragraph) takes as `way` says; past `most`, some value
    // above it. The texts are laid out side by side on the meter's threads;
    // the call returns when all are measured.
    std::vector<int64_t> costs(const std::vector<std::string>& texts, const TextLayoutWay& way, int64_t most);

    // The bytes of the longest start of `text` (whole characters) that costs
    // at most `most` (nominally) laid out as `way` says.
    size_t longestWithin(const std::string& text, const TextLayoutWay& way, int64_t most);

private:
    std::vector<int64_t> measured(const std::vector<std::string>& texts, const TextLayoutWay& way, int64_t most,
                                  bool longest);
    struct Impl;
    std::unique_ptr<Impl> impl;
    struct Asked;
    struct Known;
    std::unique_ptr<Known> known;
    bool reachable = false;
};

}  // namespace admin
