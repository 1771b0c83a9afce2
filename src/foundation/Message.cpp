#include "Message.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The block cache: large blocks in classes of whole pages, each class a
// short list of free blocks. Small blocks stay with the C library, whose
// per-thread caches serve them well; only blocks from a few pages up fault
// their pages in again when freed across threads.
constexpr size_t kPage = 4096;
constexpr size_t kSmallestCached = 2 * kPage;
constexpr size_t kLargestCached = 256 * kPage;  // 1 MiB: transfers are mostly far smaller
constexpr size_t kBlocksPerClass = 64;          // 64 KiB blocks: more than 32 requests in flight each way
constexpr size_t kMaxCachedBytes = 16u << 20;

class BlockCache {
public:
    // A block of the class `capacity` from the cache, or null.
    uint8_t* take(size_t capacity) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint8_t*>& list = lists[capacity / kPage];
        if (list.empty()) return nullptr;
        uint8_t* b = list.back();
        list.pop_back();
        bytes -= capacity;
        blocks--;
        return b;
    }

    // Keeps the block when its class has room, else frees it.
    void give(uint8_t* b, size_t capacity) {
        if (capacity % kPage == 0 && capacity >= kSmallestCached && capacity <= kLargestCached) {
            std::lock_guard<std::mutex> lock(mutex);
            std::vector<uint8_t*>& list = lists[capacity / kPage];
            if (list.size() < kBlocksPerClass && bytes + capacity <= kMaxCachedBytes) {
                if (list.capacity() == 0) list.reserve(kBlocksPerClass);
                list.push_back(b);
                bytes += capacity;
                blocks++;
                return;
            }
        }
        std::free(b);
    }

    Message::CacheFigures figures() {
        std::lock_guard<std::mutex> lock(mutex);
        return {blocks, bytes};
    }

    void drop() {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& list : lists) {
            for (uint8_t* b : list) std::free(b);
            list.clear();
        }
        blocks = bytes = 0;
    }

    ~BlockCache() { drop(); }

private:
    std::mutex mutex;
    std::array<std::vector<uint8_t*>, kLargestCached / kPage + 1> lists;
    size_t blocks = 0;
    size_t bytes = 0;
};

BlockCache& cache() {
    // Never destroyed: messages freed by threads still running at exit must
    // find it.
    static BlockCache* c = new BlockCache;
    return *c;
}

}  // namespace

uint8_t* Message::allocateBlock(size_t size, size_t* capacity) {
    if (size >= kSmallestCached && size <= kLargestCached) {
        const size_t rounded = (size + kPage - 1) / kPage * kPage;
        *capacity = rounded;
        if (uint8_t* b = cache().take(rounded)) return b;
        return static_cast<uint8_t*>(std::malloc(rounded));
    }
    *capacity = size;
    return static_cast<uint8_t*>(std::malloc(size));
}

Message::CacheFigures Message::cachedBlocks() { return cache().figures(); }

void Message::dropCachedBlocks() { cache().drop(); }

Message& Message::operator=(Message&& other) noexcept {
    if (this != &other) {
        reset();
        block = other.block;
        blockSize = other.blockSize;
        blockCapacity = other.blockCapacity;
        other.block = nullptr;
        other.blockSize = 0;
        other.blockCapacity = 0;
    }
    return *this;
}

Message Message::create(uint8_t type, uint32_t payloadLength, uint32_t address) {
    return createForOverwrite(type, payloadLength, payloadLength, address);
}

Message Message::createForOverwrite(uint8_t type, uint32_t payloadLength, uint32_t zeroed, uint32_t address) {
    if (payloadLength > kMaxPayloadLength) return {};
    const size_t size = size_t{kMsgHeaderSize} + payloadLength;
    size_t capacity = 0;
    uint8_t* b = allocateBlock(size, &capacity);
    if (!b) return {};
    std::memset(b, 0, kMsgHeaderSize + std::min(zeroed, payloadLength));
    Message m(b, size, capacity);
    m.header().type = type;
    m.header().address = address;
    m.header().length = payloadLength;
    return m;
}

Message Message::adopt(uint8_t* b, size_t size) {
    if (!b) return {};
    if (size < kMsgHeaderSize || size > size_t{kMsgHeaderSize} + kMaxPayloadLength) {
        std::free(b);
        return {};
    }
    Message m(b, size, size);
    if (!m.consistent()) return {};
    return m;
}

Message Message::clone() const {
    if (!block) return {};
    size_t capacity = 0;
    uint8_t* b = allocateBlock(blockSize, &capacity);
    if (!b) return {};
    std::memcpy(b, block, blockSize);
    return Message(b, blockSize, capacity);
}

bool Message::resizePayload(uint32_t newLength) {
    if (!block || newLength > kMaxPayloadLength) return false;
    const size_t newSize = size_t{kMsgHeaderSize} + newLength;
    if (newSize > blockCapacity) {
        auto* b = static_cast<uint8_t*>(std::realloc(block, newSize));
        if (!b) return false;
        block = b;
        blockCapacity = newSize;
    }
    if (newSize > blockSize) std::memset(block + blockSize, 0, newSize - blockSize);
    blockSize = newSize;
    header().length = newLength;
    return true;
}

uint8_t* Message::release() noexcept {
    uint8_t* b = block;
    block = nullptr;
    blockSize = 0;
    blockCapacity = 0;
    return b;
}

void Message::reset() noexcept {
    if (block) cache().give(block, blockCapacity);
    block = nullptr;
    blockSize = 0;
    blockCapacity = 0;
}
