#include "TextMeter.h"

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace admin {

namespace {

// The text layout's calls, looked up in the libraries the toolkit brings:
// the program is built against the wrapper's headers only.
struct Rectangle {
    int x, y, width, height;
};
struct Layout {
    using New = void* (*)();
    using Context = void* (*)(void*);
    using Resolution = void (*)(void*, double);
    using Describe = void* (*)(const char*);
    using Free = void (*)(void*);
    using SetText = void (*)(void*, const char*, int);
    using SetInt = void (*)(void*, int);
    using SetFont = void (*)(void*, const void*);
    using Extents = void (*)(void*, Rectangle*, Rectangle*);

    New fontMap = nullptr;
    Context context = nullptr;
    Resolution resolution = nullptr;
    Context layout = nullptr;
    Describe describe = nullptr;
    Free freeDescription = nullptr;
    Free unref = nullptr;
    SetText setText = nullptr;
    SetInt setWidth = nullptr;
    SetInt setWrap = nullptr;
    SetFont setFont = nullptr;
    Extents extents = nullptr;

    Layout() {
        void* library = ::dlopen("libpangocairo-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (!library) return;
        const auto find = [&](auto& f, const char* name) { f = reinterpret_cast<std::decay_t<decltype(f)>>(::dlsym(library, name)); };
        find(fontMap, "pango_cairo_font_map_new");
        find(context, "pango_font_map_create_context");
        find(resolution, "pango_cairo_context_set_resolution");
        find(layout, "pango_layout_new");
        find(describe, "pango_font_description_from_string");
        find(freeDescription, "pango_font_description_free");
        find(unref, "g_object_unref");
        find(setText, "pango_layout_set_text");
        find(setWidth, "pango_layout_set_width");
        find(setWrap, "pango_layout_set_wrap");
        find(setFont, "pango_layout_set_font_description");
        find(extents, "pango_layout_get_extents");
    }
    bool complete() const {
        return fontMap && context && resolution && layout && describe && freeDescription && unref && setText &&
               setWidth && setWrap && setFont && extents;
    }
};

const Layout& layoutCalls() {
    static const Layout calls;
    return calls;
}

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

// One thread's own font map and layout: a font map serves one thread only.
class Measurer {
public:
    explicit Measurer(double dpi) : calls(layoutCalls()) {
        if (!calls.complete()) return;
        map = calls.fontMap();
        if (map) context = calls.context(map);
        if (context) {
            calls.resolution(context, dpi);
            layout = calls.layout(context);
        }
    }
    ~Measurer() {
        for (auto& [name, description] : fonts) calls.freeDescription(description);
        if (layout) calls.unref(layout);
        if (context) calls.unref(context);
        if (map) calls.unref(map);
    }
    Measurer(const Measurer&) = delete;
    Measurer& operator=(const Measurer&) = delete;

    bool ready() const { return layout != nullptr; }

    // What laying out the text's first `bytes` costs, when that passes
    // `most` measured again: the first layout of a font or of a script this
    // thread had not met yet loads its fonts, which the window has loaded.
    int64_t cost(const std::string& text, size_t bytes, const TextLayoutWay& way, int64_t most) {
        const int64_t first = once(text, bytes, way);
        return first > most ? std::min(first, once(text, bytes, way)) : first;
    }

    int64_t once(const std::string& text, size_t bytes, const TextLayoutWay& way) {
        if (!ready()) return 0;
        use(way);
        const int64_t start = threadTimeNs();
        calls.setText(layout, text.data(), static_cast<int>(bytes));
        Rectangle logical{};
        calls.extents(layout, nullptr, &logical);
        const int64_t spent = threadTimeNs() - start;
        calls.setText(layout, "", 0);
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
    void use(const TextLayoutWay& way) {
        auto it = fonts.find(way.font);
        if (it == fonts.end()) it = fonts.emplace(way.font, calls.describe(way.font.c_str())).first;
        calls.setFont(layout, it->second);
        constexpr int kScale = 1024;  // PANGO_SCALE
        int wrap = 0;                 // PANGO_WRAP_WORD
        if (way.wrap == TextLayoutWay::Wrap::Char) wrap = 1;
        if (way.wrap == TextLayoutWay::Wrap::WordChar) wrap = 2;
        calls.setWrap(layout, wrap);
        calls.setWidth(layout, way.wrap == TextLayoutWay::Wrap::None || way.width < 0 ? -1 : way.width * kScale);
    }

    const Layout& calls;
    void* map = nullptr;
    void* context = nullptr;
    void* layout = nullptr;
    std::map<std::string, void*> fonts;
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
    : impl(std::make_unique<Impl>(resolution > 0 ? resolution : 96)), known(std::make_unique<Known>()) {}

TextMeter::~TextMeter() {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->ending = true;
    }
    impl->wake.notify_all();
    for (std::thread& t : impl->threads) t.join();
}

bool TextMeter::available() const { return layoutCalls().complete(); }

namespace {

// What a measure is known by: the text's hash and length, how it is laid
// out, its bound and what it measured.
struct Asked {
    size_t hash, bytes;
    TextLayoutWay way;
    int64_t most;
    bool longest;
    bool operator<(const Asked& o) const {
        return std::tie(hash, bytes, way.font, way.width, way.wrap, most, longest) <
               std::tie(o.hash, o.bytes, o.way.font, o.way.width, o.way.wrap, o.most, o.longest);
    }
};

}  // namespace

struct TextMeter::Known {
    // A page hands the same texts over and over: each is measured once.
    static constexpr size_t kMost = 4096;
    std::map<Asked, int64_t> results;
};

std::vector<int64_t> TextMeter::measured(const std::vector<std::string>& texts, const TextLayoutWay& way, int64_t most,
                                         bool longest) {
    std::vector<int64_t> out(texts.size(), 0);
    std::vector<std::string> asked;
    std::vector<Asked> keys;
    std::vector<size_t> where;
    for (size_t i = 0; i < texts.size(); ++i) {
        const Asked key{std::hash<std::string>()(texts[i]), texts[i].size(), way, most, longest};
        if (const auto it = known->results.find(key); it != known->results.end()) {
            out[i] = it->second;
            continue;
        }
        asked.push_back(texts[i]);
        keys.push_back(key);
        where.push_back(i);
    }
    if (asked.empty()) return out;
    const std::vector<int64_t> got = impl->run(asked, way, most, longest);
    if (known->results.size() + got.size() > Known::kMost) known->results.clear();
    for (size_t j = 0; j < got.size(); ++j) {
        out[where[j]] = got[j];
        known->results[keys[j]] = got[j];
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
