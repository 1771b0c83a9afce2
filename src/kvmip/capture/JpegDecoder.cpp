/*
 * Checks a captured JPEG frame step by step and decodes it to RGB only once every check has
 * passed. decode runs the tests in order of cost and need: the expected size, the end marker found
 * by wholeImageLength, the size in the header, the scan count, and last the exact match with the
 * expected size. The trimmed length, not the size passed in, goes to the later steps, so padding
 * after the image stays out of the decode. A refusal leaves its reason in lastError, which a
 * success clears.
 */
#include "JpegDecoder.h"

#include <turbojpeg.h>

#include <cstring>

namespace capture {

std::size_t wholeImageLength(const uint8_t* jpeg, std::size_t size) {
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 0;
    // Devices pad frames after the image; the last end marker ends it.
    for (std::size_t end = size; end >= 4; --end)
        if (jpeg[end - 2] == 0xFF && jpeg[end - 1] == 0xD9) return end;
    return 0;
}

// The side checks come first, so the 64-bit product cannot overflow: it is at most 8192 * 8192 =
// 67,108,864, which is itself refused against the 35,389,440 of kMaxFramePixels.
bool frameSizeAllowed(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide &&
           width * height <= kMaxFramePixels;
}

std::string frameSizeRefusal(uint64_t width, uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height) + " is outside what the client shows (at most " +
           std::to_string(kMaxFrameSide) + " pixels a side and " + std::to_string(kMaxFramePixels) + " in all)";
}

std::size_t scanCount(const uint8_t* jpeg, std::size_t size, std::size_t limit) {
    std::size_t scans = 0;
    std::size_t i = 2;  // after the start-of-image marker
    while (i + 1 < size && scans <= limit) {
        // Stepping a single byte over a fill byte lets FF FF DA still be read as the marker FF DA.
        if (jpeg[i] != 0xFF || jpeg[i + 1] == 0xFF) {  // a stray byte or a fill byte
            ++i;
            continue;
        }
        const uint8_t marker = jpeg[i + 1];
        if (marker == 0xD9) break;  // end of image
        // Markers without a segment: restarts, TEM, and a stuffed zero.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 3 >= size) break;
        // The big-endian length counts its own two bytes but not the marker: FF DA 00 0C gives 12,
        // and i moves on by 14. A length under 2 is malformed and ends the walk with the scans
        // counted so far.
        const std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (length < 2) break;
        i += 2 + length;
        if (marker != 0xDA) continue;
        ++scans;
        // The scan's data runs to the next marker other than a stuffed zero or a restart.
        while (i + 1 < size &&
               !(jpeg[i] == 0xFF && jpeg[i + 1] != 0x00 && !(jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7)))
            ++i;
    }
    return scans;
}

JpegDecoder::JpegDecoder() : handle(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder() {
    if (handle) tjDestroy(handle);
}

bool JpegDecoder::decode(const uint8_t* jpeg, std::size_t size, uint32_t width, uint32_t height, uint8_t* rgb) {
    if (!handle) {
        lastError = "the JPEG decoder could not be created";
        return false;
    }
    if (!frameSizeAllowed(width, height)) {
        lastError = "a format of " + frameSizeRefusal(width, height);
        return false;
    }
    const std::size_t length = wholeImageLength(jpeg, size);
    if (length == 0) {
        lastError = size == 0 ? "empty frame" : "not a whole JPEG image (" + std::to_string(size) + " bytes)";
        return false;
    }
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(length), &w, &h, &subsampling, &colourspace) != 0) {
        lastError = std::string("unreadable JPEG header: ") + tjGetErrorStr2(handle);
        return false;
    }
    // A negative int from the header would turn into a huge uint64_t here and be refused as well.
    if (!frameSizeAllowed(uint64_t(w), uint64_t(h))) {
        lastError = "a frame of " + frameSizeRefusal(uint64_t(w), uint64_t(h));
        return false;
    }
    if (const std::size_t scans = scanCount(jpeg, length, kMaxScans); scans > kMaxScans) {
        lastError = "a frame of more than " + std::to_string(kMaxScans) + " scans";
        return false;
    }
    // The decode below writes h rows of w * 3 bytes into a buffer the caller sized for width x
    // height, so only an exact match may go on.
    if (w != static_cast<int>(width) || h != static_cast<int>(height)) {
        lastError = "frame of " + std::to_string(w) + "x" + std::to_string(h) + ", expected " + std::to_string(width) +
                    "x" + std::to_string(height);
        return false;
    }
    // LIMITSCANS: the library's own bound on scans, should a frame's markers
    // be read otherwise than counted above.
    if (tjDecompress2(handle, jpeg, static_cast<unsigned long>(length), rgb, w, w * 3, h, TJPF_RGB,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        lastError = std::string("corrupt JPEG data: ") + tjGetErrorStr2(handle);
        return false;
    }
    lastError.clear();
    return true;
}

}  // namespace capture
