#pragma once
// A link whose peer is a byte buffer, for the targets that read frames: reads
// come from `input`, at most `chunk` bytes at a time, and end with the end of
// the stream; writes go to `output`.

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "Transport.h"

class MemoryTransport : public Transport {
public:
    // Messages above `compressAbove` bytes are offered to the compression.
    explicit MemoryTransport(bool secure = false, int compressAbove = 384)
        : Transport(nullptr, "memory", 0, secure) {
        compressionLimit = compressAbove;
    }

    const uint8_t* input = nullptr;
    size_t inputSize = 0;
    size_t readPos = 0;
    size_t chunk = SIZE_MAX;
    std::vector<uint8_t> output;

    wxString getName() override { return "MemoryTransport"; }
    bool needsConnect() override { return false; }
    Result<> connect() override { return {}; }
    void close() override {}
    wxString getPeerCertificateInfo() override { return {}; }
    void freeSSL() override {}
    LinkIo recv(void* buffer, int n) override {
        const size_t take = std::min({static_cast<size_t>(n), inputSize - readPos, chunk});
        if (take == 0) return LinkIo::ended();
        std::memcpy(buffer, input + readPos, take);
        readPos += take;
        return LinkIo::moved(take);
    }
    LinkIo recvSSL(void* buffer, int n) override { return recv(buffer, n); }
    LinkIo sendv(const iovec* parts, int count, bool) override {
        size_t total = 0;
        for (int i = 0; i < count; ++i) {
            const auto* bytes = static_cast<const uint8_t*>(parts[i].iov_base);
            output.insert(output.end(), bytes, bytes + parts[i].iov_len);
            total += parts[i].iov_len;
        }
        return LinkIo::moved(total);
    }
    LinkIo sendSSL(const void* buffer, int n) override { return send(buffer, n, false); }
    std::optional<sockaddr_storage> peerAddress() override { return std::nullopt; }
};
