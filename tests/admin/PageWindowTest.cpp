// The size a page's window opens at, from what its layout gave it, its
// content, its title and the screen.

#include <gtest/gtest.h>

#include <vector>

#include "PageWindow.h"

namespace {

using admin::Extent;

TEST(PageWindow, GrowsToContentAndTitleWithinTheScreen) {
    const Extent screen{1920, 1050};
    struct Case {
        const char* what;
        Extent laidOut, content;
        int titleBar;
        Extent workArea, expected;
    };
    const Case cases[] = {
        {"one button under a long title", {85, 34}, {85, 34}, 420, screen, {420, 34}},
        {"a page wider than its title", {640, 480}, {600, 400}, 420, screen, {640, 480}},
        {"a size set below the content", {200, 100}, {500, 300}, 420, screen, {500, 300}},
        {"no layout at all", {0, 0}, {0, 0}, 420, screen, {420, 0}},
        {"a title longer than the screen is wide", {85, 34}, {85, 34}, 2500, screen, {1920, 34}},
        {"content beyond the screen", {2400, 1600}, {2400, 1600}, 420, screen, {1920, 1050}},
        {"screen unknown", {85, 34}, {85, 34}, 420, {0, 0}, {420, 34}},
    };
    for (const Case& c : cases) {
        const Extent got = admin::pageWindowSize(c.laidOut, c.content, c.titleBar, c.workArea);
        EXPECT_EQ(got, c.expected) << c.what << ": " << got.width << "x" << got.height;
    }
}

}  // namespace

namespace {

using admin::LabelLines;
using admin::Paragraph;

// A label is charged the lines it makes wrapped at its width: no more than
// twice its width over the wrap's (two lines after one another are wider
// together than the wrap), one more for what shaping adds, and no more than
// its characters; a paragraph that fits is one line, and each paragraph
// starts a line of its own.
TEST(PageWindow, LabelsAreChargedTheLinesTheyMakeAtTheirWidth) {
    struct Case {
        const char* what;
        std::vector<Paragraph> paragraphs;
        int width;
        size_t lines;
    };
    const Case cases[] = {
        {"a short label", {{12, 80}}, 200, 1},
        {"a label exactly as wide as its room", {{30, 200}}, 200, 1},
        {"4,000 ideographs 20 pixels wide", {{4000, 52000}}, 20, 4000},
        {"the same 300 pixels wide", {{4000, 52000}}, 300, 348},
        {"Thai words at the width of one", {{4000, 30000}}, 20, 3002},
        {"a sentence a little wider than its room", {{60, 420}}, 400, 4},
        {"three paragraphs that fit", {{5, 30}, {0, 0}, {7, 40}}, 100, 3},
        {"a paragraph of one long word", {{1, 5000}}, 20, 1},
        {"no width at all", {{10, 70}}, 0, 10},
    };
    for (const Case& c : cases) EXPECT_EQ(admin::wrappedLines(c.paragraphs, c.width), c.lines) << c.what;
}

// Labels past a text's lines are cut to a line a paragraph; then, while the
// page's lines (with those of its other texts) pass its bound, the labels
// that wrap the most lines beyond their paragraphs, the fewest that bring it
// within.
TEST(PageWindow, LabelsPastTheBoundsOfLinesAreCut) {
    struct Case {
        const char* what;
        std::vector<LabelLines> labels;
        size_t elsewhere;
        std::vector<size_t> cut;
    };
    const Case cases[] = {
        {"labels within every bound", {{100, 1}, {40, 40}, {1, 1}}, 1800, {}},
        {"one label past a text's lines", {{101, 1}, {40, 40}}, 0, {0}},
        {"many lines of its own are no wrap to cut", {{100, 100}}, 1900, {}},
        {"the page past its lines", {{90, 1}, {95, 2}, {60, 1}, {99, 99}}, 1800, {0, 1}},
        {"the page past its lines by its other texts alone", {{5, 1}}, 2000, {0}},
        {"a label past a text's and the page's lines", {{4000, 1}, {80, 1}}, 1950, {0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(admin::labelsToCut(c.labels, c.elsewhere, 100, 2000), c.cut) << c.what;
}

}  // namespace
