/*
 * Turns single values and whole XML elements into text and back, for field lists that visit a
 * Reader or a Writer. Reader takes an attribute's raw text, or "" when it is missing, through one
 * of the free parsing functions, which settle on a default instead of failing. Writer formats the
 * field and ends in put(), which sets the attribute. Around them, readElement() parses a text and
 * hands over its element, while beginElement() and print() start and finish a document. Elements
 * belong to their XMLDocument, so no pointer to one may outlive it.
 */
#include "XmlFields.h"

#include <wx/log.h>

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <vector>

namespace xmlfields {
namespace {

// The C locale, so that numbers read the same whatever locale the
// application set for its user interface.
locale_t cLocale() {
    // Made once, on first use, and kept for the life of the process; the strto*_l calls below
    // share it.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Raw values of hostile size are cut before they reach the log.
constexpr std::size_t kLoggedValueLimit = 200;

wxString loggableValue(const char* raw) {
    // Looks at most one byte past the limit: a length of 201 shows that the value is cut without
    // scanning the rest.
    std::string shown(raw, strnlen(raw, kLoggedValueLimit + 1));
    const bool cut = shown.size() > kLoggedValueLimit;
    if (cut) shown.resize(kLoggedValueLimit);
    wxString text = wxString::FromUTF8(shown.data(), shown.size());
    // FromUTF8 gives an empty string for invalid bytes, also when the cut splits a character.
    // Latin-1 has a character for every byte, so the log still shows something.
    if (text.empty() && !shown.empty()) text = wxString(shown.data(), wxConvISO8859_1, shown.size());
    if (cut) text += "...";
    return text;
}

}  // namespace

long leadingLong(const char* value) {
    if (!value) return 0;
    char* end = nullptr;
    long v = strtol_l(value, &end, 10, cLocale());
    return end == value ? 0 : v;
}

uint32_t leadingAddress(const char* value) {
    if (!value) return 0;
    char* end = nullptr;
    // strtoul reports overflow only through errno and never clears it, so an old ERANGE would make
    // a good value read as 0.
    errno = 0;
    unsigned long v = strtoul_l(value, &end, 10, cLocale());
    if (end == value || errno == ERANGE) return 0;
    // A minus sign is no error to strtoul: "-1" wraps to the highest unsigned long and gives
    // 4294967295 here.
    return static_cast<uint32_t>(v);
}

float leadingFloat(const char* value) {
    if (!value) return 0;
    char* end = nullptr;
    float v = strtof_l(value, &end, cLocale());
    return end == value ? 0.0f : v;
}

std::string formatFloat(float value) {
    // Room for any float: the largest has 39 digits before the point, so sign, point and six
    // decimals make 47 characters.
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 6);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000000");
}

wxString xmlSafeText(const wxString& text) {
    auto allowed = [](wxUint32 v) {
        return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
               (v >= 0x10000 && v <= 0x10FFFF);
    };
    // Text that needs no escaping, the usual case, is returned without being rebuilt.
    if (std::all_of(text.begin(), text.end(), [&](wxUniChar c) { return allowed(c.GetValue()); })) return text;
    wxString out;
    for (wxUniChar c : text) {
        const wxUint32 v = c.GetValue();
        if (allowed(v))
            out += c;
        else
            out += v < 0x100 ? wxString::Format("\\x%02x", v) : wxString::Format("\\u%04x", v);
    }
    return out;
}

wxString textFromUTF8(const char* value) {
    if (!value || !*value) return wxString();
    return wxString::FromUTF8(value, std::strlen(value));
}

bool decodeBase64(const char* value, uint8_t* out, std::size_t size) {
    const std::size_t len = value ? std::strlen(value) : 0;
    if (len == 0) return true;
    if (len % 4 != 0) return false;
    std::size_t pad = 0;
    // The length is a multiple of four and not zero here, so value[len - 2] exists.
    if (value[len - 1] == '=') pad = (value[len - 2] == '=') ? 2 : 1;
    const std::size_t decoded = len / 4 * 3 - pad;
    if (decoded > size) return false;
    // Checks everything ahead of the padding before decoding, so a '=' further forward is refused
    // and the loop below never gets -1 from base64Value().
    for (std::size_t i = 0; i < len - pad; ++i)
        if (base64Value(value[i]) < 0) return false;

    std::vector<uint8_t> bytes;
    bytes.reserve(decoded);
    for (std::size_t i = 0; i < len; i += 4) {
        uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = value[i + k];
            group = (group << 6) | static_cast<uint32_t>(c == '=' ? 0 : base64Value(c));
        }
        const uint8_t three[3] = {static_cast<uint8_t>(group >> 16), static_cast<uint8_t>(group >> 8),
                                  static_cast<uint8_t>(group)};
        // Drops the bytes that stand for padding: "TWE=" has pad 1 and decoded 2, its group is
        // 0x4D6100, and only 4D and 61 are kept.
        for (std::size_t k = 0; k < 3 && bytes.size() < decoded; ++k) bytes.push_back(three[k]);
    }
    std::memcpy(out, bytes.data(), decoded);
    // A value shorter than the field is accepted and the rest zeroed, so no old bytes stay behind
    // it.
    std::memset(out + decoded, 0, size - decoded);
    return true;
}

