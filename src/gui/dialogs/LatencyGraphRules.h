#pragma once
// The rules of the latency graph that need no window: the colour each new
// connection gets, the top of the millisecond scale, the texts and the
// pixel geometry of the plot. LatencyGraph draws with these.

#include <wx/string.h>

#include <array>
#include <cstdint>

#include "ConnectionState.h"

namespace latencygraph {

// Samples kept per connection; the newest is the last.
constexpr int kHistoryLength = 30;
// Colour names of the toolkit's colour table, handed out in this order.
constexpr int kPaletteSize = 20;
const std::array<const char*, kPaletteSize>& palette();
// The colour at `index` (taken modulo the palette size).
const char* paletteColour(unsigned index);
// The palette position after `index`; wraps to the first colour.
uint8_t nextPaletteIndex(uint8_t index);

// Whether a sample can be drawn: a finite, non-negative number of
// milliseconds below a ceiling no real round trip reaches, so that the scale
// and the pixel arithmetic stay within integers.
constexpr float kLargestLatencyMs = 1.0e7f;
bool isUsableLatency(float milliseconds);

// The top of the scale for the largest sample: 0 without samples, else the
// next multiple of 10 above the sample's whole milliseconds (37.5 -> 40,
// 40 -> 50, 0.4 -> 10).
float scaleTop(float largest);
// The value written beside horizontal grid line `line` (1 at the top, 9 at
// the bottom) under the scale top `top`.
unsigned gridValue(float top, int line);
// Whether a connection state ends a connection's history: every state that
// is not "link up" (bit 0 clear).
bool dropsHistory(ConnectionState state);

// Texts.
wxString topLabel(float top);                                   // "40ms"
wxString legendText(const wxString& connectionName, uint16_t connectionId);  // "name (7)"

// Where the plot lies in a graph of `width` x `height` pixels, given the
// width of the top label, the height of the title and the width of the
// widest legend text (0 without connections).
struct Geometry {
    int left = 0;         // the frame's left column (top label width + 10)
    int legendWidth = 0;  // widest legend text + 10
    int top = 0;          // the frame's top row (title height + 10)
    int base = 0;         // the frame's bottom row, the zero line (height - 40)
    int plotWidth = 0;
    float plotHeight = 0;
    float stepY = 0;   // between horizontal grid lines (10 bands)
    double stepX = 0;  // between samples (30 columns)

    // Pixel column of history position `position` (0 oldest .. 29 newest).
    int sampleX(int position) const;
    // Pixel row of a sample under the scale top `top` (top > 0).
    int sampleY(float sample, float scaleTop) const;
    // Pixel row of horizontal grid line `line` (1..9).
    int gridY(int line) const;
};
Geometry geometry(int width, int height, int topLabelWidth, int titleHeight, int widestLegend);

}  // namespace latencygraph
