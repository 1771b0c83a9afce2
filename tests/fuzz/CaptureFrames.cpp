// The JPEG frames of an MJPEG capture device (a shared device is the
// server's, so its frames are outside input), as the capture stream hands
// them to its decoder. A frame decodes only when it is one whole image of
// the expected size, into exactly the frame buffer; the padding devices put
// after an image changes nothing, and an image cut short never decodes.
// What a frame costs is bounded before it is decoded: a frame libjpeg reads
// as having more scans than the client takes never decodes, and a frame
// claiming a size beyond the client's bounds is refused without its buffer
// being touched, even when that size is the one expected.
//
// Input: the expected width and height less one (a byte each), then the
// frame; two zero bytes expect the size the frame's header claims.

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "FuzzSupport.h"
#include "JpegDecoder.h"

namespace {

// libjpeg's own reader, apart from the decoder under test, which counts
// scans by walking the frame's markers itself.
struct Reader {
    jpeg_decompress_struct d{};
    jpeg_error_mgr errors{};
    std::jmp_buf failed;

    // Every call that may fail (giving it the frame's bytes too: an empty
    // frame is an error) comes after the caller's setjmp.
    Reader() {
        d.err = jpeg_std_error(&errors);
        errors.error_exit = [](j_common_ptr c) { std::longjmp(static_cast<Reader*>(c->client_data)->failed, 1); };
        errors.output_message = [](j_common_ptr) {};
        d.client_data = this;
        jpeg_create_decompress(&d);
    }
    ~Reader() { jpeg_destroy_decompress(&d); }
};

// The size the frame's header claims, or nothing when libjpeg cannot read it.
bool claimedSize(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
    Reader r;
    if (setjmp(r.failed)) return false;
    jpeg_mem_src(&r.d, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&r.d, TRUE) != JPEG_HEADER_OK) return false;
    width = r.d.image_width, height = r.d.image_height;
    return true;
}

// The scans libjpeg reads of a frame (of a small size: its coefficients are
// held whole), up to its end or the first error.
int scansRead(const uint8_t* data, size_t size) {
    Reader r;
    if (setjmp(r.failed)) return r.d.input_scan_number;
    jpeg_mem_src(&r.d, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&r.d, TRUE) != JPEG_HEADER_OK) return 0;
    r.d.buffered_image = TRUE;
    jpeg_start_decompress(&r.d);
    for (int step = jpeg_consume_input(&r.d); step != JPEG_REACHED_EOI && step != JPEG_SUSPENDED;
         step = jpeg_consume_input(&r.d)) {
    }
    return r.d.input_scan_number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint32_t width = data[0] + 1u, height = data[1] + 1u;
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
    if (data[0] == 0 && data[1] == 0) {
        if (!claimedSize(frame, length, width, height)) return 0;
        if (!capture::frameSizeAllowed(width, height)) {
            // A buffer of another size than the claim's: a decoder that
            // went ahead would write past it (unseen by the sanitizer, as
            // the JPEG library is not instrumented, but its first row changes
            // the buffer's first bytes). Before it writes, a decoder that
            // starts such a frame allocates its rows, or a pointer for each
            // of them: more than 16 KiB, where a refusal takes a text.
            std::vector<uint8_t> small(64, 7);
            fuzz::HeapPeak::reset();
            FUZZ_CHECK(!decoder.decode(frame, length, width, height, small.data()),
                       "a frame of " + std::to_string(width) + "x" + std::to_string(height) + " decoded");
            const size_t heap = fuzz::HeapPeak::sinceReset();
            FUZZ_CHECK(heap < 16 << 10, "refusing a frame of " + std::to_string(width) + "x" + std::to_string(height) +
                                            " took " + std::to_string(heap) + " bytes of heap: " + decoder.error());
            FUZZ_CHECK(small == std::vector<uint8_t>(64, 7), "a refused frame wrote to the frame buffer");
            return 0;
        }
        // Within the bounds but costly to fuzz: the decoder's own tests
        // take such sizes.
        if (uint64_t{width} * height > 256 * 256) return 0;
    }

    // Exactly the frame buffer: a write past it is a fault the sanitizer sees.
    std::vector<uint8_t> rgb(size_t{width} * height * 3);
    const bool decoded = decoder.decode(frame, length, width, height, rgb.data());
    FUZZ_CHECK(decoded == decoder.error().empty(), "a result and its reason disagree: " + decoder.error());
    if (!decoded) return 0;
    FUZZ_CHECK(whole != 0, "a frame that is not one whole image decoded");
    const int scans = scansRead(frame, whole);
    FUZZ_CHECK(scans >= 1 && size_t(scans) <= capture::kMaxScans,
               "a frame of " + std::to_string(scans) + " scans decoded");

    // Padding after the image, and the image cut before its end.
    std::vector<uint8_t> padded(frame, frame + whole);
    padded.resize(whole + 64, 0);
    std::vector<uint8_t> again(rgb.size());
    FUZZ_CHECK(decoder.decode(padded.data(), padded.size(), width, height, again.data()) && again == rgb,
               "padding changed the picture: " + decoder.error());
    FUZZ_CHECK(!decoder.decode(frame, whole - 1, width, height, again.data()), "an image without its end marker decoded");
    return 0;
}
