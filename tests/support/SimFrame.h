#pragma once
// The simulated server's own view of the wire: messages as plain byte
// vectors and its own frame encoder and decoder. Deliberately written apart
// from the client's Message and Transport, so that a bug shared by both
// sides cannot hide.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

inline constexpr uint32_t kHeaderSize = 33;
inline constexpr uint32_t kFrameCap = 52428800;

// One message: the 33-byte header and the payload, little-endian.
struct SimMessage {
    std::vector<uint8_t> bytes;

    // A zero-filled message with the header's type, length and address set.
    static SimMessage make(uint8_t type, uint32_t payloadLength = 0, uint32_t address = 0);

    bool valid() const { return bytes.size() >= kHeaderSize; }
    uint8_t type() const { return u8(0); }
    uint32_t timeoutMs() const { return u32(1); }
    uint32_t requestId() const { return u32(5); }
    uint64_t context() const { return u64(17); }
    uint32_t address() const { return u32(25); }
    uint32_t lengthField() const { return u32(29); }
    uint32_t payloadLength() const { return bytes.size() > kHeaderSize ? uint32_t(bytes.size() - kHeaderSize) : 0; }

    void setRequestId(uint32_t v) { put32(5, v); }
    void setContext(uint64_t v) { put64(17, v); }
    void setAddress(uint32_t v) { put32(25, v); }

    // Reads: 0 / empty when the bytes are not there.
    uint8_t u8(size_t offset) const;
    uint16_t u16(size_t offset) const;
    uint32_t u32(size_t offset) const;
    int32_t i32(size_t offset) const { return static_cast<int32_t>(u32(offset)); }
    uint64_t u64(size_t offset) const;
    // Text up to a zero byte, the field's width or the message end.
    std::string text(size_t offset, size_t width = SIZE_MAX) const;
    std::vector<uint8_t> slice(size_t offset, size_t width) const;

    // Writes: ignored where the message is too short (so that a short
    // layout simply lacks the field).
    void put8(size_t offset, uint8_t v);
    void put16(size_t offset, uint16_t v);
    void put32(size_t offset, uint32_t v);
    void put64(size_t offset, uint64_t v);
    void putBytes(size_t offset, const std::vector<uint8_t>& v);
    // Writes at most width bytes of text (no zero added beyond the field).
    void putText(size_t offset, size_t width, const std::string& text);
    // Changes the payload length, keeping the header in step.
    void resizePayload(uint32_t length);
};

// A whole frame: prefix and body. With compress, the body is an LZ4 block
// whenever that is smaller.
std::vector<uint8_t> encodeFrame(const SimMessage& m, bool compress);
// Only the 8-byte prefix.
std::vector<uint8_t> encodePrefix(uint32_t compressedSize, uint32_t uncompressedSize);

// Reads frames from a blocking socket, or from a source such as a TLS session.
class FrameReader {
public:
    // Some bytes into the buffer: how many, 0 at the end of the stream, or
    // less than 0 on a failure.
    using ByteSource = std::function<ssize_t(uint8_t*, size_t)>;
    explicit FrameReader(int fd) : fd(fd) {}
    // Reads through `source` (a TLS session) instead of a socket.
    explicit FrameReader(ByteSource source) : fd(-1), source(std::move(source)) {}
    // The next message; nothing at end of stream or on a bad frame, with the
    // reason in error() (empty for a plain end of stream).
    std::optional<SimMessage> next();
    const std::string& error() const { return lastError; }

private:
    bool readFull(uint8_t* out, size_t n);
    int fd;
    ByteSource source;
    std::string lastError;
};

}  // namespace sim
