#include "TextMeter.h"

#include <pango/pangocairo.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace admin {

namespace {

int64_t threadTimeNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// The bytes of `text`'s first characters, about `bytes` of them.
size_t characterStart(const std::string& text, size_t bytes) {
    if (bytes >= text.size()) return text.size();
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xc0) == 0x80) --bytes;
    return bytes;
}

// The line a thread's pace is measured by: 64 short words, the shape of
// ordinary text, laid out on one line.
std::string paceLine() {
    std::string line;
    for (int i = 0; i < 64; ++i) line += "xxxxxxx ";
    return line;
}

// How long a thread's pace holds before it is measured again: load comes
// and goes.
constexpr std::chrono::milliseconds kPaceHolds{100};

// One thread's own font map and layout: a font map serves one thread only.
//
// Costs are given in the time they would take at the nominal pace
// (TextMeter::kNominalPace): the processor time the same layout takes on
// one machine is twice that on another, and as much again on one whose
// other processors, or the other half of the same core, are busy (or whose
// host takes the processor away under it). A text's share is a number of
// ordinary lines' worth of the layout's work, so that what a page shows is
// the same on a slow or loaded machine as on a quiet one.
class Measurer {
public:
    explicit Measurer(double dpi) : map(pango_cairo_font_map_new()) {
        if (map) context = pango_font_map_create_context(map);
        if (context) {
            pango_cairo_context_set_resolution(context, dpi);
            layout = pango_layout_new(context);
        }
    }
    ~Measurer() {
        for (auto& [name, description] : fonts) pango_font_description_free(description);
        if (layout) g_object_unref(layout);
        if (context) g_object_unref(context);
        if (map) g_object_unref(map);
    }
    Measurer(const Measurer&) = delete;
    Measurer& operator=(const Measurer&) = delete;

    bool ready() const { return layout != nullptr; }

    // This thread's pace now, in `way`'s font, the least of three (the
    // first layout in a font loads it), unless measured lately and not
    // `afresh`.
    void takePace(const TextLayoutWay& way, bool afresh = false) {
        const auto now = std::chrono::steady_clock::now();
        if (!afresh && pace > 0 && way.font == paceFont && now - paceTaken < kPaceHolds) return;
        static const std::string line = paceLine();
        const TextLayoutWay oneLine{way.font, -1, TextLayoutWay::Wrap::None};
        int64_t least = once(line, line.size(), oneLine);
        for (int i = 0; i < 2; ++i) least = std::min(least, once(line, line.size(), oneLine));
        pace = std::max<int64_t>(least, 1);
        paceFont = way.font;
        paceTaken = now;
    }
    // A measured time at the nominal pace.
    int64_t nominal(int64_t spent) const { return pace > 0 ? scaled(spent, TextMeter::kNominalPace, pace) : spent; }

    // What laying out the text's first `bytes` costs at the nominal pace:
    // the least of two measures, the second against the pace taken again
    // just before it when the first comes near `most` or past it. The first
    // layout of a font, a script or a shape of text this thread had not met
    // yet sets them up, which the window has done (a field of a hundred
    // thousand lines of one letter is laid out a line at a time, and its
    // line's cost counts as many times), and on a loaded machine the
    // processor's pace changes from one moment to the next.
    int64_t cost(const std::string& text, size_t bytes, const TextLayoutWay& way, int64_t most) {
        const int64_t first = nominal(once(text, bytes, way));
        if (first > most / 2) takePace(way, true);
        return std::min(first, nominal(once(text, bytes, way)));
    }

    int64_t once(const std::string& text, size_t bytes, const TextLayoutWay& way) {
        if (!ready()) return 0;
        use(way);
        const int64_t start = threadTimeNs();
        pango_layout_set_text(layout, text.data(), static_cast<int>(bytes));
        PangoRectangle logical{};
        pango_layout_get_extents(layout, nullptr, &logical);
        const int64_t spent = threadTimeNs() - start;
        pango_layout_set_text(layout, "", 0);
        return spent;
    }

    // The whole text's cost, or a cost past `most` as soon as a start of it
    // costs that: starts growing fourfold, so that the measure of a text far
    // past its share costs about that share.
    int64_t costWithin(const std::string& text, const TextLayoutWay& way, int64_t most) {
        for (size_t bytes = 4096;; bytes *= 4) {
            const size_t upTo = characterStart(text, bytes);
            const int64_t c = cost(text, upTo, way, most);
            if (upTo == text.size() || c > most) return std::max(c, upTo == text.size() ? c : most + 1);
        }
    }

    size_t longestWithin(const std::string& text, const TextLayoutWay& way, int64_t most) {
        size_t good = 0, bad = text.size() + 1;
        // Up in doublings, then halving between the last start within and
        // the first past.
        for (size_t bytes = 256;; bytes *= 2) {
            const size_t upTo = characterStart(text, bytes);
            if (cost(text, upTo, way, most) > most) {
                bad = upTo;
                break;
            }
            good = upTo;
            if (upTo == text.size()) return good;
        }
        for (int step = 0; step < 8 && bad - good > 16; ++step) {
            const size_t middle = characterStart(text, good + (bad - good) / 2);
            if (middle <= good) break;
            if (cost(text, middle, way, most) > most)
                bad = middle;
            else
                good = middle;
        }
        return good;
    }

private:
    static int64_t scaled(int64_t value, int64_t times, int64_t over) {
        return static_cast<int64_t>(static_cast<long double>(value) * times / over);
    }

