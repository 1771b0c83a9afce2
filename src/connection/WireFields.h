#pragma once
// Bounded reading and writing of message fields.
//
// Offsets count from the first byte of the message (the payload starts at
// 33). Every read is checked against the bytes the message really holds:
// a field that is not wholly inside reads as zero / empty, and nothing ever
// looks past the end. Texts on the wire are UTF-8 (some server texts are in
// the system's multibyte encoding) padded with zero bytes; every text is
// read by the one reading of what a peer sends (textFromLocale), so none
// reads as empty for a byte that is no UTF-8.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include <wx/string.h>

#include "Message.h"

namespace wire {

// A field of a layout: where it lies and from which payload length on it is
// present (by default: the length at which it lies wholly inside the payload).
struct Field {
    uint32_t offset;
    uint32_t width;
    uint32_t presentFrom;
    constexpr Field(uint32_t o, uint32_t w) : offset(o), width(w), presentFrom(o + w - kMsgHeaderSize) {}
    constexpr Field(uint32_t o, uint32_t w, uint32_t from) : offset(o), width(w), presentFrom(from) {}
    constexpr uint32_t end() const { return offset + width; }
};

// At most maxBytes bytes of the UTF-8 form of text, never ending inside a
// character.
std::string utf8Prefix(const wxString& text, size_t maxBytes);

class Reader {
public:
    explicit Reader(const Message& m) : data(m.data()), size(m.size()) {}
    explicit Reader(std::span<const uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}

    uint32_t payloadLength() const {
        return size > kMsgHeaderSize ? static_cast<uint32_t>(size - kMsgHeaderSize) : 0;
    }
    bool contains(uint64_t offset, uint64_t width) const { return offset + width <= size; }
    bool present(const Field& f) const {
        return payloadLength() >= f.presentFrom && contains(f.offset, f.width);
    }

    // A little-endian integer at offset; 0 when it does not lie inside.
    template <class T>
    T get(uint32_t offset) const {
        static_assert(std::is_integral_v<T>);
        T value{};
        if (contains(offset, sizeof(T))) std::memcpy(&value, data + offset, sizeof(T));
        return value;
    }
    template <class T>
    T get(const Field& f) const {
        return present(f) ? get<T>(f.offset) : T{};
    }
    uint8_t u8(uint32_t offset) const { return get<uint8_t>(offset); }
    uint16_t u16(uint32_t offset) const { return get<uint16_t>(offset); }
    uint32_t u32(uint32_t offset) const { return get<uint32_t>(offset); }
    int32_t i32(uint32_t offset) const { return get<int32_t>(offset); }
    uint64_t u64(uint32_t offset) const { return get<uint64_t>(offset); }

    // The bytes of a field (empty when not wholly inside), or from offset to
    // the end of the message.
    std::span<const uint8_t> bytes(uint32_t offset, uint32_t width) const;
    std::span<const uint8_t> bytes(const Field& f) const {
        return present(f) ? bytes(f.offset, f.width) : std::span<const uint8_t>{};
    }
    std::span<const uint8_t> rest(uint32_t offset) const;
    // Copies a fixed-width field into out (zeros when not present).
    void copy(const Field& f, uint8_t* out, size_t n) const {
        std::memset(out, 0, n);
        auto b = bytes(f);
        if (!b.empty()) std::memcpy(out, b.data(), std::min(b.size(), n));
    }
    template <size_t N>
    void copy(const Field& f, uint8_t (&out)[N]) const {
        copy(f, out, N);
    }
    template <size_t N>
    void copy(const Field& f, std::array<uint8_t, N>& out) const {
        copy(f, out.data(), N);
    }

    // A fixed-width text: up to the first zero byte, the end of the field or
    // the end of the message, read as textFromLocale reads it.
    wxString text(const Field& f) const;
    // The same for a text that tells one server or device from another
    // (nameFromLocale): two that differ only in bytes no reading takes
    // stay two.
    wxString name(const Field& f) const;
    // A zero-terminated text from offset to its zero byte or the message end.
    wxString textFrom(uint32_t offset) const;

private:
    std::span<const uint8_t> zeroTerminated(uint32_t offset, uint64_t limit) const;
    const uint8_t* data;
    size_t size;
};

class Writer {
public:
    explicit Writer(Message& m) : data(m.data()), size(m.size()) {}

    bool contains(uint64_t offset, uint64_t width) const { return offset + width <= size; }

    // False (nothing written) when the field does not lie inside the message.
    template <class T>
    bool put(uint32_t offset, T value) {
        static_assert(std::is_integral_v<T>);
        if (!contains(offset, sizeof(T))) return false;
        std::memcpy(data + offset, &value, sizeof(T));
        return true;
    }
    bool bytes(uint32_t offset, std::span<const uint8_t> value);
    // Writes a fixed-width UTF-8 text of at most width - 1 bytes, cut at a
    // character boundary, zero-filling the rest of the field.
    bool text(const Field& f, const wxString& value);
    // The same, allowed to fill the whole width without a terminating zero.
    bool textFillingField(const Field& f, const wxString& value);
    // Writes raw bytes of a text (already encoded) into a fixed field, cut
    // to at most `limit` bytes, the rest zero.
    bool encodedText(const Field& f, const std::string& encoded, size_t limit);

private:
    uint8_t* data;
    size_t size;
};

}  // namespace wire
