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

bool frameSizeAllowed(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide &&
           width * height <= kMaxFramePixels;
}

std::string frameSizeRefusal(uint64_t width, uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height) + " is outside what the client shows (at most " +
           std::to_string(kMaxFrameSide) + " pixels a side and " + std::to_string(kMaxFramePixels) + " in all)";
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
    if (!frameSizeAllowed(uint64_t(w), uint64_t(h))) {
        lastError = "a frame of " + frameSizeRefusal(uint64_t(w), uint64_t(h));
        return false;
    }
    if (w != static_cast<int>(width) || h != static_cast<int>(height)) {
        lastError = "frame of " + std::to_string(w) + "x" + std::to_string(h) + ", expected " + std::to_string(width) +
                    "x" + std::to_string(height);
        return false;
    }
    // LIMITSCANS: a progressive frame of more scans than any encoder's usual
    // script is refused before it costs a pass per scan.
    if (tjDecompress2(handle, jpeg, static_cast<unsigned long>(length), rgb, w, w * 3, h, TJPF_RGB,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        lastError = std::string("corrupt JPEG data: ") + tjGetErrorStr2(handle);
        return false;
    }
    lastError.clear();
    return true;
}

}  // namespace capture
