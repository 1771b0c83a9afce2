// The scripts of administration pages: lexed, parsed and, when they parse,
// run by the page-script engine under budgets scaled down for fuzzing (a
// page's own are 100 million steps, 5 s and 1 GiB). Whatever a script does, a
// failure is a script error with a position inside the text, the engine's
// count of its memory stays under its cap, the heap it really takes stays
// within a bounded multiple of that cap, and the engine lets everything go
// when it ends, however its values hold each other.
//
// Input: a first byte choosing the budgets (bit 0: a memory cap of 4 MiB
// and 2 million steps; else 64 MiB and 400,000 steps), then the script.

#include <algorithm>
#include <chrono>
#include <string>

#include "Engine.h"
#include "FuzzSupport.h"
#include "Lexer.h"

namespace {

void checkPosition(const script::ScriptError& e, const std::string& text) {
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    FUZZ_CHECK(e.position().line >= 1 && e.position().line <= lines + 1 && e.position().column >= 1,
               std::string("error at a place outside the text: ") + e.what());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    try {
        const auto tokens = script::tokenize(text, "fuzz");
        FUZZ_CHECK(!tokens.empty() && tokens.back().kind == script::Tok::End, "no end token");
    } catch (const script::ScriptError& e) {
        FUZZ_CHECK(e.kind() == script::ScriptError::Kind::Parse, std::string("the lexer failed with ") + e.what());
        checkPosition(e, text);
        return 0;
    }

    script::Engine::Limits limits;
    const bool smallHeap = data[0] & 1;
    limits.maxMemoryBytes = smallHeap ? size_t{2} << 20 : size_t{64} << 20;
    limits.maxSteps = smallHeap ? 1'000'000 : 400'000;
    limits.maxCallTime = std::chrono::seconds(20);  // the steps end a run first
    limits.maxStringBytes = limits.maxMemoryBytes;
    fuzz::HeapPeak::reset();
    {
        script::Engine engine(limits);
        size_t printed = 0;
        engine.setOutput([&](std::string_view s) { printed += s.size(); });
        if (const script::Engine::Outcome ran = engine.eval(text, "fuzz"); !ran) checkPosition(ran.error(), text);
        FUZZ_CHECK(engine.memoryUsed() <= limits.maxMemoryBytes,
                   "the engine counts " + std::to_string(engine.memoryUsed()) + " bytes against a cap of " +
                       std::to_string(limits.maxMemoryBytes));
        // The same engine goes on taking calls after a failed one, short of
        // memory the script's own top-level values still hold.
        const script::Engine::Outcome again = engine.eval("1 + 1", "fuzz-after");
        FUZZ_CHECK(again.ok() || std::string(again.error().what()).find("Memory limit exceeded") != std::string::npos,
                   std::string("the engine refused a call after the script: ") + again.error().what());
    }
    // What the strings, containers and functions really take, besides the
    // engine's own count: a few times the cap, with room for the engine's
    // fixed structures and the syntax tree.
    const size_t peak = fuzz::HeapPeak::sinceReset();
    FUZZ_CHECK(peak <= 3 * limits.maxMemoryBytes + (size_t{512} << 10) + 64 * text.size(),
               "a script took " + std::to_string(peak >> 20) + " MiB of heap under a cap of " +
                   std::to_string(limits.maxMemoryBytes >> 20) + " MiB");
    return 0;
}
