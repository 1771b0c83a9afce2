#pragma once
// What every fuzz target shares: the toolkit's base started once, log
// records kept out of the fuzzer's output, and a broken invariant ending the
// run as a fault the fuzzer records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A target's own set-up, run once after the toolkit has started (libFuzzer's
// initialisation, which FuzzSupport.cpp defines for every target); a target
// that needs none leaves it out.
extern "C" __attribute__((weak)) void fuzzTargetSetUp();

namespace fuzz {

// Once per process: a console application object with the bus attached to
// it, a log target that drops every record (ORV_FUZZ_LOG=1 prints them to
// standard error instead), and toolkit assertions that end the process.
void startToolkit();

// Runs what is queued on the application object (events, records other
// threads handed to the main thread).
void pumpEvents();

// The most heap the process held at once since the last reset, above what
// it held at the reset: what one input costs at its peak, whatever it freed
// again before it returned. Counted by the sanitizer's allocation hooks.
class HeapPeak {
public:
    static void reset();
    static std::size_t sinceReset();
};

// Well-formed UTF-8 as the Unicode standard's table of well-formed byte
// sequences gives it (no overlong forms, no surrogates, nothing above
// U+10FFFF): the oracle for what the client must take or refuse as UTF-8,
// written apart from the client's own check.
bool wellFormedUtf8(const std::string& text);

// Prints the broken invariant and aborts.
[[noreturn]] void fail(const char* file, int line, const std::string& what);

// Text for failure messages: bytes as C escapes, at most `limit` of them.
std::string printable(const void* data, std::size_t size, std::size_t limit = 200);
inline std::string printable(const std::string& text) { return printable(text.data(), text.size()); }
inline std::string printable(const std::vector<uint8_t>& bytes) { return printable(bytes.data(), bytes.size()); }

}  // namespace fuzz

// An invariant of the parser under test; `detail` (a std::string
// expression) is built only when it does not hold.
#define FUZZ_CHECK(condition, detail)                                                          \
    do {                                                                                       \
        if (!(condition)) ::fuzz::fail(__FILE__, __LINE__, std::string(#condition) + ": " + (detail)); \
    } while (0)
