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
// What a frame may cost is bounded before any of it is decoded: its size (a
// frame header claiming more than kMaxFrameSide or kMaxFramePixels is
// refused) and its number of scans (more than kMaxScans is refused). Every
// scan of a progressive frame is a pass over the whole image, and a legal
// script may have 2,112 of them: seconds to decode where a capture device's
// frames take milliseconds. The JPEG library's own limit (500 scans) would
// only stop such a frame after 500 passes, so the scans are counted first.

#include <cstddef>
#include <cstdint>
#include <string>

namespace capture {

// The largest frame the client takes from a capture device: 8192 pixels a
// side and 8192 x 4320 in all (8K video), 106 MB as 24-bit RGB. That covers
// every display the viewer can fill; a device format or a frame asking for
// more is refused rather than allocated for.
inline constexpr uint32_t kMaxFrameSide = 8192;
inline constexpr uint64_t kMaxFramePixels = uint64_t(8192) * 4320;
// The most scans a frame may have. A capture device's MJPEG frames have one,
// and the usual progressive scripts of encoders about ten.
inline constexpr std::size_t kMaxScans = 64;
// Within both bounds, and neither side 0.
bool frameSizeAllowed(uint64_t width, uint64_t height);
// "1920x1080" and the bounds, for a refusal's reason.
std::string frameSizeRefusal(uint64_t width, uint64_t height);

class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Decodes `jpeg` into `rgb`, rows top to bottom, when the image is exactly
    // width x height (a size frameSizeAllowed takes); otherwise false with the
    // reason in error(), `rgb` untouched.
    bool decode(const uint8_t* jpeg, std::size_t size, uint32_t width, uint32_t height, uint8_t* rgb);
    const std::string& error() const { return lastError; }

private:
    void* handle;
    std::string lastError;
};

// The number of scans (start-of-scan markers) of a JPEG image, found by
// walking its markers: bytes inside marker segments and scan data are not
// taken for markers. Counting stops after `limit` + 1.
std::size_t scanCount(const uint8_t* jpeg, std::size_t size, std::size_t limit);

// The length of `jpeg` up to and including its last end-of-image marker, or 0
// when it does not start with a start-of-image marker or has no end marker
// (a truncated frame).
std::size_t wholeImageLength(const uint8_t* jpeg, std::size_t size);

}  // namespace capture
