/*
 * Turns the text of a language table into blocks of key and value entries and offers small text
 * searches besides. parseBlocks goes over the lines once, with one flag that says whether the next
 * line has to be a code. A fault is noted as text and reading goes on, so one call can report
 * several and still return what it could read.
 */
#include "TableText.h"

#include <regex>

namespace tabletext {

namespace {

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    std::size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return {};
    std::size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

}  // namespace

// The first entry wins when a key occurs twice. The pointer goes into entries, so it is invalid
// once that vector changes.
const Entry* Block::find(const std::string& key) const {
    for (const Entry& entry : entries)
        if (entry.key == key) return &entry;
    return nullptr;
}

std::vector<Block> parseBlocks(const std::string& text, std::vector<std::string>& faults) {
    std::vector<Block> blocks;
    if (text.empty()) {
        faults.push_back("the table is empty");
        return blocks;
    }
    if (text.back() != '\n') faults.push_back("the last line has no line feed");
    if (text.size() >= 2 && text[text.size() - 2] == '\n')
        faults.push_back("the table ends with an empty line");

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    bool expectCode = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find('\r') != std::string::npos)
            faults.push_back("carriage return in line " + std::to_string(i + 1));
        if (expectCode) {
            if (line.empty() || line.find('=') != std::string::npos)
                faults.push_back("expected a language code in line " + std::to_string(i + 1));
            // The block is pushed even after a fault, which keeps blocks.back() valid below. After
            // two empty lines in a row the second becomes an empty code, and the real code behind
            // it is then reported as a line without '='.
            blocks.push_back(Block{line, {}});
            expectCode = false;
            continue;
        }
        if (line.empty()) {
            if (blocks.back().entries.empty())
                faults.push_back("block " + blocks.back().code + " has no entries");
            expectCode = true;
            continue;
        }
        // Only the first '=' splits: "A=b=c" gives key "A" and value "b=c".
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            faults.push_back("line " + std::to_string(i + 1) + " has no '=': " + line);
            continue;
        }
        blocks.back().entries.push_back(
            Entry{trim(line.substr(0, equals)), trim(line.substr(equals + 1)), line});
    }
    return blocks;
}

std::vector<std::string> placeholders(const std::string& text) {
    // "%%" has to match as a unit: in "%%d" it uses up both signs, so no "%d" is found there.
    static const std::regex conversion(
        "%(%|[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|L|z|j|t)?[diouxXeEfgGcsp])");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), conversion);
         it != std::sregex_iterator(); ++it) {
        if (it->str() != "%%") found.push_back(it->str());
    }
    return found;
}

// Matches do not overlap: "aa" counts twice in "aaaa". needle must not be empty, as its size is
// what moves the search on.
std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace tabletext
