/*
 * Does a page script's file work on plain POSIX calls, and two string helpers beside it. Writing
 * decodes the hex text whole before the first byte goes out. Reading goes the other way: the size
 * is taken first, the caller may refuse it, then the bytes are read in one go and escaped slice by
 * slice, with the caller's steps run between slices. Failures to write, open or read in full go to
 * the log, and the functions keep no state between calls.
 */
#include "PageFiles.h"

#include <wx/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "OwnedFd.h"

namespace admin {

namespace {

int hexValue(char c) { return c >= '0' && c <= '9' ? c - '0' : static_cast<unsigned char>(c) - 87; }

// Reads up to n bytes; how many came.
size_t readUpTo(int fd, uint8_t* data, size_t n) {
    // One read may bring fewer bytes than asked, so it goes on until n are there. End of file and
    // an error both end it, and the caller tells either by the short count.
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, data + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

bool appendHexToFile(const std::string& path, const std::string& hex) {
    // Created 0666 less the umask, as any file a user saves.
    OwnedFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!file) return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1])));
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in; going on instead could loop for
            // ever.
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Closing can report a write that failed late. The first error is the one logged, and the
    // result still says only that the file was opened.
    const int closeError = file.closeReportingError();
    if (!error) error = closeError;
    if (error) wxLogWarning("AppendFile could not write to %s: %d (%s)", path, error, std::strerror(error));
    return true;
}

bool deleteFileIfPresent(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    return errno == ENOENT;
}

uint64_t fileSizeLow32(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu;
}

void appendEscapedBytes(std::string& out, const uint8_t* data, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    const size_t at = out.size();
    out.resize(at + n * kEscapedBytesPerByte);
    char* p = out.data() + at;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        p[0] = '\\';
        p[1] = '\\';
        p[2] = 'x';
        p[3] = kHex[b >> 4];
        p[4] = kHex[b & 15];
        p += kEscapedBytesPerByte;
    }
}

std::string readFileDataEscaped(const std::string& path, const FileDataSteps& steps) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const size_t wanted = static_cast<size_t>(size & 0xFFFFFFFFu);
    // Comes before the file is opened and the buffer allocated, so a throw here leaves nothing to
    // undo.
    if (steps.beforeReading) steps.beforeReading(static_cast<uint64_t>(wanted) * kEscapedBytesPerByte);
    const OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        wxLogWarning("GetFileData could not open %s: %d (%s)", path, errno, std::strerror(errno));
        return {};
    }
    std::vector<uint8_t> bytes(wanted);
    const size_t got = readUpTo(file.get(), bytes.data(), wanted);
    if (got < wanted) wxLogWarning("GetFileData read %zu of the %zu bytes of %s", got, wanted, path);

    std::string text;
    text.reserve(got * kEscapedBytesPerByte);
    // Once progress returns false it is not called again, while yield still runs for each slice. A
    // file of 1,310,700 bytes reports "0" and "50"; "100" never comes, as the index stays below
    // the size.
    bool reporting = static_cast<bool>(steps.progress);
    for (size_t i = 0; i < got; i += kFileDataSlice) {
        if (steps.yield) steps.yield();
        // 64-bit: the index times 100 passes 32 bits from 43 MB on.
        if (reporting) reporting = steps.progress(std::to_string(static_cast<uint64_t>(i) * 100 / size));
        appendEscapedBytes(text, bytes.data() + i, std::min(kFileDataSlice, got - i));
    }
    return text;
}

std::string removeCRLFAndTrim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    std::string out;
    out.reserve(e - b);
    // Blanks inside the text stay: " a\r\n b " is trimmed to "a\r\n b" and becomes "a b".
    for (size_t i = b; i < e; ++i)
        if (text[i] != '\r' && text[i] != '\n') out += text[i];
    return out;
}

std::string subStr(const std::string& text, int pos, int len) {
    // The sign is tested before the cast, which would turn a negative pos into a huge one. A pos
    // equal to the size passes and gives an empty text.
    if (pos < 0 || static_cast<size_t>(pos) > text.size()) throw std::out_of_range("basic_string::substr");
    return text.substr(static_cast<size_t>(pos), len < 0 ? std::string::npos : static_cast<size_t>(len));
}

}  // namespace admin
