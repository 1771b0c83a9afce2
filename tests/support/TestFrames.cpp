#include "TestFrames.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>

namespace testframes {

namespace {

// Cuts that fall on 16-pixel lines when the size allows.
int aligned(int value) { return value >= 16 ? value / 16 * 16 : std::max(value, 1); }

int barWidth(int width) { return aligned(width / 8); }

int barOf(int x, int width) { return std::min(x / barWidth(width), 7); }

const uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                             {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {16, 16, 16}};

}  // namespace

void barColour(int index, uint8_t rgb[3]) { std::copy_n(kBars[index & 7], 3, rgb); }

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

std::vector<uint8_t> withoutHuffmanTables(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const uint8_t marker = jpeg[i + 1];
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker == 0xDA) break;  // the scan: everything from here stays
        if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + long(i), jpeg.begin() + long(i + 2 + length));
        i += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + long(i), jpeg.end());
    return out;
}

std::vector<uint8_t> truncated(const std::vector<uint8_t>& jpeg) {
    return std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
}

std::vector<uint8_t> garbled(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> out = jpeg;
    // Find the scan's data and fill it with marker bytes no scan may hold.
    for (size_t i = 2; i + 4 <= out.size();) {
        const size_t length = size_t(out[i + 2]) << 8 | out[i + 3];
        if (out[i + 1] == 0xDA) {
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
