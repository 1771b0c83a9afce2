// Page-script string building, next to the same work in plain C++ measured
// in the same run.
//
// A page reading a firmware file gets it as escaped hex text, five
// characters a byte ("\\x4a"), and builds bigger texts out of such pieces.
// The script here reads a file of random bytes chunk by chunk through a host
// function that returns each chunk's escaped text and appends the chunks to
// one string; the baseline does the same reads, escaping and appends in C++.
// A second, smaller run escapes byte by byte in the script itself, to show
// the cost of the interpreter's own loop.
//
// Usage: bench_script [MiB, default 32] [chunk KiB, default 64]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Engine.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void escapeInto(std::string& out, const char* data, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    const size_t at = out.size();
    out.resize(at + n * 5);
    char* p = out.data() + at;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        *p++ = '\\';
        *p++ = '\\';
        *p++ = 'x';
        *p++ = kHex[b >> 4];
        *p++ = kHex[b & 15];
    }
}

// Reads `length` bytes at `offset` (fewer at the end of the file).
std::string readChunk(const std::string& path, uint64_t offset, uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string buf(length, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(length));
    buf.resize(static_cast<size_t>(in.gcount()));
    return buf;
}

// The value of a step the benchmark relies on; a failed one ends the run.
script::Value mustRun(script::Engine::Outcome outcome) {
    if (!outcome) {
        std::fprintf(stderr, "script failed: %s\n", outcome.error().what());
        std::exit(1);
    }
    return std::move(*outcome);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 32;
    const uint64_t chunk = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64) * 1024;
    const uint64_t size = mib << 20;

    char dir[] = "/tmp/bench-script-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/firmware.bin";
    {
        std::mt19937_64 rng(42);
        std::vector<uint64_t> data(size / 8);
        for (auto& w : data) w = rng();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                    static_cast<std::streamsize>(size));
    }

    // Plain C++.
    const auto c0 = Clock::now();
    std::string plain;
    for (uint64_t off = 0; off < size; off += chunk) {
        const std::string raw = readChunk(path, off, chunk);
        escapeInto(plain, raw.data(), raw.size());
    }
    const auto c1 = Clock::now();

    // The same in a page script.
    script::Engine engine;
    engine.def("HexChunk", [](const std::string& p, uint64_t offset, uint64_t length) {
        const std::string raw = readChunk(p, offset, length);
        std::string out;
        escapeInto(out, raw.data(), raw.size());
        return out;
    });
    engine.def("RawChunk", [](const std::string& p, uint64_t offset, uint64_t length) {
        return readChunk(p, offset, length);
    });
    mustRun(engine.eval(R"(
        def buildHex(path, size, chunk) {
            var text = ""
            for (var off = 0ull; off < size; off += chunk) {
                text += HexChunk(path, off, chunk)
            }
            text
        }
        def escapeBytes(path, size) {
            var digits = "0123456789abcdef"
            var text = ""
            var raw = RawChunk(path, 0ull, size)
            for (var i = 0ull; i < raw.size(); ++i) {
                var b = to_int(raw[i]) & 255
                text += "\\\\x"
                text += digits[b >> 4]
                text += digits[b & 15]
            }
            text
        }
    )"));
    const auto s0 = Clock::now();
    const script::Value built = mustRun(engine.callByName(
        "buildHex", {script::Value::string(path), script::Value::ulongLong(size), script::Value::ulongLong(chunk)}));
    const auto s1 = Clock::now();
    if (built.str() != plain) {
        std::fprintf(stderr, "script result differs from the C++ result\n");
        return 1;
    }

    const uint64_t small = std::min<uint64_t>(size, 1 << 20);
    const auto b0 = Clock::now();
    const script::Value bytewise =
        mustRun(engine.callByName("escapeBytes", {script::Value::string(path), script::Value::ulongLong(small)}));
    const auto b1 = Clock::now();
    if (bytewise.str() != plain.substr(0, small * 5)) {
        std::fprintf(stderr, "byte-wise script result differs\n");
        return 1;
    }
    unlink(path.c_str());
    rmdir(dir);

    const double cpp = seconds(c0, c1), scr = seconds(s0, s1);
    std::printf("escaped hex of %llu MiB in %llu KiB chunks (%llu MiB of text)\n",
                static_cast<unsigned long long>(mib), static_cast<unsigned long long>(chunk / 1024),
                static_cast<unsigned long long>(plain.size() >> 20));
    std::printf("  C++      %8.3f s\n", cpp);
    std::printf("  script   %8.3f s   %.2fx the C++ time (target: within 10x)\n", scr, scr / cpp);
    std::printf("byte by byte in the script, 1 MiB: %.3f s (%.0f ns a byte)\n", seconds(b0, b1),
                seconds(b0, b1) * 1e9 / static_cast<double>(small));
    return 0;
}
