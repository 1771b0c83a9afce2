#pragma once
// Reading and writing payload fields as XML attributes.
//
// Every class with an XML form lists its fields once, in attribute order, as
// a function template that calls a visitor (`xmlfields::Reader` or
// `xmlfields::Writer`) per field; the same list drives both directions, so the
// writer and the reader cannot drift apart.
//
// The reading rules are lenient by design (a missing or unreadable attribute
// gives the field's default) but never write past a field: numbers are cut to
// the field's width, byte arrays are decoded whole or not at all.

#include <wx/string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

// Opens the field list of one class: a function template taking the object
// (const for writing) as `p` and the visitor as `v`.
#define ORV_XML_FIELDS(Class)                                                      \
    template <class P, class V>                                                    \
        requires std::is_same_v<std::remove_const_t<P>, Class>                     \
    void fields(P& p, V& v)

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace xmlfields {

// --- value rules (pure, usable on their own) ---

// The leading decimal number as strtol reads it (blanks and a sign accepted,
// clamped to the long range); 0 when there is none.
long leadingLong(const char* value);
// The leading unsigned decimal number as strtoul reads it, as its low 32 bits;
// 0 when there is none or it is out of the unsigned long range.
uint32_t leadingAddress(const char* value);
// The leading floating-point number in the C locale; 0 when there is none.
float leadingFloat(const char* value);
// "%f" in the C locale whatever the process locale.
std::string formatFloat(float value);
// `text` with every character XML 1.0 does not allow in a document (control
// characters other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// written as "\xNN" or "\uNNNN", so that strict readers take the document.
wxString xmlSafeText(const wxString& text);
// Text from UTF-8; empty when the bytes are not valid UTF-8.
wxString textFromUTF8(const char* value);
// Strict standard base64 (RFC 4648 alphabet, padding required to a multiple
// of four, no white space). Decodes into `out` only when the whole value is
// valid and fits in `size` bytes; false otherwise, `out` untouched. An empty
// value is valid and writes nothing.
bool decodeBase64(const char* value, uint8_t* out, std::size_t size);
std::string encodeBase64(const uint8_t* data, std::size_t size);
// "YYYY-MM-DDTHH:MM:SS" as local time, text after it ignored; -1 when it does
// not parse or lies before the epoch.
int64_t parseLocalTime(const char* value);
// The form parseLocalTime reads; empty for a negative time.
std::string formatLocalTime(int64_t seconds);

// Parses `text` as a document holding exactly one element (comments and a
// declaration may stand around it). Returns that element, or nullptr when the
// text is not well-formed XML, holds no element, several elements, or text
// outside the element.
const tinyxml2::XMLElement* parseSingleElement(tinyxml2::XMLDocument& doc, const wxString& text);

// The record elements (device, connection): a new element named `name`,
// made by `doc` and filled by `write`, not yet inserted anywhere.
tinyxml2::XMLElement* newElement(tinyxml2::XMLDocument& doc, const char* name,
                                 const std::function<void(tinyxml2::XMLElement&)>& write);
// Hands the one element of `text` to `read`; false (and `read` not called)
// when the text is not one well-formed element (see parseSingleElement).
bool readElement(const wxString& text, const std::function<void(const tinyxml2::XMLElement&)>& read);

// --- visitors ---

class Reader {
public:
    explicit Reader(const tinyxml2::XMLElement& element) : element_(element) {}

    void text(const char* name, wxString& field);
    void flag(const char* name, bool& field);
    void address(const char* name, uint32_t& field);
    void real(const char* name, float& field);
    void time(const char* name, int64_t& field);
    template <class T>
    void number(const char* name, T& field) {
        if constexpr (std::is_enum_v<T>) {
            // An enumeration is read as the number it stands for; any value
            // of its type is kept, named or not.
            std::underlying_type_t<T> raw{};
            number(name, raw);
            field = static_cast<T>(raw);
        } else {
            static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
            // Keeps the low bits that fit the field, as the wire readers do.
            field = static_cast<T>(static_cast<std::make_unsigned_t<long>>(leadingLong(value(name))));
        }
    }
    // Written with "%d" though the field is unsigned; read like any number.
    template <class T>
    void signedNumber(const char* name, T& field) {
        number(name, field);
    }
    // A signed byte kept in an unsigned field, written sign-extended to 32
    // bits with "%u" (-1 as "4294967295"); reading keeps the low 8 bits.
    void signedByte(const char* name, uint8_t& field) { number(name, field); }
    // `failure` is a format with one %s for the raw value, logged at error level.
    template <std::size_t N>
    void bytes(const char* name, std::array<uint8_t, N>& field, const char* failure) {
        bytes(name, field.data(), N, failure);
    }

private:
    const char* value(const char* name) const;
    void bytes(const char* name, uint8_t* field, std::size_t size, const char* failure);
    const tinyxml2::XMLElement& element_;
};

class Writer {
public:
    explicit Writer(tinyxml2::XMLElement& element) : element_(element) {}

    void text(const char* name, const wxString& field);
    void flag(const char* name, bool field);
    void address(const char* name, uint32_t field) { put(name, std::to_string(field)); }
    void real(const char* name, float field) { put(name, formatFloat(field)); }
    void time(const char* name, int64_t field) { put(name, formatLocalTime(field)); }
    template <class T>
    void number(const char* name, T field) {
        if constexpr (std::is_enum_v<T>) {
            number(name, static_cast<std::underlying_type_t<T>>(field));
        } else {
            static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
            put(name, std::to_string(field));  // "%u" for unsigned fields, "%d" for signed ones
        }
    }
    template <class T>
    void signedNumber(const char* name, T field) {
        put(name, std::to_string(static_cast<std::make_signed_t<T>>(field)));
    }
    void signedByte(const char* name, uint8_t field) {
        put(name, std::to_string(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(field)))));
    }
    template <std::size_t N>
    void bytes(const char* name, const std::array<uint8_t, N>& field, const char*) {
        put(name, encodeBase64(field.data(), N));
    }

private:
    void put(const char* name, const std::string& value);
    tinyxml2::XMLElement& element_;
};

// Starts a document holding one empty element, with "eventId" first when
// `eventId` is given.
tinyxml2::XMLElement* beginElement(tinyxml2::XMLDocument& doc, const char* elementName,
                                   const int32_t* eventId);
// The document as the default (non-compact) printer writes it.
wxString print(const tinyxml2::XMLDocument& doc);

}  // namespace xmlfields
