// The size a page's window opens at, from what its layout gave it, its
// content, its title and the screen.

#include <gtest/gtest.h>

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
