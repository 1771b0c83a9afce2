/*
 * Draws the recent latencies of each connection as coloured lines over a shared grid, with a
 * legend. Bus events feed it: a usable sample is pushed into its connection's history, a
 * connection state that drops histories erases it, and both ask for a repaint. Painting goes
 * through render, which only reads the histories and works out scale and layout anew each time. A
 * sample of 0 stands for no measurement and leaves a gap in the line.
 */
#include "LatencyGraph.h"

#include <wx/dcbuffer.h>
#include <wx/gdicmn.h>
#include <wx/log.h>

#include <algorithm>

#include "ConnectionEvent.h"
#include "SerializablePayloads.h"
#include "Translation.h"

namespace lg = latencygraph;

namespace {

// Shared by every graph and never reset, so colours keep rotating across
// graphs, reconnections and dropped histories.
uint8_t paletteIndex = 0;

// The time labels multiply the interval by 30; a configured value beyond
// a day is shown as a day.
constexpr int kLongestInterval = 24 * 60 * 60;

const wxColour kGridColour(240, 240, 240);
const wxColour kFaintText(200, 200, 200);

}  // namespace

LatencyGraph::LatencyGraph(int pingInterval, wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, "panel"),
      pingInterval(std::clamp(pingInterval, 0, kLongestInterval)) {
    // wxAutoBufferedPaintDC in handlePaint requires this style: the handler paints the whole
    // background itself, which avoids flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &LatencyGraph::handlePaint, this);
    busBindings.bind(EventId::LatencyMeasured, &LatencyGraph::handleLatencyStatistic, this);
    busBindings.bind(EventId::ConnectionChanged, &LatencyGraph::handleConnectionEvent, this);
}

// Unbinds from the bus before the histories go, so no sample reaches a
// graph being destroyed.
LatencyGraph::~LatencyGraph() { busBindings.unbindAll(); }

void LatencyGraph::handleLatencyStatistic(wxThreadEvent& event) {
    event.Skip();
    const auto sample = bus::payloadIf<ConnectionLatencyStatisticPayload>(event);
    if (!sample) return;
    // Checked before a history is made, so a connection with only unusable samples gets neither a
    // colour nor a legend row.
    if (!lg::isUsableLatency(sample->latency)) {
        wxLogWarning("Latency sample %g ms of connection %u ignored: not a measurable round trip",
                     static_cast<double>(sample->latency), static_cast<unsigned>(sample->connectionId));
        return;
    }
    auto found = histories.find(sample->connectionId);
    // The first usable sample creates the history and fixes its name and colour. A connection
    // whose history was dropped starts again with the next palette colour.
    if (found == histories.end()) {
        LatencyEntry entry;
        entry.connectionName = sample->connectionName;
        entry.colourName = lg::paletteColour(paletteIndex);
        paletteIndex = lg::nextPaletteIndex(paletteIndex);
        found = histories.emplace(sample->connectionId, std::move(entry)).first;
    }
    auto& samples = found->second.samples;
    // Moves the oldest sample to the end, where the new one overwrites it, so the length stays
    // fixed and the newest is last: 0, 5, 6 with a new 7 becomes 5, 6, 7.
    std::rotate(samples.begin(), samples.begin() + 1, samples.end());
    samples.back() = sample->latency;
    Refresh(true);
}

void LatencyGraph::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const auto connection = bus::payloadIf<ConnectionEvent>(event);
    if (!connection || !lg::dropsHistory(connection->state)) return;
    // Repaints only if a history was really removed.
    if (histories.erase(connection->connectionId) > 0) Refresh(true);
}

void LatencyGraph::handlePaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    render(dc, GetClientSize());
}

wxColour LatencyGraph::colourOf(const wxString& name) const { return colourDatabase.Find(name); }

