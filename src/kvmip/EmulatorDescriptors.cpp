/*
 * Builds the byte sequences that describe the emulated USB keyboard and mouse to the target. A
 * shape, chosen by shapeOf from the keyboard-only setting and the mouse mode, selects both the
 * configuration and the report descriptor. The two must be built for the same shape, because the
 * configuration states the length of the report. The report is joined from constant fragments, the
 * strings from fixed text and the adapter's serial. Nothing is kept between calls.
 */
#include "EmulatorDescriptors.h"

#include <climits>
#include <cstdlib>
#include <cwchar>

#include "KVMDeviceIds.h"

namespace emulatorDescriptors {
namespace {

// The boot-compatible keyboard, report id 1.
const Bytes kKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25,
    0x01, 0x95, 0x08, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x05, 0x08, 0x19, 0x01,
    0x29, 0x05, 0x95, 0x05, 0x75, 0x01, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x05, 0x07, 0x19,
    0x00, 0x2A, 0xFF, 0x00, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x95, 0x06, 0x75, 0x08, 0x81, 0x00, 0xC0,
};

// Consumer control, report id 2.
const Bytes kConsumer = {
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x03, 0x19, 0x00, 0x2A,
    0xFF, 0x03, 0x95, 0x01, 0x75, 0x10, 0x81, 0x00, 0x95, 0x01, 0x75, 0x70, 0x81, 0x01, 0xC0,
};

// The mouse, report id 3, up to its X and Y usages...
const Bytes kMouseHead = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29,
    0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x03, 0x81, 0x01,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31,
};
// ...X and Y as deltas or as positions...
const Bytes kMouseRelativeXY = {0x15, 0x81, 0x25, 0x7F, 0x95, 0x02, 0x75, 0x08, 0x81, 0x06};
// One byte longer than the relative form, 11 against 10, which is why the absolute report comes to
// 214 bytes and the relative one to 213.
const Bytes kMouseAbsoluteXY = {0x15, 0x00, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02};
// ...then wheel and pan.
const Bytes kMouseTail = {
    0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x95, 0x01, 0x75, 0x08, 0x81, 0x06, 0x05, 0x0C, 0x0A, 0x38,
    0x02, 0x15, 0x81, 0x25, 0x7F, 0x95, 0x01, 0x75, 0x08, 0x81, 0x06, 0xC0, 0xC0,
};

// A vendor-defined channel, report id 4.
const Bytes kVendor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x04, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x10, 0x81, 0x02, 0x09, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x10, 0x91, 0x02, 0xC0,
};

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// USB sends two-byte values low byte first: 0x0041 is appended as 0x41, 0x00.
void appendUtf16(Bytes& to, uint16_t unit) {
    to.push_back(static_cast<uint8_t>(unit));
    to.push_back(static_cast<uint8_t>(unit >> 8));
}

// One character of the serial as a single byte: itself below 0x80, else its
// single-byte form in the current locale, else '?'.
uint8_t serialByte(wxUniChar c) {
    const wxUint32 code = c.GetValue();
    if (code < 0x80) return static_cast<uint8_t>(code);
    char out[MB_LEN_MAX];
    std::mbstate_t state{};
    const std::size_t n = std::wcrtomb(out, static_cast<wchar_t>(code), &state);
    // Anything but a one-byte result, including the (size_t)-1 of a failed conversion, gives '?',
    // so a character never takes more than one byte. U+00E9 becomes 0xE9 in a Latin-1 locale but
    // '?' in a UTF-8 one, where it needs two bytes.
    return n == 1 ? static_cast<uint8_t>(out[0]) : '?';
}

// 23 ASCII characters. strings() states their descriptor length as a constant, so a change of this
// text needs a change there too.
constexpr const char* kProduct = "KVM Peripheral Emulator";
// All four strings go in one frame of at most 255 bytes: 88 + 2n.
static_assert(sizeof(ORV_EMULATOR_MANUFACTURER) - 1 <= 83, "the manufacturer text is too long for one frame");
constexpr std::size_t kSerialLength = 16;

}  // namespace

// Keyboard-only wins over the mode, and any mode other than 0 counts as relative, not just 1.
Shape shapeOf(bool keyboardOnly, uint32_t mouseMode) {
    if (keyboardOnly) return Shape::KeyboardOnly;
    return mouseMode == 0 ? Shape::AbsoluteMouse : Shape::RelativeMouse;
}

