/*
 * Reads byte ranges and texts from fixed positions in a message and writes texts back into
 * fixed-width fields. A text is read by cutting its bytes down in zeroTerminated and passing them
 * to a decoder; it is written by shortening it in utf8Prefix and padding it in encodedText. The
 * spans returned point into the message, so they must not outlive it.
 */
#include "WireFields.h"

#include <algorithm>

#include "LocaleText.h"

namespace wire {

std::string utf8Prefix(const wxString& text, size_t maxBytes) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    std::string s(utf8.data(), utf8.length());
    if (s.size() <= maxBytes) return s;
    // s[maxBytes] exists, since s is longer than maxBytes here. For the bytes 61 C3 A9 and a limit
    // of 2, s[2] is the continuation byte A9, so cut drops to 1 and only 61 stays.
    size_t cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that would be split.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
    return s;
}

std::span<const uint8_t> Reader::bytes(uint32_t offset, uint32_t width) const {
    if (!contains(offset, width)) return {};
    return {data + offset, width};
}

std::span<const uint8_t> Reader::rest(uint32_t offset) const {
    if (offset >= size) return {};
    return {data + offset, size - offset};
}

std::span<const uint8_t> Reader::zeroTerminated(uint32_t offset, uint64_t limit) const {
    if (offset >= size) return {};
    // The limit is an end position, 64 bits wide so that offset plus width cannot wrap. Offset 40
    // with limit 56 in a 50-byte message gives n = 10.
    const size_t end = static_cast<size_t>(std::min<uint64_t>(size, limit));
    if (end <= offset) return {};
    const uint8_t* start = data + offset;
    const size_t n = end - offset;
    const void* zero = std::memchr(start, 0, n);
    return {start, zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : n};
}

wxString Reader::text(const Field& f) const {
    // Only presentFrom is checked, so a layout with a smaller presentFrom still yields the part of
    // the text the message holds.
    if (payloadLength() < f.presentFrom) return {};
    auto b = zeroTerminated(f.offset, uint64_t{f.offset} + f.width);
    return textFromLocale({reinterpret_cast<const char*>(b.data()), b.size()});
}

wxString Reader::name(const Field& f) const {
    if (payloadLength() < f.presentFrom) return {};
    auto b = zeroTerminated(f.offset, uint64_t{f.offset} + f.width);
    return nameFromLocale({reinterpret_cast<const char*>(b.data()), b.size()});
}

wxString Reader::textFrom(uint32_t offset) const {
    auto b = zeroTerminated(offset, size);
    return textFromLocale({reinterpret_cast<const char*>(b.data()), b.size()});
}

bool Writer::bytes(uint32_t offset, std::span<const uint8_t> value) {
    if (!contains(offset, value.size())) return false;
    if (!value.empty()) std::memcpy(data + offset, value.data(), value.size());
    return true;
}

bool Writer::encodedText(const Field& f, const std::string& encoded, size_t limit) {
    if (!contains(f.offset, f.width)) return false;
    const size_t n = std::min({encoded.size(), limit, size_t{f.width}});
    std::memset(data + f.offset, 0, f.width);
    std::memcpy(data + f.offset, encoded.data(), n);
    return true;
}

bool Writer::text(const Field& f, const wxString& value) {
    // The unsigned width - 1 would wrap to 4294967295 here.
    if (f.width == 0) return contains(f.offset, 0);
    return encodedText(f, utf8Prefix(value, f.width - 1), f.width - 1);
}

bool Writer::textFillingField(const Field& f, const wxString& value) {
    return encodedText(f, utf8Prefix(value, f.width), f.width);
}

}  // namespace wire
