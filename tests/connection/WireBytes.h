#pragma once
// Expected message bytes are written out by hand from the layouts, never
// built with the client's own builders; multi-byte fields are little-endian.

#include <cstdint>
#include <vector>

namespace wirebytes {

inline std::vector<uint8_t> le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

}  // namespace wirebytes
