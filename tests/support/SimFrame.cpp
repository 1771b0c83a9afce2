/*
 * Builds and takes apart the frames of the wire: two little-endian 32-bit sizes, then the message
 * (a 33-byte header and its payload), raw or as one LZ4 block. Field offsets count from the start
 * of the header, so the payload begins at 33. encodeFrame turns a message into bytes and
 * FrameReader::next does the reverse, giving out a message only once the prefix, the decoded size
 * and the header's own length field agree. A compressed size of 0 marks a raw body in both
 * directions.
 */
#include "SimFrame.h"

#include <lz4.h>
#include <sys/socket.h>

#include <cerrno>

namespace sim {

SimMessage SimMessage::make(uint8_t type, uint32_t payloadLength, uint32_t address) {
    SimMessage m;
    m.bytes.assign(kHeaderSize + size_t(payloadLength), 0);
    m.bytes[0] = type;
    m.put32(25, address);
    m.put32(29, payloadLength);
    return m;
}

uint8_t SimMessage::u8(size_t o) const { return o < bytes.size() ? bytes[o] : 0; }

// Built from two single reads, so a field cut after its first byte still yields that byte, while
// u32 and u64 give 0 unless the whole field is there.
uint16_t SimMessage::u16(size_t o) const { return uint16_t(u8(o) | (u8(o + 1) << 8)); }

uint32_t SimMessage::u32(size_t o) const {
    if (o + 4 > bytes.size()) return 0;
    return uint32_t(bytes[o]) | uint32_t(bytes[o + 1]) << 8 | uint32_t(bytes[o + 2]) << 16 |
           uint32_t(bytes[o + 3]) << 24;
}

uint64_t SimMessage::u64(size_t o) const {
    if (o + 8 > bytes.size()) return 0;
    return uint64_t(u32(o)) | uint64_t(u32(o + 4)) << 32;
}

std::string SimMessage::text(size_t offset, size_t width) const {
    std::string out;
    // The width is compared with i - offset because the default width is SIZE_MAX, and offset +
    // width would wrap round.
    for (size_t i = offset; i < bytes.size() && i - offset < width && bytes[i] != 0; ++i)
        out.push_back(static_cast<char>(bytes[i]));
    return out;
}

std::vector<uint8_t> SimMessage::slice(size_t offset, size_t width) const {
    if (offset >= bytes.size()) return {};
    // A slice is cut at the message end: slice(41, 20) of a 50-byte message gives 9 bytes.
    const size_t end = std::min(bytes.size(), offset + width);
    return {bytes.begin() + long(offset), bytes.begin() + long(end)};
}

void SimMessage::put8(size_t o, uint8_t v) {
    if (o < bytes.size()) bytes[o] = v;
}

void SimMessage::put16(size_t o, uint16_t v) {
    if (o + 2 > bytes.size()) return;
    put8(o, uint8_t(v));
    put8(o + 1, uint8_t(v >> 8));
}

void SimMessage::put32(size_t o, uint32_t v) {
    if (o + 4 > bytes.size()) return;
    for (int i = 0; i < 4; ++i) bytes[o + i] = uint8_t(v >> (8 * i));
}

void SimMessage::put64(size_t o, uint64_t v) {
    if (o + 8 > bytes.size()) return;
    put32(o, uint32_t(v));
    put32(o + 4, uint32_t(v >> 32));
}

void SimMessage::putBytes(size_t o, const std::vector<uint8_t>& v) {
    // Unlike the integer writes, which are all or nothing, this writes the part that fits and
    // drops the rest.
    for (size_t i = 0; i < v.size() && o + i < bytes.size(); ++i) bytes[o + i] = v[i];
}

void SimMessage::putText(size_t o, size_t width, const std::string& t) {
    // Fills the whole width, with zeros after a shorter text, so nothing of an earlier value
    // remains; a longer text is cut and gets no zero.
    for (size_t i = 0; i < width && o + i < bytes.size(); ++i)
        bytes[o + i] = i < t.size() ? uint8_t(t[i]) : 0;
}

void SimMessage::resizePayload(uint32_t length) {
    bytes.resize(kHeaderSize + size_t(length), 0);
    // Comes after the resize, which guarantees the 33 header bytes that this write needs.
    put32(29, length);
}

std::vector<uint8_t> encodePrefix(uint32_t compressedSize, uint32_t uncompressedSize) {
    std::vector<uint8_t> p(8);
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(compressedSize >> (8 * i));
        p[4 + i] = uint8_t(uncompressedSize >> (8 * i));
    }
    return p;
}

std::vector<uint8_t> encodeFrame(const SimMessage& m, bool compress) {
    const auto size = static_cast<uint32_t>(m.bytes.size());
    if (compress && size > 0) {
        // With room for LZ4's worst case, compression cannot fail for want of space, even when the
        // block grows.
        std::vector<uint8_t> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))));
        const int c = LZ4_compress_default(reinterpret_cast<const char*>(m.bytes.data()),
                                           reinterpret_cast<char*>(block.data()), static_cast<int>(size),
                                           static_cast<int>(block.size()));
        // A block that saves nothing is dropped, and the message goes out raw below with a
        // compressed size of 0.
        if (c > 0 && static_cast<uint32_t>(c) < size) {
            std::vector<uint8_t> frame = encodePrefix(static_cast<uint32_t>(c), size);
            frame.insert(frame.end(), block.begin(), block.begin() + c);
            return frame;
        }
    }
    std::vector<uint8_t> frame = encodePrefix(0, size);
    frame.insert(frame.end(), m.bytes.begin(), m.bytes.end());
    return frame;
}

bool FrameReader::readFull(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = source ? source(out + got, n - got) : ::recv(fd, out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

std::optional<SimMessage> FrameReader::next() {
    lastError.clear();
    uint8_t p[8];
    // A stream that ends here, even within the 8 bytes, counts as a plain end and leaves the error
    // empty.
    if (!readFull(p, 8)) return std::nullopt;
    uint32_t compressed = 0, size = 0;
    for (int i = 0; i < 4; ++i) {
        compressed |= uint32_t(p[i]) << (8 * i);
        size |= uint32_t(p[4 + i]) << (8 * i);
    }
    // Checked before anything is allocated from these numbers. The lower bound also keeps size -
    // kHeaderSize below from wrapping: a prefix of 0/20 is refused here.
    if (compressed > kFrameCap || size > kFrameCap || size < kHeaderSize) {
        lastError = "bad prefix " + std::to_string(compressed) + "/" + std::to_string(size);
        return std::nullopt;
    }
    SimMessage m;
    m.bytes.resize(size);
    if (compressed == 0) {
        if (!readFull(m.bytes.data(), size)) {
            lastError = "frame cut short";
            return std::nullopt;
        }
    } else {
        std::vector<uint8_t> block(compressed);
        if (!readFull(block.data(), compressed)) {
            lastError = "frame cut short";
            return std::nullopt;
        }
        // The client's blocks must decode to exactly the announced size.
        const int d = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                          reinterpret_cast<char*>(m.bytes.data()), static_cast<int>(compressed),
                                          static_cast<int>(size));
        if (d != static_cast<int>(size)) {
            lastError = "bad LZ4 block (" + std::to_string(d) + ")";
            return std::nullopt;
        }
    }
    // The header must tell the same length as the prefix: a size of 49 needs a length field of 16.
    if (m.lengthField() != size - kHeaderSize) {
        lastError = "header length " + std::to_string(m.lengthField()) + " in a " + std::to_string(size) +
                    " byte message";
        return std::nullopt;
    }
    return m;
}

}  // namespace sim
