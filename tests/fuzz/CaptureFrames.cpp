// The JPEG frames of an MJPEG capture device (a shared device is the
// server's, so its frames are outside input), as the capture stream hands
// them to its decoder. A frame decodes only when it is one whole image of
// the expected size, into exactly the frame buffer; the padding devices put
// after an image changes nothing, and an image cut short never decodes.
//
// Input: the expected width and height less one (a byte each), then the frame.

#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "JpegDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t width = data[0] + 1u, height = data[1] + 1u;
    const uint8_t* frame = data + 2;
    const size_t length = size - 2;

    const size_t whole = capture::wholeImageLength(frame, length);
    if (whole) {
        FUZZ_CHECK(whole >= 4 && whole <= length && frame[0] == 0xFF && frame[1] == 0xD8 && frame[whole - 2] == 0xFF &&
                       frame[whole - 1] == 0xD9,
                   "image length " + std::to_string(whole) + " of " + std::to_string(length));
        for (size_t i = whole; i + 1 < length; ++i)
            FUZZ_CHECK(!(frame[i] == 0xFF && frame[i + 1] == 0xD9), "an end marker after the image's end");
    }

    static capture::JpegDecoder decoder;
    // Exactly the frame buffer: a write past it is a fault the sanitizer sees.
    std::vector<uint8_t> rgb(size_t{width} * height * 3);
    const bool decoded = decoder.decode(frame, length, width, height, rgb.data());
    FUZZ_CHECK(decoded == decoder.error().empty(), "a result and its reason disagree: " + decoder.error());
    if (!decoded) return 0;
    FUZZ_CHECK(whole != 0, "a frame that is not one whole image decoded");

    // Padding after the image, and the image cut before its end.
    std::vector<uint8_t> padded(frame, frame + whole);
    padded.resize(whole + 64, 0);
    std::vector<uint8_t> again(rgb.size());
    FUZZ_CHECK(decoder.decode(padded.data(), padded.size(), width, height, again.data()) && again == rgb,
               "padding changed the picture: " + decoder.error());
    FUZZ_CHECK(!decoder.decode(frame, whole - 1, width, height, again.data()), "an image without its end marker decoded");
    return 0;
}
