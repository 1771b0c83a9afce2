/*
 * Starts the wxWidgets console base for a fuzz run and gives targets a heap meter, a UTF-8 check,
 * an event pump and failure reporting. libFuzzer's initialisation calls startToolkit and then the
 * target's own set-up, so the set-up can rely on the application object. The allocation hooks feed
 * three shared atomic counters from static initialisation onward; a target resets the meter before
 * the work it measures and reads it afterwards.
 */
#include "FuzzSupport.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "EventBus.h"

namespace fuzz {
namespace {

// Drops every record: formatting them for a terminal costs more than most
// inputs take to parse.
class QuietLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

void fatalAssertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                    const wxString& message) {
    // The casts matter because a variadic call can't take the buffer objects themselves; the
    // temporaries live until fprintf returns.
    std::fprintf(stderr, "toolkit assertion failed at %s:%d in %s: %s %s\n", static_cast<const char*>(file.utf8_str()),
                 line, static_cast<const char*>(function.utf8_str()), static_cast<const char*>(condition.utf8_str()),
                 static_cast<const char*>(message.utf8_str()));
    std::abort();
}

// Signed, because freeing a block allocated before the hooks were installed can take the count
// below zero; sinceReset uses only differences, so that offset cancels out.
std::atomic<long long> heapNow{0};
std::atomic<long long> heapBase{0};
std::atomic<long long> heapPeak{0};

void countMalloc(const volatile void*, std::size_t size) {
    const long long now = heapNow.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = heapPeak.load();
    // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
    // another has stored one at least as high.
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

void countFree(const volatile void* p) {
    if (p) heapNow.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
}

const bool heapHooked = __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree) != 0;

}  // namespace

void HeapPeak::reset() {
    const long long now = heapNow.load();
    heapBase = now;
    heapPeak = now;
}

std::size_t HeapPeak::sinceReset() {
    // Without the hooks the counters stay at zero, so a result of 0 can also mean that nothing was
    // measured.
    if (!heapHooked) return 0;
    return static_cast<std::size_t>(std::max(0LL, heapPeak.load() - heapBase.load()));
}

void startToolkit() {
    static const bool started = [] {
        // Set before wxEntryStart, which then initialises this object instead of making its own.
        wxApp::SetInstance(new wxAppConsole);
        static char name[] = "orv-fuzz";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        if (!wxEntryStart(argc, argv)) {
            std::fprintf(stderr, "the toolkit did not start\n");
            std::abort();
        }
        wxSetAssertHandler(fatalAssertion);
        const char* show = std::getenv("ORV_FUZZ_LOG");
        // Only the first character counts: unset, empty or starting with 0 keeps the quiet target.
        // SetActiveTarget hands back the previous target, which the caller must delete.
        delete wxLog::SetActiveTarget(show && *show && *show != '0' ? static_cast<wxLog*>(new wxLogStderr)
                                                                     : new QuietLog);
        bus::attach(wxTheApp);
        return true;
    }();
    (void)started;
}

bool wellFormedUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    // The bounds test comes first, so a sequence cut off by the end of the text is refused without
    // reading past it.
    auto in = [&](size_t at, unsigned lo, unsigned hi) { return at < n && s[at] >= lo && s[at] <= hi; };
    size_t i = 0;
    while (i < n) {
        const unsigned c = s[i];
        size_t length = 0;
        if (c <= 0x7F)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF && in(i + 1, 0x80, 0xBF))
            length = 2;
        else if (c == 0xE0 && in(i + 1, 0xA0, 0xBF) && in(i + 2, 0x80, 0xBF))
            length = 3;
        else if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF))
            length = 3;
        else if (c == 0xED && in(i + 1, 0x80, 0x9F) && in(i + 2, 0x80, 0xBF))
            length = 3;
        else if (c == 0xF0 && in(i + 1, 0x90, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF))
            length = 4;
        else if (c >= 0xF1 && c <= 0xF3 && in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF))
            length = 4;
        else if (c == 0xF4 && in(i + 1, 0x80, 0x8F) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF))
            length = 4;
        else
            return false;
        // Only whole sequences advance i. ED A0 80, a surrogate, fails because ED allows just 80
        // to 9F next, while empty text passes.
        i += length;
    }
    return true;
}

void pumpEvents() {
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    wxLog::FlushActive();
}

void fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "\n*** broken invariant at %s:%d\n    %s\n", file, line, what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string printable(const void* data, std::size_t size, std::size_t limit) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    for (std::size_t i = 0; i < size && i < limit; ++i) {
        // The backslash is escaped too, as \x5c, so a literal one can't be mistaken for the start
        // of an escape.
        if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '\\') {
            out += static_cast<char>(p[i]);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", p[i]);
            out += escaped;
        }
    }
    // The limit counts input bytes, not output characters: 300 bytes with a limit of 200 end in
    // "... (300 bytes)".
    if (size > limit) out += "... (" + std::to_string(size) + " bytes)";
    return out;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::startToolkit();
    // The weak symbol has a null address when a target doesn't define it.
    if (fuzzTargetSetUp) fuzzTargetSetUp();
    return 0;
}
