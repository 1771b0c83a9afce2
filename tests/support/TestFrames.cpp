/*
 * Builds test pictures from a size and a sequence number, encodes them as JPEG, damages the
 * encoded bytes and compares decoded results. The pattern and the comparison take bar and band
 * edges from the same helpers, so a change to the layout reaches both. TurboJPEG does the baseline
 * encoding and the decoding, while progressive frames go through libjpeg, which accepts a scan
 * script. A failed encoding or decoding shows as an empty vector.
 */
#include "TestFrames.h"

#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace testframes {

namespace {

// Cuts that fall on 16-pixel lines when the size allows.
int aligned(int value) { return value >= 16 ? value / 16 * 16 : std::max(value, 1); }

int barWidth(int width) { return aligned(width / 8); }

// The last bar takes what rounding leaves over: at width 320 a bar is 32 wide, so x from 224 to
// 319 gives bar 7. barWidth is at least 1, which keeps the division valid for tiny widths.
int barOf(int x, int width) { return std::min(x / barWidth(width), 7); }

const uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                             {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {16, 16, 16}};

}  // namespace

void barColour(int index, uint8_t rgb[3]) { std::copy_n(kBars[index & 7], 3, rgb); }

// Steps of 32 from 16 to 240: sequence 9 gives 48, the same as sequence 1.
uint8_t bandLevel(uint64_t sequence) { return uint8_t(16 + 32 * (sequence % 8)); }

int bandTop(int height) { return aligned(height * 3 / 4); }

std::vector<uint8_t> pattern(int width, int height, uint64_t sequence) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    const int band = bandTop(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            if (y >= band)
                std::fill_n(p, 3, bandLevel(sequence));
            else
                barColour(barOf(x, width), p);
        }
    return rgb;
}

std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality) {
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> jpeg;
    if (tjCompress2(h, rgb.data(), width, width * 3, height, TJPF_RGB, &out, &size, TJSAMP_420, quality, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return jpeg;
}

namespace {

// manager has to stay the first member: info->err points at it, and leaveEncoder casts that
// pointer back to the whole struct.
struct EncoderError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process, and a replacement must not return, so this one jumps
// back to the setjmp in encodeProgressiveJpeg.
void leaveEncoder(j_common_ptr info) { std::longjmp(reinterpret_cast<EncoderError*>(info->err)->jump, 1); }

}  // namespace

std::vector<uint8_t> encodeProgressiveJpeg(const std::vector<uint8_t>& rgb, int width, int height, int bits) {
    jpeg_compress_struct info{};
    EncoderError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = leaveEncoder;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<jpeg_scan_info> script;
    std::vector<uint8_t> jpeg;
    // Zero on the first pass. After a libjpeg error control comes back here with 1 and skips the
    // encoding, so jpeg stays empty and the clean-up below still runs.
    if (setjmp(error.jump) == 0) {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &out, &size);
        info.image_width = JDIMENSION(width);
        info.image_height = JDIMENSION(height);
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_simple_progression(&info);
        if (bits >= 0) {
            for (int component = 0; component < 3; ++component)
                for (int coefficient = 0; coefficient < 64; ++coefficient) {
                    auto scan = [&](int ah, int al) {
                        jpeg_scan_info s{};
                        s.comps_in_scan = 1;
                        s.component_index[0] = component;
                        s.Ss = s.Se = coefficient;
                        s.Ah = ah;
                        s.Al = al;
                        script.push_back(s);
                    };
                    // With bits at 2 this gives (0, 2), (2, 1) and (1, 0): each refinement starts
                    // at the bit where the scan before it stopped. Coefficient 0 comes first
                    // because a component's DC scan has to precede its AC scans.
                    scan(0, bits);
                    for (int bit = bits; bit > 0; --bit) scan(bit, bit - 1);
                }
            info.scan_info = script.data();
            info.num_scans = int(script.size());
        }
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(info.next_scanline) * width * 3]);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg.assign(out, out + size);
    }
    jpeg_destroy_compress(&info);
    std::free(out);
    return jpeg;
}

int scanCount(const std::vector<uint8_t>& jpeg) {
    // Inside scan data a 0xFF byte is followed by 0x00 or a restart marker,
    // so every 0xFF 0xDA starts a scan.
    int scans = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) ++scans;
    return scans;
}

std::vector<uint8_t> withoutHuffmanTables(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const uint8_t marker = jpeg[i + 1];
        // The stored length counts its own two bytes but not the marker: 00 43 means 67, so the
        // next marker lies 69 bytes on.
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker == 0xDA) break;  // the scan: everything from here stays
        if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + long(i), jpeg.begin() + long(i + 2 + length));
        i += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + long(i), jpeg.end());
    return out;
}

std::vector<uint8_t> truncated(const std::vector<uint8_t>& jpeg) {
    // Half of all bytes, headers counted: 1001 bytes leave 500.
    return std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
}

std::vector<uint8_t> garbled(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> out = jpeg;
    // Find the scan's data and fill it with marker bytes no scan may hold.
    for (size_t i = 2; i + 4 <= out.size();) {
        const size_t length = size_t(out[i + 2]) << 8 | out[i + 3];
        if (out[i + 1] == 0xDA) {
            // Starts behind the scan header, so the headers keep their bytes. 0xFF followed by
            // 0x55 is neither a stuffed byte nor a restart marker.
            for (size_t j = i + 2 + length; j + 2 < out.size(); j += 2) {
                out[j] = 0xFF;
                out[j + 1] = 0x55;
            }
            break;
        }
        i += 2 + length;
    }
    return out;
}

std::vector<uint8_t> decode(const std::vector<uint8_t>& jpeg, int width, int height) {
    tjhandle h = tjInitDecompress();
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    int w = 0, h2 = 0, sub = 0, cs = 0;
    // rgb is sized from the caller's width and height, so the header has to agree before
    // tjDecompress2 writes into it. TJFLAG_STOPONWARNING makes damage the library would otherwise
    // decode past count as a failure.
    const bool ok = tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &h2, &sub, &cs) == 0 && w == width &&
                    h2 == height &&
                    tjDecompress2(h, jpeg.data(), jpeg.size(), rgb.data(), width, width * 3, height, TJPF_RGB,
                                  TJFLAG_STOPONWARNING) == 0;
    tjDestroy(h);
    return ok ? rgb : std::vector<uint8_t>();
}

int largestDifferenceAwayFromEdges(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width,
                                   int height, int margin) {
    const int band = bandTop(height), bar = barWidth(width);
    // The test is strict: with an edge at 32 and a margin of 4, columns 29 to 35 are left out,
    // while 28 and 36 are compared.
    auto nearBarEdge = [&](int x) {
        for (int k = 1; k < 8; ++k)
            if (k * bar < width && std::abs(x - k * bar) < margin) return true;
        return false;
    };
    int largest = 0;
    for (int y = 0; y < height; ++y) {
        if (std::abs(y - band) < margin) continue;
        for (int x = 0; x < width; ++x) {
            if (nearBarEdge(x)) continue;
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * width + x) * 3 + c;
                largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
            }
        }
    }
    return largest;
}

}  // namespace testframes
