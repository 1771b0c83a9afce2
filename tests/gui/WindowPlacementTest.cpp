// The placement and size rules of the main window and the log window.

#include <gtest/gtest.h>

#include "WindowPlacement.h"

namespace {

TEST(WindowPlacementTest, SavedPointCentreOrTheDesktopsChoice) {
    // A coordinate of 0 or less does not count as a usable saved point, even on a display: 1,1 is
    // accepted, 0,200 is centred. The desktop chooses where neither coordinate was saved.
    struct Case {
        std::optional<long> x, y;
        bool onADisplay;
        FramePlacement expected;
    } cases[] = {
        {300, 200, true, FramePlacement::AtSavedPoint},
        {1, 1, true, FramePlacement::AtSavedPoint},
        {300, 200, false, FramePlacement::Centred},  // off every display
        {0, 200, true, FramePlacement::Centred},
        {300, 0, true, FramePlacement::Centred},
        {-20, 30, true, FramePlacement::Centred},
        {300, std::nullopt, true, FramePlacement::Centred},  // half a position is a saved one
        {std::nullopt, std::nullopt, false, FramePlacement::ByDesktop},
    };
    for (const Case& c : cases) {
        // The -999 stands for a missing coordinate in the failure message.
        SCOPED_TRACE(std::to_string(c.x.value_or(-999)) + "," + std::to_string(c.y.value_or(-999)));
        EXPECT_EQ(chooseFramePlacement(c.x, c.y, c.onADisplay), c.expected);
    }
}

TEST(WindowPlacementTest, FirstStartSizeFollowsTheFontWithinTheWorkArea) {
    const wxRect fullHd(0, 0, 1920, 1050);
    // The size is 64 character widths by 16 heights: 64 * 8 = 512 and 16 * 17 = 272.
    EXPECT_EQ(firstStartFrameSize(wxSize(8, 17), fullHd), wxSize(512, 272));
    EXPECT_EQ(firstStartFrameSize(wxSize(4, 10), fullHd), wxSize(400, 250)) << "never below the old default";
    // The font asks for 1024 x 544; two thirds of the work area cap it at 682 x 400.
    EXPECT_EQ(firstStartFrameSize(wxSize(16, 34), wxRect(0, 0, 1024, 600)), wxSize(682, 400))
        << "at most two thirds of a small screen";
    EXPECT_EQ(firstStartFrameSize(wxSize(8, 17), wxRect()), wxSize(512, 272)) << "no work area known";
}

TEST(WindowPlacementTest, LogWindowBesideTheFrameAndOnTheScreen) {
    const wxRect area(0, 0, 1920, 1080);
    const wxSize log(550, 250);
    // The log starts at the frame's horizontal middle, 600 + 420 / 2 = 810, and 30 above its top.
    EXPECT_EQ(logWindowPosition(wxRect(600, 300, 420, 300), log, area), wxPoint(810, 270));
    EXPECT_EQ(logWindowPosition(wxRect(600, 300, 420, 300), log, std::nullopt), wxPoint(810, 270));
    EXPECT_EQ(logWindowPosition(wxRect(0, 0, 400, 250), log, area), wxPoint(200, 0)) << "not above the screen";
    // Unclamped this would be 1900,870; the limits are 1920 - 550 = 1370 and 1080 - 250 = 830.
    EXPECT_EQ(logWindowPosition(wxRect(1700, 900, 400, 250), log, area), wxPoint(1370, 830))
        << "not past its right or bottom edge";
    // Without a known area nothing is clamped, so y stays negative.
    EXPECT_EQ(logWindowPosition(wxRect(0, 0, 400, 250), log, std::nullopt), wxPoint(200, -30));
}

TEST(WindowPlacementTest, OnlySizesNoOneCouldUseArePassing) {
    EXPECT_TRUE(isPassingSize(wxSize(4, 26)));
    EXPECT_TRUE(isPassingSize(wxSize(2, 1)));
    // One tiny side is enough, however wide the other is.
    EXPECT_TRUE(isPassingSize(wxSize(400, 20)));
    EXPECT_FALSE(isPassingSize(wxSize(48, 48)));
    EXPECT_FALSE(isPassingSize(wxSize(400, 250)));
}

}  // namespace