std::string encodeBase64(const uint8_t* data, std::size_t size) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, size - i);
        // Missing input bytes count as zero bits: the single byte 0x4D gives the indexes 19 and
        // 16, hence "TQ==".
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (n > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (n > 2) group |= data[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += n > 1 ? alphabet[(group >> 6) & 63] : '=';
        out += n > 2 ? alphabet[group & 63] : '=';
    }
    return out;
}

int64_t parseLocalTime(const char* value) {
    if (!value || !*value) return -1;
    struct tm tm {};
    if (!strptime(value, "%Y-%m-%dT%H:%M:%S", &tm)) return -1;
    // Lets mktime find out whether daylight saving time applies; the 0 left by the initialisation
    // would claim standard time and shift summer times.
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    return t < 0 ? -1 : static_cast<int64_t>(t);
}

std::string formatLocalTime(int64_t seconds) {
    if (seconds < 0) return std::string();
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return std::string();
    char buf[64];
    const std::size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(buf, n);
}

// The element returned belongs to `doc` and is valid only until `doc` is destroyed or parses
// again.
const tinyxml2::XMLElement* parseSingleElement(tinyxml2::XMLDocument& doc, const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (!utf8.data() || utf8.length() == 0) return nullptr;
    if (doc.Parse(utf8.data(), utf8.length()) != tinyxml2::XML_SUCCESS) return nullptr;
    const tinyxml2::XMLElement* element = doc.FirstChildElement();
    if (!element || element->NextSiblingElement()) return nullptr;
    for (const tinyxml2::XMLNode* node = doc.FirstChild(); node; node = node->NextSibling())
        if (node->ToText()) return nullptr;
    return element;
}

tinyxml2::XMLElement* newElement(tinyxml2::XMLDocument& doc, const char* name,
                                 const std::function<void(tinyxml2::XMLElement&)>& write) {
    tinyxml2::XMLElement* element = doc.NewElement(name);
    write(*element);
    return element;
}

// The document is local, so `read` must copy what it needs and keep no pointer to the element.
bool readElement(const wxString& text, const std::function<void(const tinyxml2::XMLElement&)>& read) {
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* element = parseSingleElement(doc, text);
    if (!element) return false;
    read(*element);
    return true;
}

tinyxml2::XMLElement* beginElement(tinyxml2::XMLDocument& doc, const char* elementName,
                                   const int32_t* eventId) {
    tinyxml2::XMLElement* element = doc.NewElement(elementName);
    doc.InsertEndChild(element);
    // Attributes are printed in the order they were first set, so this must come before the caller
    // adds its own.
    if (eventId) element->SetAttribute("eventId", *eventId);
    return element;
}

wxString print(const tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize() counts the terminating zero, which must not become part of the text.
    return wxString::FromUTF8(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

// --- Reader ---

const char* Reader::value(const char* name) const {
    // Never null, so the callers can compare and measure the result without a check.
    const char* v = element_.Attribute(name);
    return v ? v : "";
}

void Reader::text(const char* name, wxString& field) { field = textFromUTF8(value(name)); }

// Only the exact text "true" sets the flag; "True", "1" and a missing attribute all give false.
void Reader::flag(const char* name, bool& field) { field = std::strcmp(value(name), "true") == 0; }

void Reader::address(const char* name, uint32_t& field) { field = leadingAddress(value(name)); }

void Reader::real(const char* name, float& field) { field = leadingFloat(value(name)); }

void Reader::time(const char* name, int64_t& field) { field = parseLocalTime(value(name)); }

void Reader::bytes(const char* name, uint8_t* field, std::size_t size, const char* failure) {
    const char* raw = value(name);
    // A missing attribute arrives as "", which decodes as valid: the field keeps its content and
    // nothing is logged.
    if (!decodeBase64(raw, field, size)) wxLogError(failure, loggableValue(raw));
}

// --- Writer ---

void Writer::text(const char* name, const wxString& field) {
    // The text comes from servers and devices; the documents go to strict readers.
    const wxString safe = xmlSafeText(field);
    const wxScopedCharBuffer utf8 = safe.utf8_str();  // points into `safe`
    put(name, utf8.data() ? std::string(utf8.data(), utf8.length()) : std::string());
}

void Writer::flag(const char* name, bool field) { put(name, field ? "true" : "false"); }

void Writer::put(const char* name, const std::string& value) { element_.SetAttribute(name, value.c_str()); }

}  // namespace xmlfields
