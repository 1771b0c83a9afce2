/*
 * Holds the parts of a capture context and a stream that do not depend on the capture API.
 * openStream refuses an oversized format before openFormat is called, and captureRGB takes the
 * newest compressed frame from the slot, decodes it and records the outcome under statsMutex for
 * the getters.
 */
#include "Capture.h"

namespace capture {

// Lowest byte first: 0x47504A4D gives "MJPG".
std::string fourccText(uint32_t fourcc) {
    std::string text;
    for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((fourcc >> (8 * i)) & 0xFF));
    return text;
}

std::optional<int> Context::findDevice(const std::string& id) const {
    for (int i = 0, n = deviceCount(); i < n; ++i)
        if (uniqueId(i) == id) return i;
    return std::nullopt;
}

OpenedStream Context::openStream(int device, int format) {
    const std::optional<FormatInfo> info = formatInfo(device, format);
    if (info && !frameSizeAllowed(info->width, info->height))
        return Failure("format " + std::to_string(format) + " of " + frameSizeRefusal(info->width, info->height));
    return openFormat(device, format);
}

Stream::Stream(const FormatInfo& format) : info(format) {}

Stream::~Stream() {
    // The source's thread writes into the slot; it stops before anything else goes.
    source.reset();
}

FrameStatus Stream::captureRGB(uint8_t* rgb, std::size_t size) {
    FrameStamp stamp;
    // A frame published between the two calls gives NoFrame, since ended() is false while a frame
    // is fresh; the next call takes it.
    if (!slot.take(compressed, stamp)) return slot.ended() ? FrameStatus::Ended : FrameStatus::NoFrame;
    const std::size_t wanted = std::size_t(info.width) * info.height * 3;
    // The size is tested before decode, which is not told how large the buffer is: 1920x1080 needs
    // 6,220,800 bytes.
    const bool decoded = rgb && size == wanted && decoder.decode(compressed.data(), compressed.size(), info.width, info.height, rgb);
    // Locked only after the decode, so the getters do not wait for one.
    std::lock_guard<std::mutex> lock(statsMutex);
    if (!decoded) {
        ++dropped;
        dropReason = size != wanted ? "the frame buffer does not fit the format" : decoder.error();
        return FrameStatus::Dropped;
    }
    captured = stamp;
    return FrameStatus::Captured;
}

FrameStamp Stream::lastCaptured() const {
    std::lock_guard<std::mutex> lock(statsMutex);
    return captured;
}

std::string Stream::lastDropReason() const {
    std::lock_guard<std::mutex> lock(statsMutex);
    return dropReason;
}

uint64_t Stream::droppedFrames() const {
    std::lock_guard<std::mutex> lock(statsMutex);
    return dropped;
}

}  // namespace capture
