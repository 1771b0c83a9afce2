// What a text costs the toolkit's text layout, measured as a control lays
// it out (admin::TextMeter), and a field's text fitted to its share by that
// measure. The texts are far from the share on either side: a line of tabs
// costs ten times it and more, a line of prose a tenth of it or less, on a
// slow or loaded machine too (a text's measure is its worker's processor
// time against what an ordinary line took that worker just before).

#include <gtest/gtest.h>
#include <wx/font.h>
#include <wx/settings.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "PageLayout.h"
#include "TextMeter.h"

namespace {

using Ns = std::chrono::nanoseconds;
using Wrap = admin::TextLayoutWay::Wrap;

std::string times(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string font() {
    return std::string(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetNativeFontInfoDesc().utf8_str());
}

const std::string kProse =
    "The settings are written to the server's own storage when you press Apply, and hold from then on, also after "
    "the server is restarted.";
const std::string kIdeographs = times("\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", 1330);

// The least of five measures of each text. A measure is of processor time
// against an ordinary line's, and on a machine loaded with other work (its
// caches shared, the other half of each core busy) one measure of a text
// can still come out twice another; the least is the text's own cost.
std::vector<int64_t> leastCosts(admin::TextMeter& meter, const std::vector<std::string>& texts,
                                const admin::TextLayoutWay& way, int64_t share) {
    std::vector<int64_t> least = meter.costs(texts, way, share);
    for (int i = 1; i < 5; ++i) {
        const std::vector<int64_t> again = meter.costs(texts, way, share);
        for (size_t t = 0; t < least.size(); ++t) least[t] = std::min(least[t], again[t]);
    }
    return least;
}

TEST(TextMeterTest, ATextCostsWhatTheLayoutTakesForItAsTheControlLaysItOut) {
    admin::TextMeter meter;
    ASSERT_TRUE(meter.available());
    const int64_t share = admin::TextShares::kText.count();
    const admin::TextLayoutWay oneLine{font(), -1, Wrap::None};
    const std::vector<std::string> texts{kProse, times("\t", 4095), std::string(4095, 'x'), kIdeographs};
    // A sanitizer's build gives each text several plain shares, for its
    // slower window; a cost, taken against the ordinary line, which the
    // sanitizer slows as much as or more than the text's own layout, is
    // not dearer there. A text past its share is past a plain one.
    const int64_t plainShare = share / admin::TextShares::kSlower;
    const std::vector<int64_t> costs = leastCosts(meter, texts, oneLine, share);
    EXPECT_LT(costs[0], share / 2) << "a line of prose";
    EXPECT_GT(costs[1], plainShare) << "a line of tabs, each placed against all before it";
    EXPECT_LT(costs[2], share) << "as many letters";
    // A label's least width: laid out as narrow as the text may be, a line
    // a character, where on one line the same text costs far less.
    const std::vector<std::string> ideographs{kIdeographs};
    EXPECT_GT(meter.costs(ideographs, {font(), 0, Wrap::Word}, share).front(), plainShare);
    // The longest start within the share costs no more than it, and a
    // text within it is whole.
    const size_t start = meter.longestWithin(texts[1], oneLine, share);
    EXPECT_GT(start, 0u);
    EXPECT_LT(start, texts[1].size());
    EXPECT_LE(leastCosts(meter, {texts[1].substr(0, start)}, oneLine, share).front(), share * 2);
    EXPECT_EQ(meter.longestWithin(kProse, oneLine, share), kProse.size());
}

// A field's text: prose wrapped as asked and whole; lines of ideographs
// that a narrow field wraps a character a line shown without the wrap;
// lines of tabs in a field that does not wrap, past their share, cut; the
// same line measured once however often the text holds it.
TEST(TextMeterTest, AFieldsLinesPastTheirShareAreShownNotWrappedOrCut) {
    admin::TextMeter meter;
    const admin::TextLayoutWay narrow{font(), 20, Wrap::WordChar};
    const admin::TextLayoutWay wide{font(), 360, Wrap::WordChar};

    const admin::FittedField prose = admin::fitFieldText(meter, wxString::FromUTF8(kProse + "\n" + kProse), wide);
    EXPECT_FALSE(prose.unwrapped);
    EXPECT_EQ(prose.linesCut, 0u);
    EXPECT_EQ(prose.text, wxString::FromUTF8(kProse + "\n" + kProse));

    const std::string ideographLines = times(kIdeographs + "\n", 8);
    const admin::FittedField ideographs = admin::fitFieldText(meter, wxString::FromUTF8(ideographLines), narrow);
    EXPECT_TRUE(ideographs.unwrapped);
    EXPECT_EQ(ideographs.linesCut, 0u);
    EXPECT_EQ(ideographs.text, wxString::FromUTF8(ideographLines));

    // Wrapped, a line of tabs breaks into short lines; a field that does
    // not wrap lays each out whole.
    const std::string tabLines = times(times("\t", 4095) + "\n", 63);
    const auto started = std::chrono::steady_clock::now();
    const admin::FittedField tabs = admin::fitFieldText(meter, wxString::FromUTF8(tabLines), {font(), 360, Wrap::None},
                                                        admin::TextShares::kText, admin::TextShares::kText * 1000);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(tabs.unwrapped) << "it did not wrap";
    EXPECT_EQ(tabs.linesCut, 63u);
    EXPECT_LT(tabs.text.length(), tabLines.size() / 2);
    EXPECT_GT(tabs.costliestLine, admin::TextShares::kText);
    // The page's fields together: the lines that fit in what is left of
    // their share, the one that crosses it cut, none after.
    const admin::FittedField within = admin::fitFieldText(meter, wxString::FromUTF8(tabLines),
                                                          {font(), 360, Wrap::None}, admin::TextShares::kText,
                                                          admin::TextShares::kText * 4);
    EXPECT_LE(within.cost, admin::TextShares::kText * 4);
    EXPECT_EQ(within.linesCut, 64u) << "each cut to its share's quarter, or left out (the empty line after the last too)";
    EXPECT_LT(within.text.length(), tabs.text.length() / 2);
    EXPECT_TRUE(within.text.StartsWith(tabs.text.Left(within.text.length() / 2)));
    std::printf("63 lines of 4,095 tabs fitted in %lld ms, %zu characters of %zu shown\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                tabs.text.length(), tabLines.size());
}

// The processors of one machine lay a text out at paces up to twice apart
// (the host's, or a busy neighbour on the same core): a text costs what it
// costs against an ordinary line on the same processor, on each of them.
TEST(TextMeterTest, ATextCostsTheSameOnEveryProcessor) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    const std::vector<std::string> letters{std::string(4095, 'x')};
    const admin::TextLayoutWay oneLine{font(), -1, Wrap::None};
    const int64_t share = admin::TextShares::kText.count();
    std::vector<std::pair<int, int64_t>> costs;
    for (int cpu = 0; cpu < CPU_SETSIZE && costs.size() < 8; ++cpu) {
        if (!CPU_ISSET(cpu, &all)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        // The meter's threads start on this one; a new meter measures anew.
        // The middle of nine: a loaded machine's moments differ too, the
        // ordinary line's and the text's alike, so that one measure of a
        // text against the line comes out under its cost as often as over.
        std::vector<int64_t> nine;
        for (int i = 0; i < 9; ++i) nine.push_back(admin::TextMeter().costs(letters, oneLine, share).front());
        std::nth_element(nine.begin(), nine.begin() + 4, nine.end());
        costs.emplace_back(cpu, nine[4]);
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    const auto [cheapest, dearest] =
        std::minmax_element(costs.begin(), costs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [cpu, cost] : costs) std::printf("processor %d: %lld us\n", cpu, static_cast<long long>(cost / 1000));
    EXPECT_LT(dearest->second, share);
    EXPECT_LT(dearest->second * 2, cheapest->second * 3) << "processor " << dearest->first << " against " << cheapest->first;
}

}  // namespace
