/*
 * Turns three strings into one byte block and back, and explains why a block cannot be read.
 * encode and decode share a layout through putLength and getLength, and whyNotABlock repeats the
 * two tests of decode with a text for each, so the layout and the tests have to change together.
 */
#include "AdminCryptoBlock.h"

#include <array>

namespace admin {

namespace {

void putLength(std::vector<uint8_t>& out, size_t at, uint32_t n) {
    // Lowest byte first: 258 is stored as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(n >> (8 * i));
}

uint32_t getLength(const uint8_t* p) {
    // Widened before the shift, as a byte of 128 or more shifted by 24 as an int would reach the
    // sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<uint8_t> AdminCryptoBlock::encode() const {
    std::vector<uint8_t> out(kHeaderBytes);
    out.reserve(kHeaderBytes + first.size() + second.size() + third.size());
    size_t at = 0;
    for (const std::string* s : {&first, &second, &third}) {
        putLength(out, at, static_cast<uint32_t>(s->size()));
        at += 4;
    }
    for (const std::string* s : {&first, &second, &third}) out.insert(out.end(), s->begin(), s->end());
    return out;
}

std::optional<AdminCryptoBlock> AdminCryptoBlock::decode(const uint8_t* data, size_t size) {
    if (!data || size < kHeaderBytes) return std::nullopt;
    const std::array<uint64_t, 3> lengths{getLength(data), getLength(data + 4), getLength(data + 8)};
    // 64-bit sums: three lengths near 4 GiB cannot wrap around.
    if (kHeaderBytes + lengths[0] + lengths[1] + lengths[2] > size) return std::nullopt;
    // Bytes after the third string are ignored, since the lengths may add up to less than size.
    // Twelve zero bytes give three empty strings.
    AdminCryptoBlock block;
    const char* p = reinterpret_cast<const char*>(data) + kHeaderBytes;
    block.first.assign(p, lengths[0]);
    p += lengths[0];
    block.second.assign(p, lengths[1]);
    p += lengths[1];
    block.third.assign(p, lengths[2]);
    return block;
}

std::string AdminCryptoBlock::whyNotABlock(const uint8_t* data, size_t size) {
    if (!data || size < kHeaderBytes)
        return "it is " + std::to_string(size) + " bytes, too short for the three lengths of " +
               std::to_string(kHeaderBytes) + " bytes";
    const uint64_t a = getLength(data), b = getLength(data + 4), c = getLength(data + 8);
    if (kHeaderBytes + a + b + c <= size) return std::string();
    return "its lengths " + std::to_string(a) + ", " + std::to_string(b) + " and " + std::to_string(c) +
           " need " + std::to_string(kHeaderBytes + a + b + c) + " bytes, but it holds " + std::to_string(size);
}

std::vector<uint8_t> passwordChangePlaintext(const std::string& newPasswordUtf8) {
    std::vector<uint8_t> out(newPasswordUtf8.begin(), newPasswordUtf8.end());
    out.push_back(0);
    return out;
}

}  // namespace admin
