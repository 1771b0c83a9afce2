#pragma once
// A panel that draws the recent round-trip latency of every connected
// server: one coloured line per connection over its last 30 ping answers,
// under a title, against a millisecond scale and a time axis, with a legend.
// It collects its own samples from the bus from the moment it is made; a
// connection's history goes when the connection stops being connected.
// Main thread only.

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/panel.h>

#include <array>
#include <cstdint>
#include <map>

#include "EventBus.h"
#include "LatencyGraphRules.h"

class wxDC;

class LatencyGraph : public wxPanel {
public:
    struct LatencyEntry {
        wxString connectionName;  // from the connection's first sample
        wxString colourName;      // a name of the toolkit's colour table
        std::array<float, latencygraph::kHistoryLength> samples{};  // newest last; 0 = none
    };

    // `pingInterval`: seconds between two samples of one connection, for
    // the time axis only.
    LatencyGraph(int pingInterval, wxWindow* parent);
    ~LatencyGraph() override;

    // Draws the whole graph into `dc` as if the panel were `size` large.
    void render(wxDC& dc, const wxSize& size) const;

    // One history per connection, in legend order.
    const std::map<uint16_t, LatencyEntry>& entries() const { return histories; }

    void handleLatencyStatistic(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);

private:
    void handlePaint(wxPaintEvent& event);
    wxColour colourOf(const wxString& name) const;

    int pingInterval;
    wxColourDatabase colourDatabase;
    std::map<uint16_t, LatencyEntry> histories;
    bus::Bindings busBindings;
};
