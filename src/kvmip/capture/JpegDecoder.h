#pragma once
// Decodes the JPEG frames of MJPEG capture devices to 24-bit RGB.
//
// What a device sends is outside input: a frame may be cut short by a lost
// transfer, padded, or garbled. A frame is decoded only when it is a whole
// JPEG image (start and end markers) of exactly the expected size, and any
// decoder complaint, warnings included, rejects it; so a bad frame is
// reported, never shown half-grey and never a crash. Frames that carry no
// Huffman tables (as many capture devices send them) decode with the
// standard tables.
//
// A progressive frame of more than 500 scans is refused (the JPEG library's
// limit): every scan is a pass over the whole image, and a legal script may
// have 2,112 of them, seconds to decode where a capture device's frames take
// milliseconds.

#include <cstddef>
#include <cstdint>
#include <string>

namespace capture {

class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Decodes `jpeg` into `rgb`, rows top to bottom, when the image is exactly
    // width x height; otherwise false with the reason in error().
    bool decode(const uint8_t* jpeg, std::size_t size, uint32_t width, uint32_t height, uint8_t* rgb);
    const std::string& error() const { return lastError; }

private:
    void* handle;
    std::string lastError;
};

// The length of `jpeg` up to and including its last end-of-image marker, or 0
// when it does not start with a start-of-image marker or has no end marker
// (a truncated frame).
std::size_t wholeImageLength(const uint8_t* jpeg, std::size_t size);

}  // namespace capture
