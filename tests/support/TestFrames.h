#pragma once
// Pictures and JPEG frames for the capture tests, the fake capture back end
// and the simulated video device: a test pattern whose pixels the tests know,
// its JPEG form, and the damaged forms capture devices send (no Huffman
// tables, cut short, garbled).

#include <cstdint>
#include <vector>

namespace testframes {

// 24-bit RGB, rows top to bottom: eight vertical colour bars over the top
// three quarters and, below them, a band whose grey level tells frames apart
// (level of `sequence` modulo 8). Bars and band edges fall on 16-pixel lines
// when the size allows, so JPEG blocks never straddle two colours.
std::vector<uint8_t> pattern(int width, int height, uint64_t sequence);

// The colour of bar `index` (0-7) and the band's grey level for a sequence.
void barColour(int index, uint8_t rgb[3]);
uint8_t bandLevel(uint64_t sequence);
// Where the band starts.
int bandTop(int height);

// Baseline JPEG with the standard Huffman tables, 4:2:0, the given quality.
std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality = 90);
// Progressive JPEG of the same picture, 4:2:0 at quality 90. `bits` below 0
// gives the library's usual script (ten scans); otherwise every coefficient
// of every component gets scans of its own, first its bits from `bits` up,
// then one refinement per bit: 3 x 64 x (bits + 1) scans, legal to the
// letter (10 bits give 2,112 scans, the most a script may have). Each scan
// costs the decoder a pass over the image, so such a frame takes many times
// longer to decode than an ordinary one of its size.
std::vector<uint8_t> encodeProgressiveJpeg(const std::vector<uint8_t>& rgb, int width, int height, int bits = -1);
// The number of scans (start-of-scan markers) in a JPEG image.
int scanCount(const std::vector<uint8_t>& jpeg);
// The same image with its DHT segments taken out, as many devices send MJPEG.
std::vector<uint8_t> withoutHuffmanTables(const std::vector<uint8_t>& jpeg);
// Cut in the middle of the image data.
std::vector<uint8_t> truncated(const std::vector<uint8_t>& jpeg);
// Whole, but with its image data overwritten by bytes no encoder writes.
std::vector<uint8_t> garbled(const std::vector<uint8_t>& jpeg);

// Decoded by the JPEG library directly; empty when it does not decode cleanly.
std::vector<uint8_t> decode(const std::vector<uint8_t>& jpeg, int width, int height);

// The largest difference of one channel between two images of the same size,
// over the pixels at least `margin` away from every bar and band edge.
int largestDifferenceAwayFromEdges(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width,
                                   int height, int margin);

}  // namespace testframes
