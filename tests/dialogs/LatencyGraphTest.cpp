// The latency graph: its rules as tables, and the panel drawn into a memory
// bitmap with pixels checked where the drawing rules put them. The expected
// points are computed here from the text sizes of the same device context.

#include <gtest/gtest.h>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "BusHarness.h"
#include "ConnectionEvent.h"
#include "DisplayHelpers.h"
#include "LatencyGraph.h"
#include "LatencyGraphRules.h"
#include "SerializablePayloads.h"
#include "Translation.h"

namespace lg = latencygraph;

namespace {

// --- Rules ---

TEST(LatencyGraphRules, ScaleTopIsTheNextMultipleOfTenAboveTheWholeMilliseconds) {
    // Only the whole milliseconds count: 37.5 becomes 37, then the next multiple of ten, 40. A
    // value already on a multiple moves up a full step (10 gives 20), so a usable sample stays
    // below the top edge. 0.4 still gives 10, while exactly 0 gives 0, the scale of a graph
    // without samples.
    const struct {
        float largest;
        float top;
    } cases[] = {{0, 0}, {0.4f, 10}, {9.99f, 10}, {10, 20}, {37.5f, 40}, {40, 50}, {123.9f, 130}, {1.0e7f, 1.0e7f + 10}};
    for (const auto& c : cases) EXPECT_EQ(lg::scaleTop(c.largest), c.top) << c.largest;
}

TEST(LatencyGraphRules, GridValuesRunFromNineTenthsDownToOneTenth) {
    std::vector<unsigned> fifty, forty;
    for (int line = 1; line <= 9; ++line) {
        fifty.push_back(lg::gridValue(50, line));
        forty.push_back(lg::gridValue(40, line));
    }
    EXPECT_EQ(fifty, (std::vector<unsigned>{45, 40, 35, 30, 25, 20, 15, 10, 5}));
    EXPECT_EQ(forty, (std::vector<unsigned>{36, 32, 28, 24, 20, 16, 12, 8, 4}));
}

TEST(LatencyGraphRules, OnlyLinkUpStatesKeepAHistory) {
    // `true` means the state ends the history. A connection that goes back to Connecting loses it
    // just as a closed one does.
    const struct {
        ConnectionState state;
        bool drops;
    } cases[] = {{ConnectionState::Created, true},   {ConnectionState::Connected, false},
                 {ConnectionState::HelloAccepted, false}, {ConnectionState::Connecting, true},
                 {ConnectionState::Closed, true}};
    for (const auto& c : cases) EXPECT_EQ(lg::dropsHistory(c.state), c.drops) << toValue(c.state);
}

TEST(LatencyGraphRules, PaletteHasTwentyKnownColoursAndWraps) {
    // `Find` returns an invalid colour for a name it does not know, so a misspelt palette entry
    // shows up here. The drawing tests turn names into colours through the same database.
    wxColourDatabase colours;
    for (const char* name : lg::palette()) EXPECT_TRUE(colours.Find(name).IsOk()) << name;
    // `paletteColour` takes an index past the end and wraps it (20 is 0 again), while
    // `nextPaletteIndex` does the wrapping itself and stays within 0 to 19.
    EXPECT_STREQ(lg::paletteColour(0), "AQUAMARINE");
    EXPECT_STREQ(lg::paletteColour(19), "TAN");
    EXPECT_STREQ(lg::paletteColour(20), "AQUAMARINE");
    EXPECT_EQ(lg::nextPaletteIndex(18), 19);
    EXPECT_EQ(lg::nextPaletteIndex(19), 0);
}

TEST(LatencyGraphRules, UsableSamplesAreFiniteNonNegativeAndBounded) {
    // The upper bound is inclusive, and 0 passes although the drawing treats a stored 0 as a
    // missing sample. NaN needs its own case because every ordered comparison with it is false.
    const struct {
        float ms;
        bool usable;
    } cases[] = {{0, true},
                 {12.5f, true},
                 {lg::kLargestLatencyMs, true},
                 {-0.5f, false},
                 {2 * lg::kLargestLatencyMs, false},
                 {std::numeric_limits<float>::infinity(), false},
                 {std::numeric_limits<float>::quiet_NaN(), false}};
    for (const auto& c : cases) EXPECT_EQ(lg::isUsableLatency(c.ms), c.usable) << c.ms;
}

TEST(LatencyGraphRules, Texts) {
    EXPECT_EQ(lg::topLabel(40), "40ms");
    EXPECT_EQ(lg::topLabel(0), "0ms");
    EXPECT_EQ(lg::legendText("Lab server", 7), "Lab server (7)");
    EXPECT_EQ(translate("LATENCY_GRAPH_TITLE"), "Latency (Low & Consistent is best)");
    // The translated text is itself the format string, so each translation has to keep one integer
    // conversion for the seconds.
    EXPECT_EQ(wxString::Format(translate("LATENCY_NSEC_AGO"), 90), "90 sec ago");
}

// --- Drawing ---

const wxColour kWhite(255, 255, 255);
// Pixels are compared for exact equality with these colours, so a blended edge would match none of
// them.
const wxColour kBlack(0, 0, 0);
const wxColour kGrid(240, 240, 240);

wxColour named(const wxString& name) { return wxColourDatabase().Find(name); }

class LatencyGraphTest : public ::testing::Test {
protected:
    static constexpr int W = 600;
    static constexpr int H = 300;

