#pragma once
// The file work of a page's script: appending bytes written in hex, deleting,
// sizes, and reading a whole file as escaped hex text. A page reaches only
// the files its user picked in the same session (PickedPaths); the window
// part enforces that before calling these.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace admin {

// The paths the user picked in one session through the page's file dialogs,
// exactly as the script received them.
class PickedPaths {
public:
    void add(const std::string& path) {
        if (!path.empty()) paths.insert(path);
    }
    bool contains(const std::string& path) const { return paths.count(path) != 0; }

private:
    std::set<std::string> paths;
};

// Decodes hex two characters to a byte (the first gives the high four bits;
// a digit counts as its value, any other character as its code minus 87, so
// 'a' to 'f' are 10 to 15; nothing is refused, a last unpaired character is
// ignored) and appends the bytes to the file, created 0666 less the umask
// when missing. False when the file cannot be opened.
bool appendHexToFile(const std::string& path, const std::string& hex);

// Removes the file; true also when there is none.
bool deleteFileIfPresent(const std::string& path);

// The file's size reduced to its low 32 bits; 0 when it cannot be read.
uint64_t fileSizeLow32(const std::string& path);

// Reading a file as text: five characters a byte, two backslashes, an x and
// two lowercase hex digits.
inline constexpr size_t kFileDataSlice = 655350;
inline constexpr size_t kEscapedBytesPerByte = 5;
void appendEscapedBytes(std::string& out, const uint8_t* data, size_t n);

struct FileDataSteps {
    // Called once the size is known, with the length of the text to come;
    // may throw to refuse it (the memory budget).
    std::function<void(uint64_t textBytes)> beforeReading;
    // At every byte index that is a multiple of kFileDataSlice (0 included):
    // first `yield`, then `progress` with index * 100 / size as decimal text
    // until a progress call returns false.
    std::function<void()> yield;
    std::function<bool(const std::string& percent)> progress;
};

// The first (size modulo 2^32) bytes of the file as escaped text; empty when
// the size cannot be read or the file cannot be opened. Bytes the file does
// not yield (it shrank, or a read failed) are left out, never made up.
std::string readFileDataEscaped(const std::string& path, const FileDataSteps& steps);

// Trims white space at both ends, then removes every CR and LF.
std::string removeCRLFAndTrim(const std::string& text);

// The bytes of `text` from `pos`, at most `len` of them (a negative `len`:
// to the end). Throws std::out_of_range("basic_string::substr") for a
// negative `pos` or one beyond the end.
std::string subStr(const std::string& text, int pos, int len);

}  // namespace admin
