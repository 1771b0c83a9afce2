#pragma once
// A server-protocol message: the 33-byte MsgHeader followed by its payload,
// held in one heap block.
//
// `Message` owns that block the way std::unique_ptr owns an object: it can be
// moved but not copied, and the block is freed when the last owner lets it
// go. Handing a Message to a queue, to a link's send or to the driver moves
// ownership with it; nothing copies the bytes on the way. Blocks come
// from std::malloc (release() hands one out for std::free). A default
// constructed (null) Message is never a message: on the queues between
// threads it is the stop signal.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#pragma pack(push, 1)
struct MsgHeader {
    uint8_t type;
    uint32_t timeoutMs;   // put on transfer requests built from kernel requests; never read back
    uint32_t requestId;   // echoed by the server in the answer
    uint8_t reserved[8];  // zero on the wire
    uint64_t context;     // echoed by the server; selects internal completions
    uint32_t address;     // device on the server; 0 for connection-wide messages
    uint32_t length;      // payload bytes after the header
};
#pragma pack(pop)

// The wire is little-endian and the header is read and written in place.
static_assert(std::endian::native == std::endian::little, "the message header is read in place");
static_assert(sizeof(MsgHeader) == 33);

inline constexpr uint32_t kMsgHeaderSize = sizeof(MsgHeader);
// Largest message (header included) either side may put in one frame; the
// framing refuses anything larger.
inline constexpr uint32_t kMaxMessageSize = 52428800;
// Largest payload a Message can hold at all (what the header's length field
// can describe). A message over kMaxMessageSize can be built but never sent.
inline constexpr uint32_t kMaxPayloadLength = UINT32_MAX - kMsgHeaderSize;

class Message {
public:
    Message() noexcept = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    Message(Message&& other) noexcept
        : block(other.block), blockSize(other.blockSize), blockCapacity(other.blockCapacity) {
        other.block = nullptr;
        other.blockSize = 0;
        other.blockCapacity = 0;
    }
    Message& operator=(Message&& other) noexcept;
    ~Message() { reset(); }

    // A zero-filled message with the given type, address and payload length.
    // Null when memory runs out.
    static Message create(uint8_t type, uint32_t payloadLength = 0, uint32_t address = 0);
    // The same, but only the header and the first `zeroed` payload bytes are
    // zero: the rest is left as the allocator gave it, for builders and readers
    // that overwrite it at once (a transfer's data, a frame read off the link).
    // Zero-filling 64 KiB only to overwrite it costs as much as the copy.
    static Message createForOverwrite(uint8_t type, uint32_t payloadLength, uint32_t zeroed, uint32_t address = 0);

    // Takes over a block from std::malloc/calloc holding `size` bytes, header
    // first. Null (and the block freed) when size is below the header size or
    // the header's length does not match the block.
    static Message adopt(uint8_t* block, size_t size);

    // An independent copy (one allocation); for the rare places that need two.
    Message clone() const;

    explicit operator bool() const noexcept { return block != nullptr; }
    bool isNull() const noexcept { return block == nullptr; }

    MsgHeader& header() noexcept { return *reinterpret_cast<MsgHeader*>(block); }
    const MsgHeader& header() const noexcept { return *reinterpret_cast<const MsgHeader*>(block); }
    uint8_t type() const noexcept { return block[0]; }

    // The whole block (header and payload) and its size in bytes.
    uint8_t* data() noexcept { return block; }
    const uint8_t* data() const noexcept { return block; }
    size_t size() const noexcept { return blockSize; }
    std::span<const uint8_t> bytes() const noexcept { return {block, blockSize}; }

    // The payload; its length is what the block really holds after the header.
    uint8_t* payload() noexcept { return block + kMsgHeaderSize; }
    const uint8_t* payload() const noexcept { return block + kMsgHeaderSize; }
    uint32_t payloadLength() const noexcept {
        return block ? static_cast<uint32_t>(blockSize - kMsgHeaderSize) : 0;
    }

    // True when the header's length field still describes the block.
    bool consistent() const noexcept { return block && header().length == payloadLength(); }

    // Grows or shrinks the payload in place (one realloc); new bytes are zero
    // and the header's length follows. False (message unchanged) when memory
    // runs out.
    bool resizePayload(uint32_t newLength);

    // Gives the block up: the caller frees it with std::free.
    uint8_t* release() noexcept;
    void reset() noexcept;

    // Large blocks are kept for reuse when their message goes, rather than
    // given back to the C library: a block is mostly freed on another thread
    // than the one that made it, and the library then trims and faults its
    // pages back in for the next one. What the cache holds now (for tests).
    struct CacheFigures {
        size_t blocks = 0;
        size_t bytes = 0;
    };
    static CacheFigures cachedBlocks();
    // Frees every cached block.
    static void dropCachedBlocks();

private:
    Message(uint8_t* b, size_t s, size_t c) noexcept : block(b), blockSize(s), blockCapacity(c) {}
    // A block of at least `size` bytes, uninitialised; its capacity in *capacity.
    static uint8_t* allocateBlock(size_t size, size_t* capacity);
    uint8_t* block = nullptr;
    size_t blockSize = 0;
    size_t blockCapacity = 0;  // bytes the block really has (>= blockSize)
};
