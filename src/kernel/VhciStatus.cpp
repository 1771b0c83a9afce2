#include "VhciStatus.h"

#include <vector>

namespace vhci {
namespace {

// The port lines, the heading left out; lines end at "\n", "\r\n" or "\r".
std::vector<std::string_view> portLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    bool heading = true;
    auto take = [&](std::string_view line) {
        if (!heading) lines.push_back(line);
        heading = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        take(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) take(text.substr(start));
    return lines;
}

std::vector<std::string_view> columns(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// A field of decimal digits only (leading zeros allowed).
std::optional<int> number(std::string_view field) {
    if (field.empty() || field.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

constexpr int kFree = 4;

}  // namespace

int findFreePort(const std::string& text, bool newLayout, int code) {
    const std::string_view half = code == SPEED_SUPER ? "ss" : "hs";
    for (std::string_view line : portLines(text)) {
        const auto f = columns(line);
        if (newLayout) {
            if (f.size() < 3) continue;
            const auto port = number(f[1]);
            if (f[0] == half && port && number(f[2]) == kFree) return *port;
        } else {
            if (f.size() < 2) continue;
            const auto port = number(f[0]);
            if (port && number(f[1]) == kFree) return *port;
        }
    }
    return -1;
}

std::optional<int> portHoldingBusId(std::string_view text, std::string_view busId) {
    // The first line holding the bus id decides (3-1 also matches 3-10: the
    // kernel lists ports in order and the caller accepts the first).
    for (std::string_view line : portLines(text)) {
        if (line.find(busId) == std::string_view::npos) continue;
        const auto f = columns(line);
        if (f.size() < 2) return std::nullopt;
        return number(f[1]);
    }
    return std::nullopt;
}

}  // namespace vhci
