#include "LocaleText.h"

#include <langinfo.h>

#include <clocale>
#include <cwchar>
#include <string_view>

#include "StrictUtf8.h"

namespace {

// Unicode's replacement character, which stands for what could not be read.
constexpr wxUint32 kUnreadByte = 0xFFFD;

struct Reading {
    wxString text;
    size_t unread = 0;  // bytes shown as U+FFFD
};

// The variation selector of a byte: selectors 1 to 16, then 17 to 256.
wxUniChar selectorOf(unsigned char byte) {
    return byte < 16 ? wxUniChar(0xFE00 + byte) : wxUniChar(0xE0100 + (byte - 16));
}

// Reads what `read` can and marks each byte it cannot, going on from the
// byte after: U+FFFD, and where `keepBytes`, the byte's selector after it.
// The text grows to no more than two characters for each byte, whatever
// they are. `read` gives the length of the character at `at` and its code
// point, 0 where it reads none there.
template <class ReadCharacter>
Reading markedReading(std::string_view bytes, bool keepBytes, ReadCharacter&& read) {
    Reading reading;
    reading.text.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        wxUint32 codePoint = 0;
        const size_t length = read(bytes, at, &codePoint);
        if (length == 0) {
            reading.text += wxUniChar(kUnreadByte);
            if (keepBytes) reading.text += selectorOf(static_cast<unsigned char>(bytes[at]));
            ++reading.unread;
            ++at;
        } else {
            reading.text += wxUniChar(codePoint);
            at += length;
        }
    }
    return reading;
}

// The C library's reading in the locale's encoding, its shift state carried
// from one character to the next. A code point no Unicode text holds (the C
// library's UTF-8 reads some beyond U+10FFFF) is no reading.
class LocaleReader {
public:
    size_t operator()(std::string_view bytes, size_t at, wxUint32* codePoint) {
        if (bytes[at] == '\0') {
            state = {};
            *codePoint = 0;
            return 1;
        }
        wchar_t wide = 0;
        const size_t length = std::mbrtowc(&wide, bytes.data() + at, bytes.size() - at, &state);
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0 ||
            !isUnicodeScalar(static_cast<wxUint32>(wide))) {
            state = {};
            return 0;
        }
        *codePoint = static_cast<wxUint32>(wide);
        return length;
    }

private:
    std::mbstate_t state{};
};

locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool plainAscii(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void appendUtf8(std::string& out, wxUint32 v) {
    if (!isUnicodeScalar(v)) v = kUnreadByte;
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | v >> 6);
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        out += static_cast<char>(0xE0 | v >> 12);
        out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | v >> 18);
        out += static_cast<char>(0x80 | (v >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
}

}  // namespace

std::string takeLocaleEncodingFromEnvironment() {
    // LC_CTYPE alone: LC_NUMERIC would change how numbers are read and
    // written, LC_MESSAGES the words of the C library's errors in the log and
    // in answers that scripts read.
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset ? codeset : "";
}

namespace {

wxString peerText(std::string_view bytes, bool keepBytes) {
    if (plainAscii(bytes)) return wxString::FromAscii(bytes.data(), bytes.size());
    if (isValidUtf8(bytes)) return wxString::FromUTF8(bytes.data(), bytes.size());
    // The C library reads UTF-8 strictly (a code point beyond U+10FFFF
    // aside, which is no reading here), and ASCII reads nothing more: under
    // either, the reading is UTF-8's.
    const std::string_view codeset = nl_langinfo(CODESET);
    const bool ownReading = codeset != "UTF-8" && codeset != "ANSI_X3.4-1968";
    Reading inLocale;
    if (ownReading) {
        inLocale = markedReading(bytes, keepBytes, LocaleReader());
        if (inLocale.unread == 0) return inLocale.text;
    }
    Reading asUtf8 = markedReading(bytes, keepBytes, strictUtf8Character);
    return ownReading && inLocale.unread < asUtf8.unread ? inLocale.text : asUtf8.text;
}

}  // namespace

wxString textFromLocale(std::string_view bytes) { return peerText(bytes, false); }

wxString nameFromLocale(std::string_view bytes) { return peerText(bytes, true); }

wxString textFromUtf8Marked(std::string_view bytes) {
    if (isValidUtf8(bytes)) return wxString::FromUTF8(bytes.data(), bytes.size());
    return markedReading(bytes, false, strictUtf8Character).text;
}

std::string localeBytes(const wxString& text) {
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    bool written = true;
    for (const wxUniChar c : text) {
        const wxUint32 v = c.GetValue();
        const size_t length =
            isUnicodeScalar(v) ? std::wcrtomb(buffer, static_cast<wchar_t>(v), &state) : static_cast<size_t>(-1);
        if (length == static_cast<size_t>(-1)) {
            written = false;
            break;
        }
        out.append(buffer, length);
    }
    if (written) {
        // Back to the initial shift state, without the terminating zero.
        const size_t length = std::wcrtomb(buffer, L'\0', &state);
        if (length != static_cast<size_t>(-1) && length > 0) out.append(buffer, length - 1);
        return out;
    }
    out.clear();
    for (const wxUniChar c : text) appendUtf8(out, c.GetValue());
    return out;
}

CLocaleForThisThread::CLocaleForThisThread() : previous(uselocale(cLocale())) {}

CLocaleForThisThread::~CLocaleForThisThread() { uselocale(previous); }

void CLocaleMutex::lock() {
    mutex.lock();
    previous = uselocale(cLocale());
}

void CLocaleMutex::unlock() {
    uselocale(previous);
    mutex.unlock();
}
