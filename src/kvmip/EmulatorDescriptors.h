#pragma once
// The USB descriptors of the keyboard and mouse that the emulator adapter
// presents to the target computer. The adapter asks for them while the
// target enumerates the emulated device; each answer is one frame 16.

#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace emulatorDescriptors {

using Bytes = std::vector<uint8_t>;

// What the emulated device is: a keyboard alone, or a keyboard with an
// absolute or a relative mouse.
enum class Shape { KeyboardOnly, AbsoluteMouse, RelativeMouse };

Shape shapeOf(bool keyboardOnly, uint32_t mouseMode);

// 18 bytes. bcdDevice is the adapter firmware's version as nibbles
// (major << 8 | minor << 4 | revision, kept to 16 bits), as the adapter's
// own tools expect, even though a minor version above 15 overlaps.
Bytes device(uint8_t versionMajor, uint8_t versionMinor, uint8_t versionRevision);
// 34 bytes (keyboard only) or 41 bytes.
Bytes configuration(Shape shape);
// The HID report descriptor: 98, 214 (absolute) or 213 (relative) bytes.
Bytes report(Shape shape);
// String descriptors 0 to 3 back to back (88 + 2n bytes, n = length of the
// manufacturer text). The serial number is the first 16 characters of the
// adapter's serial, one byte each (see the definition); a shorter serial is
// padded with '0'.
Bytes strings(const wxString& adapterSerial);

}  // namespace emulatorDescriptors