Bytes device(uint8_t versionMajor, uint8_t versionMinor, uint8_t versionRevision) {
    // Version 2.3.1 gives 0x0231, stored below as 0x31, 0x02.
    const uint16_t bcdDevice = static_cast<uint16_t>((versionMajor << 8) | (versionMinor << 4) | versionRevision);
    // The leading 0x12 is the descriptor's own length, 18. The closing 1, 2, 3 are the indexes of
    // the manufacturer, product and serial strings, so strings() must keep that order; the last
    // byte is the number of configurations.
    return {0x12,
            0x01,
            0x00,
            0x02,
            0x00,
            0x00,
            0x00,
            0x40,
            static_cast<uint8_t>(ADAPTER_VENDOR_ID),
            static_cast<uint8_t>(ADAPTER_VENDOR_ID >> 8),
            static_cast<uint8_t>(kvmProduct::EmulatedDevice),
            static_cast<uint8_t>(kvmProduct::EmulatedDevice >> 8),
            static_cast<uint8_t>(bcdDevice),
            static_cast<uint8_t>(bcdDevice >> 8),
            1,
            2,
            3,
            1};
}

Bytes configuration(Shape shape) {
    // The total length 0x22 is 9 + 9 + 9 + 7 = 34, and the report length 0x62 is the 67-byte
    // keyboard part plus the 31-byte consumer part. Both are constants and must follow any change
    // to those tables.
    if (shape == Shape::KeyboardOnly)
        return {0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32,   // configuration
                0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x01, 0x00,   // interface: boot keyboard
                0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x62, 0x00,   // HID, 98-byte report
                0x07, 0x05, 0x81, 0x03, 0x10, 0x00, 0x0A};              // IN endpoint 1
    // Measured, so it follows the fragments: 214 bytes give 0xD6. The high byte below is a
    // constant 0, so the report must not grow past 255 bytes.
    const uint8_t reportLength = static_cast<uint8_t>(report(shape).size());
    return {0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32,         // configuration
            0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,         // interface
            0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, reportLength, 0x00, // HID
            0x07, 0x05, 0x01, 0x03, 0x10, 0x00, 0x01,                     // OUT endpoint 1
            0x07, 0x05, 0x81, 0x03, 0x10, 0x00, 0x01};                    // IN endpoint 1
}

Bytes report(Shape shape) {
    Bytes bytes = kKeyboard;
    append(bytes, kConsumer);
    // The keyboard-only report is thus the exact beginning of the two mouse reports.
    if (shape == Shape::KeyboardOnly) return bytes;
    append(bytes, kMouseHead);
    append(bytes, shape == Shape::AbsoluteMouse ? kMouseAbsoluteXY : kMouseRelativeXY);
    append(bytes, kMouseTail);
    append(bytes, kVendor);
    return bytes;
}

Bytes strings(const wxString& adapterSerial) {
    // String descriptor 0 lists the languages on offer, here the single id 0x0409, US English.
    Bytes bytes = {0x04, 0x03, 0x09, 0x04};

    const wxString manufacturer = wxString::FromUTF8(EMULATOR_MANUFACTURER);
    std::vector<uint16_t> units;
    for (wxUniChar c : manufacturer) {
        const wxUint32 code = c.GetValue();
        if (code > 0xFFFF) {  // outside the basic plane: a surrogate pair
            // U+1F600 leaves 0xF600 after the subtraction, which gives 0xD83D here and 0xDE00
            // below.
            units.push_back(static_cast<uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(code));
        }
    }
    // The length covers its own two header bytes and comes before the text, so the units are
    // gathered first; a surrogate pair counts as two. Ten units give 22.
    bytes.push_back(static_cast<uint8_t>(2 + 2 * units.size()));
    bytes.push_back(0x03);
    for (uint16_t unit : units) appendUtf16(bytes, unit);

    // 0x30 is 2 + 2 * 23, the header and the product text.
    bytes.push_back(0x30);
    bytes.push_back(0x03);
    for (const char* p = kProduct; *p; ++p) appendUtf16(bytes, static_cast<uint8_t>(*p));

    // 0x22 is 2 + 2 * 16, so exactly kSerialLength units have to follow. The two loops share one
    // counter for that: "AB12" is followed by twelve '0', and an empty serial becomes sixteen of
    // them.
    bytes.push_back(0x22);
    bytes.push_back(0x03);
    std::size_t written = 0;
    for (auto it = adapterSerial.begin(); it != adapterSerial.end() && written < kSerialLength; ++it, ++written)
        appendUtf16(bytes, serialByte(*it));
    for (; written < kSerialLength; ++written) appendUtf16(bytes, '0');
    return bytes;
}

}  // namespace emulatorDescriptors
