// The framing of a server link: the bytes a server sends are read frame by
// frame (prefix, raw or LZ4 body) as the receive thread reads them, in pieces
// of a size the input chooses. Every message that comes out is whole and
// consistent, a raw frame gives exactly its bytes, the reader never takes a
// byte of the next frame, and a message sent again goes through the framing
// and comes back unchanged.

#include <algorithm>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "MemoryTransport.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte: how the link cuts the stream, and plain or TLS.
    const uint8_t mode = data[0];
    MemoryTransport link(mode & 0x80);
    link.input = data + 1;
    link.inputSize = size - 1;
    link.chunk = (mode & 0x3f) == 0 ? SIZE_MAX : (mode & 0x3f);

    // Messages sent back go through a link that compresses everything above
    // a few bytes, alternately plain and TLS.
    MemoryTransport echo(mode & 0x40, 16);
    for (;;) {
        const size_t frameStart = link.readPos;
        Message msg = link.readMsg();
        if (!msg) {
            FUZZ_CHECK(!link.lastReadFailure().empty(), "a frame that gave no message must say why");
            break;
        }
        FUZZ_CHECK(msg.consistent() && msg.size() >= kMsgHeaderSize && msg.size() <= kMaxMessageSize,
                   "message of " + std::to_string(msg.size()) + " bytes");
        FUZZ_CHECK(link.lastReadFailure().empty(), "a message came with a failure");
        const framing::Prefix prefix = framing::readPrefix(link.input + frameStart);
        const size_t body = prefix.compressedSize ? prefix.compressedSize : prefix.uncompressedSize;
        FUZZ_CHECK(link.readPos == frameStart + framing::kPrefixSize + body,
                   "the reader took " + std::to_string(link.readPos - frameStart) + " bytes of a " +
                       std::to_string(framing::kPrefixSize + body) + " byte frame");
        FUZZ_CHECK(msg.size() == prefix.uncompressedSize, "message size against its prefix");
        if (prefix.compressedSize == 0)
            FUZZ_CHECK(std::memcmp(msg.data(), link.input + frameStart + framing::kPrefixSize, msg.size()) == 0,
                       "a raw frame's message differs from its bytes");

        const std::vector<uint8_t> original(msg.data(), msg.data() + msg.size());
        echo.output.clear();
        FUZZ_CHECK(echo.sendMsg(msg, false), "a message read from the link cannot be sent");
        MemoryTransport back(echo.isSecure());
        back.input = echo.output.data();
        back.inputSize = echo.output.size();
        Message again = back.readMsg();
        FUZZ_CHECK(again && std::equal(original.begin(), original.end(), again.data(), again.data() + again.size()),
                   "a message sent and read again changed: " + fuzz::printable(original));
        FUZZ_CHECK(back.readPos == back.inputSize, "the frame sent is longer than what was read of it");
    }
    return 0;
}