    void use(const TextLayoutWay& way) {
        auto it = fonts.find(way.font);
        if (it == fonts.end()) it = fonts.emplace(way.font, pango_font_description_from_string(way.font.c_str())).first;
        pango_layout_set_font_description(layout, it->second);
        PangoWrapMode wrap = PANGO_WRAP_WORD;
        if (way.wrap == TextLayoutWay::Wrap::Char) wrap = PANGO_WRAP_CHAR;
        if (way.wrap == TextLayoutWay::Wrap::WordChar) wrap = PANGO_WRAP_WORD_CHAR;
        pango_layout_set_wrap(layout, wrap);
        pango_layout_set_width(layout,
                               way.wrap == TextLayoutWay::Wrap::None || way.width < 0 ? -1 : way.width * PANGO_SCALE);
    }

    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    PangoLayout* layout = nullptr;
    std::map<std::string, PangoFontDescription*> fonts;
    int64_t pace = 0;  // ns the pace line took, 0 until measured
    std::string paceFont;
    std::chrono::steady_clock::time_point paceTaken;
};

}  // namespace

struct TextMeter::Impl {
    static constexpr int kThreads = 2;
    double dpi;
    std::mutex mutex;
    std::condition_variable wake, done;
    bool ending = false;
    // The batch being measured: one at a time, asked for by one thread.
    const std::vector<std::string>* texts = nullptr;
    TextLayoutWay way;
    int64_t most = 0;
    bool longest = false;  // the longest start within `most` of texts[0], not costs
    size_t next = 0, left = 0;
    std::vector<int64_t> results;
    std::vector<std::thread> threads;

    explicit Impl(double dpi) : dpi(dpi) {}

    void start() {
        if (!threads.empty()) return;
        for (int i = 0; i < kThreads; ++i) threads.emplace_back([this] { work(); });
    }

    void work() {
        Measurer measurer(dpi);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return ending || (texts && next < texts->size()); });
            if (ending) return;
            const size_t i = next++;
            const std::string& text = (*texts)[i];
            const TextLayoutWay how = way;
            const int64_t bound = most;
            const bool forLongest = longest;
            lock.unlock();
            measurer.takePace(how);
            const int64_t result = forLongest ? static_cast<int64_t>(measurer.longestWithin(text, how, bound))
                                              : measurer.costWithin(text, how, bound);
            lock.lock();
            results[i] = result;
            if (--left == 0) done.notify_all();
        }
    }

    std::vector<int64_t> run(const std::vector<std::string>& batch, const TextLayoutWay& how, int64_t bound,
                             bool forLongest) {
        std::unique_lock<std::mutex> lock(mutex);
        start();
        texts = &batch;
        way = how;
        most = bound;
        longest = forLongest;
        next = 0;
        left = batch.size();
        results.assign(batch.size(), 0);
        wake.notify_all();
        done.wait(lock, [&] { return left == 0; });
        texts = nullptr;
        return std::move(results);
    }
};

TextMeter::TextMeter(double resolution)
    : impl(std::make_unique<Impl>(resolution > 0 ? resolution : 96)),
      known(std::make_unique<Known>()),
      reachable(Measurer(impl->dpi).ready()) {}

TextMeter::~TextMeter() {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->ending = true;
    }
    impl->wake.notify_all();
    for (std::thread& t : impl->threads) t.join();
}


// What a measure is known by: the text itself (a page's texts are the
// server's to choose, so no digest of them that a server could make two texts
// share), how it is laid out, its bound and what it measured.
struct TextMeter::Asked {
    std::string text;
    TextLayoutWay way;
    int64_t most;
    bool longest;
    bool operator<(const Asked& o) const {
        return std::tie(text, way.font, way.width, way.wrap, most, longest) <
               std::tie(o.text, o.way.font, o.way.width, o.way.wrap, o.most, o.longest);
    }
};

struct TextMeter::Known {
    // A page hands the same texts over and over: each is measured once, while
    // the texts kept stay within this many bytes.
    static constexpr size_t kMostBytes = size_t{16} << 20;
    std::map<Asked, int64_t> results;
    size_t bytes = 0;
};

std::vector<int64_t> TextMeter::measured(const std::vector<std::string>& texts, const TextLayoutWay& way, int64_t most,
                                         bool longest) {
    std::vector<int64_t> out(texts.size(), 0);
    std::vector<std::string> asked;
    std::vector<Asked> keys;
    std::vector<size_t> where;
    for (size_t i = 0; i < texts.size(); ++i) {
        Asked key{texts[i], way, most, longest};
        if (const auto it = known->results.find(key); it != known->results.end()) {
            out[i] = it->second;
            continue;
        }
        asked.push_back(texts[i]);
        keys.push_back(std::move(key));
        where.push_back(i);
    }
    if (asked.empty()) return out;
    const std::vector<int64_t> got = impl->run(asked, way, most, longest);
    for (size_t j = 0; j < got.size(); ++j) {
        out[where[j]] = got[j];
        const size_t size = keys[j].text.size();
        if (known->bytes + size > Known::kMostBytes) {
            known->results.clear();
            known->bytes = 0;
        }
        if (size <= Known::kMostBytes && known->results.emplace(std::move(keys[j]), got[j]).second)
            known->bytes += size;
    }
    return out;
}

std::vector<int64_t> TextMeter::costs(const std::vector<std::string>& texts, const TextLayoutWay& way, int64_t most) {
    if (texts.empty() || !available()) return std::vector<int64_t>(texts.size(), 0);
    return measured(texts, way, most, false);
}

size_t TextMeter::longestWithin(const std::string& text, const TextLayoutWay& way, int64_t most) {
    if (!available()) return text.size();
    return static_cast<size_t>(measured({text}, way, most, true).front());
}

}  // namespace admin
