/*
 * Supplies the latency plot's arithmetic, colours and texts. geometry() turns the panel size and
 * the measured text sizes into a frame, and sampleX(), sampleY() and gridY() then place history
 * positions, values and grid lines in it. The top from scaleTop() has to go to both gridValue()
 * and sampleY(), or the written scale and the lines would disagree.
 */
#include "LatencyGraphRules.h"

#include <cmath>

namespace latencygraph {

const std::array<const char*, kPaletteSize>& palette() {
    static const std::array<const char*, kPaletteSize> names = {
        "AQUAMARINE",      "BLACK",          "BLUE",             "BLUE VIOLET",      "BROWN",
        "CADET BLUE",      "CORAL",          "CORNFLOWER BLUE",  "CYAN",             "DARK GREY",
        "DARK GREEN",      "DARK OLIVE GREEN", "DARK ORCHID",    "DARK SLATE BLUE",  "DARK SLATE GREY",
        "DARK TURQUOISE",  "DIM GREY",       "FIREBRICK",        "FOREST GREEN",     "TAN"};
    return names;
}

const char* paletteColour(unsigned index) { return palette()[index % kPaletteSize]; }

uint8_t nextPaletteIndex(uint8_t index) { return static_cast<uint8_t>((index + 1) % kPaletteSize); }

bool isUsableLatency(float milliseconds) {
    return std::isfinite(milliseconds) && milliseconds >= 0 && milliseconds <= kLargestLatencyMs;
}

float scaleTop(float largest) {
    // Without this return an empty graph would get a top of 10. Since 0 comes back, sampleY(),
    // which divides by the top, must not be called with it.
    if (largest == 0) return 0;
    const long whole = static_cast<long>(largest);
    // Integer division drops the units, so 99.9 becomes 99, then 90, then 100. Adding 10 even to
    // an exact multiple keeps the largest sample below the frame's top.
    return static_cast<float>(whole / 10 * 10 + 10);
}

unsigned gridValue(float top, int line) { return static_cast<unsigned>(top - (top / 10) * line); }

bool dropsHistory(ConnectionState state) { return !isLinkUp(state); }

wxString topLabel(float top) { return wxString::Format("%ums", static_cast<unsigned>(top)); }

wxString legendText(const wxString& connectionName, uint16_t connectionId) {
    return wxString::Format("%s (%u)", connectionName, static_cast<unsigned>(connectionId));
}

int Geometry::sampleX(int position) const { return static_cast<int>(left + position * stepX); }

int Geometry::sampleY(float sample, float top) const {
    // Pixel rows grow downwards, hence the subtraction: 20 under a top of 40 in a 200 pixel plot
    // lies 100 rows above the base.
    return base - static_cast<int>(sample / top * plotHeight);
}

int Geometry::gridY(int line) const { return static_cast<int>(this->top + line * stepY); }

Geometry geometry(int width, int height, int topLabelWidth, int titleHeight, int widestLegend) {
    Geometry g;
    g.left = topLabelWidth + 10;
    g.legendWidth = widestLegend + 10;
    g.top = titleHeight + 10;
    g.base = height - 40;
    g.plotWidth = width - g.left - g.legendWidth;
    // The 50 is the 10 above the frame plus the 40 below it, so top + plotHeight lands exactly on
    // base.
    g.plotHeight = static_cast<float>(height - titleHeight - 50);
    g.stepY = g.plotHeight / 10;
    // Dividing by 30.0 keeps the fraction, so the columns do not drift. The newest sample,
    // position 29, lies one step short of the plot's right edge.
    g.stepX = g.plotWidth / 30.0;
    return g;
}

}  // namespace latencygraph
