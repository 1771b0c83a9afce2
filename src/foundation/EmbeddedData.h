#pragma once
// The raw bytes of every file in src/foundation/resources, generated into
// EmbeddedData.cpp at build time. Read them through EmbeddedFiles.h.

#include <cstddef>

namespace embedded_data {

struct RawFile {
    const char* name;
    const unsigned char* bytes;  // followed by one zero byte not counted in size
    std::size_t size;
};

// rawFileCount entries, then an all-null entry.
extern const RawFile rawFiles[];
extern const std::size_t rawFileCount;

}  // namespace embedded_data