    // The frame is the graph's parent and deletes it, so the test holds plain pointers and never
    // deletes the graph itself.
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "graph");
        graph = new LatencyGraph(3, frame);
    }
    // Destroying a top-level window only queues it for deletion; the yield gives the event loop a
    // turn to carry that out before the next test.
    void TearDown() override {
        frame->Destroy();
        display::yield();
    }

    // Posting only queues the event. The pump delivers it, so the graph's entries can be read as
    // soon as this returns.
    static void sample(uint16_t id, float ms, const wxString& name = "server") {
        bus::post<EventId::LatencyMeasured>(ConnectionLatencyStatisticPayload(id, ms, name));
        testbus::pump();
    }
    static void state(uint16_t id, ConnectionState value) {
        ConnectionEvent c;
        c.connectionId = id;
        c.state = value;
        bus::post<EventId::ConnectionChanged>(c);
        testbus::pump();
    }

    // Draws the graph into a white bitmap of W x H and keeps the picture.
    void draw(int width = W, int height = H) {
        wxBitmap bitmap(width, height, 24);
        {
            // The inner block ends the device context's life before the bitmap is converted, since
            // a bitmap should not be read while it is still selected into a context.
            wxMemoryDC dc(bitmap);
            dc.SetBackground(*wxWHITE_BRUSH);
            graph->render(dc, wxSize(width, height));
            for (const wxString& text : {wxString("0ms"), translate("LATENCY_GRAPH_TITLE")})
                extents[text] = dc.GetTextExtent(text);
            // Text is measured after `render`, on the same context, so the sizes come from the
            // font that `render` left selected there.
            for (const auto& [id, entry] : graph->entries()) {
                const wxString legend = lg::legendText(entry.connectionName, id);
                extents[legend] = dc.GetTextExtent(legend);
            }
            // `plot` looks its top label up here and throws for one that was not measured, so a
            // test can use scale tops in steps of ten up to 200; "0ms" is measured above.
            for (unsigned top = 10; top <= 200; top += 10) {
                const wxString label = wxString::Format("%ums", top);
                extents[label] = dc.GetTextExtent(label);
            }
        }
        picture = bitmap.ConvertToImage();
        size = wxSize(width, height);
    }

    wxColour at(int x, int y) const {
        return wxColour(picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y));
    }

    // The plot's geometry as the drawing rules give it for scale top `top`.
    struct Plot {
        // Position 0 is the oldest of 30 samples and 29 the newest. The width is divided by 30,
        // not 29, so the newest sample stands one step short of the right edge. `base - top`
        // equals `plotHeight`, so a value equal to the scale would land exactly on `top`. Both
        // functions truncate, and a pixel check depends on the same rounding as the drawing.
        int left, right, top, base, titleHeight;
        double plotWidth, plotHeight;
        int x(int position) const { return static_cast<int>(left + position * plotWidth / 30.0); }
        int y(float ms, float scale) const { return base - static_cast<int>(ms / scale * static_cast<float>(plotHeight)); }
    };
    // Call this after `draw`: the sizes are those of the last picture, but the entries are read
    // live. A connection added since then has no measured legend, and `at` throws.
    Plot plot(float top) const {
        Plot p{};
        const int labelWidth = extents.at(wxString::Format("%ums", static_cast<unsigned>(top))).x;
        // Without entries this stays 0, and the right edge is then just 10 pixels in from the
        // picture's edge.
        int widest = 0;
        for (const auto& [id, entry] : graph->entries())
            widest = std::max(widest, extents.at(lg::legendText(entry.connectionName, id)).x);
        p.titleHeight = extents.at(translate("LATENCY_GRAPH_TITLE")).y;
        p.left = labelWidth + 10;
        p.right = size.x - (widest + 10);
        p.top = p.titleHeight + 10;
        p.base = size.y - 40;
        p.plotWidth = p.right - p.left;
        p.plotHeight = size.y - p.titleHeight - 50;
        return p;
    }
    // Middle of the segment between the two newest samples.
    static int newestSegmentX(const Plot& p) { return (p.x(28) + p.x(29)) / 2; }

    // Whether any pixel of `colour` lies in the rectangle.
    bool anyIn(const wxRect& r, const wxColour& colour) const {
        // `GetBottom` and `GetRight` are the last row and column inside the rectangle, hence `<=`.
        // The rectangle has to lie within the picture.
        for (int y = r.GetTop(); y <= r.GetBottom(); ++y)
            for (int x = r.GetLeft(); x <= r.GetRight(); ++x)
                if (at(x, y) == colour) return true;
        return false;
    }

    bool anyOtherThan(const wxRect& r, const wxColour& colour) const {
        for (int y = r.GetTop(); y <= r.GetBottom(); ++y)
            for (int x = r.GetLeft(); x <= r.GetRight(); ++x)
                if (at(x, y) != colour) return true;
        return false;
    }

    wxFrame* frame = nullptr;
    LatencyGraph* graph = nullptr;
    // Kept across draws and only added to or overwritten. Legends of dropped connections stay in
    // it harmlessly, because `plot` looks up live entries only.
    std::map<wxString, wxSize> extents;
    wxImage picture;
    wxSize size;
};