// Takes its size as an argument and draws to the dc it is given, so it does not depend on the
// window's own size.
void LatencyGraph::render(wxDC& dc, const wxSize& size) const {
    const int W = size.x;
    const int H = size.y;
    dc.Clear();

    // One scale serves all connections, so their lines can be compared; it follows the largest
    // sample still held.
    float largest = 0;
    for (const auto& [id, entry] : histories)
        for (float s : entry.samples) largest = std::max(largest, s);
    const float T = lg::scaleTop(largest);

    // The texts are measured before anything is drawn, because the geometry needs the widths of
    // the top label and the widest legend entry.
    const wxString top = lg::topLabel(T);
    const int labelW = dc.GetTextExtent(top).x;
    int widestLegend = 0;
    for (const auto& [id, entry] : histories)
        widestLegend = std::max(widestLegend, dc.GetTextExtent(lg::legendText(entry.connectionName, id)).x);

    const wxString title = translate("LATENCY_GRAPH_TITLE");
    const wxSize titleSize = dc.GetTextExtent(title);
    const int th = titleSize.y;
    const lg::Geometry g = lg::geometry(W, H, labelW, th, widestLegend);

    dc.SetPen(*wxBLACK_PEN);
    dc.DrawText(title, (W - titleSize.x) / 2, 5);
    dc.DrawRectangle(g.left, g.top, W - g.left - g.legendWidth + 1, H - th - 49);

    // Grid.
    dc.SetPen(wxPen(kGridColour, 1, wxPENSTYLE_SOLID));
    dc.SetTextForeground(kFaintText);
    // Values are right-aligned, ending at labelW + 5, and raised by half their height to centre on
    // their line. With a scale of 0 the lines are drawn without values.
    for (int i = 1; i <= 9; ++i) {
        const float y = g.top + i * g.stepY;
        dc.DrawLine(labelW + 11, static_cast<int>(y), W - g.legendWidth - 1, static_cast<int>(y));
        if (T != 0) {
            const wxString value = wxString::Format("%u", lg::gridValue(T, i));
            const wxSize extent = dc.GetTextExtent(value);
            dc.DrawText(value, labelW + 5 - extent.x, static_cast<int>(y - extent.y * 0.5));
        }
    }
    // Column 29 is the one marked as now further down.
    for (int j = 1; j <= 29; ++j) {
        const int x = g.sampleX(j);
        dc.DrawLine(x, th + 11, x, H - 41);
    }
    // Without a scale only the title, frame and grid appear; there is nothing to label or plot.
    if (T == 0) return;

    // Axis labels and ticks.
    dc.SetPen(*wxBLACK_PEN);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText("0ms", 5, static_cast<int>(H - 40 - th * 0.5));
    dc.DrawLine(labelW + 5, H - 40, g.left, H - 40);
    dc.DrawLine(g.left, H - 40, g.left, H - 35);
    dc.DrawText(top, 5, static_cast<int>(th + 10 - th * 0.5));
    dc.DrawLine(labelW + 5, th + 10, g.left, th + 10);

    const int xNow = g.sampleX(29);
    const wxString now = translate("LATENCY_NOW");
    dc.DrawText(now, xNow - dc.GetTextExtent(now).x / 2, H - 35);
    dc.DrawLine(xNow, H - 40, xNow, H - 35);

    const wxString agoFormat = translate("LATENCY_NSEC_AGO");
    // The left label is 30 intervals back and the middle one half of that: an interval of 5
    // seconds gives 150 and 75.
    dc.DrawText(wxString::Format(agoFormat, pingInterval * 30), g.left, H - 35);
    dc.SetTextForeground(kFaintText);
    const wxString middle = wxString::Format(agoFormat, static_cast<int>(pingInterval * 30.0 * 0.5));
    dc.DrawText(middle, static_cast<int>(g.plotWidth * 0.5 + g.left - dc.GetTextExtent(middle).x * 0.5), H - 35);

    // One line and one legend row per connection.
    int row = 0;
    for (const auto& [id, entry] : histories) {
        const wxColour colour = colourOf(entry.colourName);
        dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
        dc.SetTextForeground(colour);
        // All rows start at the same x, set by the widest entry, so the legend lines up on its
        // left and the widest text ends 5 pixels from the edge.
        dc.DrawText(lg::legendText(entry.connectionName, id), W - 5 - widestLegend, th + 10 + row * th);
        const auto& s = entry.samples;
        for (int i = 0; i + 1 < lg::kHistoryLength; ++i) {
            // A segment needs a measurement at both ends: 0, 12, 15, 0 draws only the piece from
            // 12 to 15, and a lone sample between gaps draws nothing.
            if (s[i] == 0 || s[i + 1] == 0) continue;
            dc.DrawLine(g.sampleX(i), g.sampleY(s[i], T), g.sampleX(i + 1), g.sampleY(s[i + 1], T));
        }
        ++row;
    }
}
