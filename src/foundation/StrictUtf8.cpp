/*
 * Decodes UTF-8 one character at a time, and validates by stepping through the bytes with the
 * length the decoder returns. Conversion to the toolkit's text runs only after that whole pass, so
 * one bad byte yields an empty text. The decoder and the check of texts already held share one
 * rule for code points.
 */
#include "StrictUtf8.h"

#include <algorithm>
#include <cstdint>

size_t strictUtf8Character(std::string_view bytes, size_t at, wxUint32* codePoint) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    const auto* end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
    if (p >= end) return 0;
    const unsigned char c = *p++;
    if (c < 0x80) {
        *codePoint = c;
        return 1;
    }
    int more = 0;
    uint32_t value = 0;
    uint32_t least = 0;
    if ((c & 0xE0) == 0xC0) {
        more = 1, value = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        more = 2, value = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        more = 3, value = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Checked first, so the loop cannot read past the end.
    if (end - p < more) return 0;
    for (int i = 0; i < more; ++i, ++p) {
        if ((*p & 0xC0) != 0x80) return 0;
        value = value << 6 | (*p & 0x3F);
    }
    // `least` rejects overlong forms: C0 80 decodes to 0, below 0x80, so 0 is returned and
    // `codePoint` is left untouched.
    if (value < least || !isUnicodeScalar(value)) return 0;
    *codePoint = value;
    return static_cast<size_t>(more) + 1;
}

bool isValidUtf8(std::string_view bytes) {
    wxUint32 ignored = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = strictUtf8Character(bytes, at, &ignored);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

wxString textFromStrictUtf8(std::string_view bytes) {
    if (!isValidUtf8(bytes)) return wxString();
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

bool isUnicodeScalar(wxUint32 codePoint) {
    return codePoint <= 0x10FFFF && !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
}

bool carriesAsUtf8(const wxString& text) {
    return std::all_of(text.begin(), text.end(), [](wxUniChar c) { return isUnicodeScalar(c.GetValue()); });
}