TEST_F(LatencyGraphTest, ScaleTopPlacesTheLineAndTheFrame) {
    const struct {
        float ms;
        float top;
    } cases[] = {{37.5f, 40}, {40.0f, 50}, {9.99f, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        // A fresh graph for each case: the 40 ms samples would otherwise still be in the history
        // and hold the scale at 50 when 9.99 is drawn.
        TearDown();
        SetUp();
        // Two samples, because a segment needs two ends that are not 0. Equal values make it
        // horizontal, so its middle lies on the same row as its ends.
        sample(1, c.ms);
        sample(1, c.ms);
        draw();
        const Plot p = plot(c.top);
        const wxColour line = named(graph->entries().at(1).colourName);
        const int x = newestSegmentX(p);
        const int y = p.y(c.ms, c.top);
        EXPECT_EQ(at(x, y), line);
        EXPECT_NE(at(x, y + 2), line);
        EXPECT_NE(at(x, y - 2), line);
        // The frame's left column stands the top label's width plus 10 in,
        // its top row under the title; outside it the background shows.
        const int midY = (p.top + p.base) / 2 + 3;
        EXPECT_EQ(at(p.left, midY), kBlack);
        EXPECT_EQ(at(p.left - 1, midY), kWhite);
        EXPECT_EQ(at(p.left + 3, p.top), kBlack);
        EXPECT_EQ(at(p.left + 3, p.base), kBlack);
        EXPECT_EQ(at(p.right, midY), kBlack);
    }
    // 9.99 draws one row under the frame's top edge.
    const Plot p = plot(10);
    // 9.99 / 10 of the plot height truncates to one less than the height for any plot under 1000
    // rows: 230 rows give 229.77, so 229.
    EXPECT_EQ(p.y(9.99f, 10), p.top + 1);
}

TEST_F(LatencyGraphTest, WithoutSamplesOnlyTitleFrameAndGridAreDrawn) {
    draw();
    const Plot p = plot(0);
    ASSERT_EQ(p.left, extents.at("0ms").x + 10);
    ASSERT_EQ(p.right, W - 10);
    // Three rows below the middle, to stay clear of the fifth horizontal grid line, which runs
    // through the middle itself.
    const int midY = (p.top + p.base) / 2 + 3;
    EXPECT_EQ(at(p.left, midY), kBlack);
    EXPECT_EQ(at(p.right, midY), kBlack);
    EXPECT_EQ(at(p.right + 1, midY), kWhite);
    // First horizontal grid line, first vertical one.
    const int gridY = static_cast<int>(p.top + 1 * static_cast<float>(p.plotHeight) / 10);
    // Five pixels in from the frame is short of the first crossing line, so each check meets one
    // grid line alone.
    EXPECT_EQ(at(p.left + 5, gridY), kGrid);
    EXPECT_EQ(at(p.x(1), p.top + 5), kGrid);
    // No labels beside the scale, none under the time axis, no legend.
    EXPECT_FALSE(anyIn(wxRect(0, p.top - 5, p.left - 1, p.base - p.top + 10), kBlack));
    // The base line is 40 rows above the bottom, so 38 rows from two below it reach exactly the
    // last row of the picture.
    EXPECT_FALSE(anyIn(wxRect(0, p.base + 2, W, 38), kBlack));
}

TEST_F(LatencyGraphTest, NoSegmentTouchesAMissingSample) {
    // The 0 sits between two real samples and so takes away both segments, the one leading to it
    // and the one leaving it.
    sample(1, 12.3f);
    sample(1, 0);
    sample(1, 15.0f);
    draw();
    const Plot p = plot(20);
    const wxColour line = named(graph->entries().at(1).colourName);
    // The legend shows, but nothing of the line's colour lies in the plot.
    EXPECT_TRUE(anyOtherThan(wxRect(p.right + 1, p.top, W - p.right - 1, p.titleHeight), kWhite));
    EXPECT_FALSE(anyIn(wxRect(p.left + 1, p.top + 1, p.right - p.left - 1, p.base - p.top - 1), line));

    // Now the two newest samples are both 15 and one segment appears. The largest value and the
    // legend are unchanged, so the geometry in `p` still holds. The second check ends just before
    // position 27, where the 0 now is.
    sample(1, 15.0f);
    draw();
    EXPECT_EQ(at(newestSegmentX(p), p.y(15.0f, 20)), line);
    EXPECT_FALSE(anyIn(wxRect(p.left + 1, p.top + 1, p.x(27) - p.left - 1, p.base - p.top - 1), line));
}

TEST_F(LatencyGraphTest, TwentyFirstConnectionTakesTheFirstColourAgain) {
    // Values 5 ms apart keep the lines apart.
    for (uint16_t id = 1; id <= 21; ++id) {
        sample(id, 5.0f * id, wxString::Format("s%u", id));
        sample(id, 5.0f * id, wxString::Format("s%u", id));
    }
    const auto& entries = graph->entries();
    ASSERT_EQ(entries.size(), 21u);
    // The first connection's colour is looked up, not assumed, so the test holds wherever in the
    // palette the graph starts. From there each new connection takes the next colour, wrapping at
    // the end.
    const auto& palette = lg::palette();
    const auto first = std::find(palette.begin(), palette.end(), entries.at(1).colourName) - palette.begin();
    for (uint16_t id = 1; id <= 21; ++id)
        EXPECT_EQ(entries.at(id).colourName, lg::paletteColour(static_cast<unsigned>(first + id - 1))) << id;
    EXPECT_EQ(entries.at(21).colourName, entries.at(1).colourName);

    // The largest value is 105, so the top is 110. The taller picture spreads the lines: with 430
    // plot rows, 5 ms is about 19 rows.
    draw(W, 500);
    const Plot p = plot(110);
    const int x = newestSegmentX(p);
    EXPECT_EQ(at(x, p.y(105, 110)), named(entries.at(1).colourName));
    EXPECT_EQ(at(x, p.y(5, 110)), named(entries.at(1).colourName));
    EXPECT_EQ(at(x, p.y(10, 110)), named(entries.at(2).colourName));
}

TEST_F(LatencyGraphTest, HistoryStaysWhileConnectedAndGoesOnStatesFourAndEight) {
    sample(1, 20, "one");
    sample(1, 20, "one");
    sample(2, 30, "two");
    sample(2, 30, "two");
    state(1, ConnectionEvent::kHelloAccepted);
    ASSERT_EQ(graph->entries().size(), 2u);
    // Copied now, because the entry is gone once the state changes.
    const wxString firstColour = graph->entries().at(1).colourName;

    state(1, ConnectionEvent::kConnecting);
    EXPECT_EQ(graph->entries().count(1), 0u);
    draw();
    // The remaining 30 ms is a multiple of ten, so the scale top is 40, not 30.
    Plot p = plot(40);
    EXPECT_NE(at(newestSegmentX(p), p.y(20, 40)), named(firstColour));
    EXPECT_EQ(at(newestSegmentX(p), p.y(30, 40)), named(graph->entries().at(2).colourName));

    state(2, ConnectionEvent::kClosed);
    EXPECT_TRUE(graph->entries().empty());
    draw();
    p = plot(0);
    EXPECT_FALSE(anyIn(wxRect(0, p.base + 2, W, 38), kBlack));

    // A sample after the drop starts a new history with the next colour.
    sample(1, 20, "one again");
    EXPECT_EQ(graph->entries().at(1).connectionName, "one again");
    EXPECT_NE(graph->entries().at(1).colourName, firstColour);
}

TEST_F(LatencyGraphTest, AGraphMadeLaterStartsEmptyAndAGoneGraphHearsNothing) {
    sample(1, 10, "first name");
    auto* later = new LatencyGraph(3, frame);
    EXPECT_TRUE(later->entries().empty());
    sample(1, 11, "second name");
    ASSERT_EQ(later->entries().size(), 1u);
    EXPECT_EQ(later->entries().at(1).samples.back(), 11);
    // A new history starts as zeros with the newest sample last, so the slot before it is still
    // empty here, while the older graph has 10 in it.
    EXPECT_EQ(later->entries().at(1).samples[28], 0);
    // The name is the first sample's, never updated.
    EXPECT_EQ(graph->entries().at(1).connectionName, "first name");
    EXPECT_EQ(graph->entries().at(1).samples[28], 10);

    // A child window is deleted at once, unlike a top-level one, so the events that follow would
    // reach a dead object if it were still subscribed.
    later->Destroy();
    sample(1, 12);
    state(1, ConnectionEvent::kClosed);
    EXPECT_TRUE(graph->entries().empty());
}

TEST_F(LatencyGraphTest, SamplesThatAreNotRoundTripsAreRefused) {
    // Has to exist before the bad samples are posted, or their log lines would be missed.
    testbus::LogCapture log;
    for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        sample(1, bad);
    // An injected event with another payload class.
    bus::post(EventId::LatencyMeasured, QualifiedAddressPayload(1, 1));
    // This form of `post` takes the event id as an argument and accepts a payload of another
    // class, so the graph's handlers have to check what they were given.
    bus::post(EventId::ConnectionChanged, QualifiedAddressPayload(1, 1));
    testbus::pump();
    EXPECT_TRUE(graph->entries().empty());
    EXPECT_TRUE(log.contains("not a measurable round trip"));
    draw();  // and nothing breaks the drawing
}

}  // namespace
