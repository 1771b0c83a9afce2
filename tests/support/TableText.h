#pragma once
// Reads language tables in the block format the client compiles in (a code
// line, "key=value" lines, blocks separated by one empty line) and checks
// their shape, for the table lint tests.

#include <string>
#include <vector>

namespace tabletext {

struct Entry {
    std::string key;    // trimmed
    std::string value;  // trimmed, escapes kept as written
    std::string line;   // as stored
};

struct Block {
    std::string code;
    std::vector<Entry> entries;
    const Entry* find(const std::string& key) const;
};

// Splits `text` into blocks. Format faults (a block without entries, two empty
// lines in a row, a missing final line feed, a line feed too many at the end)
// are appended to `faults`.
std::vector<Block> parseBlocks(const std::string& text, std::vector<std::string>& faults);

// The printf conversions of `text` in order ("%s", "%d", "%04x"...), "%%" left out.
std::vector<std::string> placeholders(const std::string& text);

// How often `needle` occurs in `text`.
std::size_t countOf(const std::string& text, const std::string& needle);

}  // namespace tabletext
