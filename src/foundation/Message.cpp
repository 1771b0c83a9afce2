#include "Message.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

Message& Message::operator=(Message&& other) noexcept {
    if (this != &other) {
        reset();
        block = other.block;
        blockSize = other.blockSize;
        other.block = nullptr;
        other.blockSize = 0;
    }
    return *this;
}

Message Message::create(uint8_t type, uint32_t payloadLength, uint32_t address) {
    if (payloadLength > kMaxPayloadLength) return {};
    const size_t size = size_t{kMsgHeaderSize} + payloadLength;
    auto* b = static_cast<uint8_t*>(std::calloc(1, size));
    if (!b) return {};
    Message m(b, size);
    m.header().type = type;
    m.header().address = address;
    m.header().length = payloadLength;
    return m;
}

Message Message::createForOverwrite(uint8_t type, uint32_t payloadLength, uint32_t zeroed, uint32_t address) {
    if (payloadLength > kMaxPayloadLength) return {};
    const size_t size = size_t{kMsgHeaderSize} + payloadLength;
    auto* b = static_cast<uint8_t*>(std::malloc(size));
    if (!b) return {};
    std::memset(b, 0, kMsgHeaderSize + std::min(zeroed, payloadLength));
    Message m(b, size);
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
    Message m(b, size);
    if (!m.consistent()) return {};
    return m;
}

Message Message::clone() const {
    if (!block) return {};
    auto* b = static_cast<uint8_t*>(std::malloc(blockSize));
    if (!b) return {};
    std::memcpy(b, block, blockSize);
    return Message(b, blockSize);
}

bool Message::resizePayload(uint32_t newLength) {
    if (!block || newLength > kMaxPayloadLength) return false;
    const size_t newSize = size_t{kMsgHeaderSize} + newLength;
    auto* b = static_cast<uint8_t*>(std::realloc(block, newSize));
    if (!b) return false;
    if (newSize > blockSize) std::memset(b + blockSize, 0, newSize - blockSize);
    block = b;
    blockSize = newSize;
    header().length = newLength;
    return true;
}

uint8_t* Message::release() noexcept {
    uint8_t* b = block;
    block = nullptr;
    blockSize = 0;
    return b;
}

void Message::reset() noexcept {
    std::free(block);
    block = nullptr;
    blockSize = 0;
}
