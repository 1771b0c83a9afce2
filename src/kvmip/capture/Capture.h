#pragma once
// The video capture layer of the KVM viewer: capture devices with their unique
// id, their formats, and streams that keep the newest frame and decode it to
// 24-bit RGB on request.
//
// It has no toolkit code and no logging of its own: failures come back as
// values with a reason, so the window code (which logs on the main thread),
// the headless tools and the tests all use it alike.
//
// A context is a snapshot of the devices present when it was made; device
// and format indexes refer to that snapshot. Back ends: V4L2 (V4L2Capture.h)
// and, for tests, a fake one in tests/support that serves generated JPEG
// frames.

#include <chrono>
#include <mutex>
#include <vector>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "FrameSlot.h"
#include "JpegDecoder.h"
#include "Result.h"

namespace capture {

constexpr uint32_t makeFourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kMJPG = makeFourcc('M', 'J', 'P', 'G');
inline constexpr uint32_t kYUYV = makeFourcc('Y', 'U', 'Y', 'V');

// The four characters of a code, first character first.
std::string fourccText(uint32_t fourcc);

// One format of a device: one frame size at one frame rate of one pixel format.
struct FormatInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fourcc = 0;  // first character in the lowest byte
    uint32_t fps = 0;     // whole frames per second, at least 1
    uint32_t bpp = 0;     // bits per pixel of what a stream delivers: 24 (RGB) for the formats it can stream, else 0

    bool operator==(const FormatInfo&) const = default;
};

enum class FrameStatus {
    Captured,  // the newest frame is in the caller's buffer
    NoFrame,   // nothing new since the last capture
    Dropped,   // the newest frame did not decode (corrupt, truncated, wrong size); counted
    Ended,     // the stream is over (device gone); see endReason()
};

// Produces compressed frames into a slot from a thread of its own. Destroying
// it stops that thread and releases the device before the destructor returns.
class FrameSource {
public:
    virtual ~FrameSource() = default;
};

// One open stream. Thread-safe for one consumer thread plus any thread asking
// for statistics; destroying it closes the device synchronously, so the next
// stream on the same device can open at once.
class Stream {
public:
    explicit Stream(const FormatInfo& format);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The back end makes the stream, then starts its source on this slot.
    FrameSlot& frameSlot() { return slot; }
    void attachSource(std::unique_ptr<FrameSource> frameSource) { source = std::move(frameSource); }

    const FormatInfo& format() const { return info; }

    // Waits until a frame newer than the last capture is there, the stream
    // ended, or `limit` passed; true when there is something to capture.
    bool waitForFrame(std::chrono::milliseconds limit) { return slot.waitForNew(limit); }

    // Decodes the newest frame into `rgb` (width * height * 3 bytes, rows top
    // to bottom). A buffer of another size is refused as Dropped.
    FrameStatus captureRGB(uint8_t* rgb, std::size_t size);

    // Where the frame of the last successful capture came from.
    FrameStamp lastCaptured() const;
    uint64_t droppedFrames() const;
    // Why the last dropped frame was dropped.
    std::string lastDropReason() const;
    std::string endReason() const { return slot.endReason(); }

private:
    FormatInfo info;
    FrameSlot slot;
    std::unique_ptr<FrameSource> source;  // after the slot it fills: stopped first
    JpegDecoder decoder;
    std::vector<uint8_t> compressed;  // the frame being decoded, kept between captures
    mutable std::mutex statsMutex;
    FrameStamp captured;
    uint64_t dropped = 0;
    std::string dropReason;
};

// A running stream, or why it could not be opened.
using OpenedStream = Result<std::unique_ptr<Stream>, std::string>;

class Context {
public:
    virtual ~Context() = default;

    virtual int deviceCount() const = 0;
    // The device's unique id; empty for an index out of range.
    virtual std::string uniqueId(int device) const = 0;
    virtual int formatCount(int device) const = 0;
    virtual std::optional<FormatInfo> formatInfo(int device, int format) const = 0;
    // A running stream, or why not. A format the client does not take
    // (frameSizeAllowed) is refused before the device is touched, whatever
    // the back end.
    OpenedStream openStream(int device, int format);

    // The index of the device whose unique id is exactly `id`.
    std::optional<int> findDevice(const std::string& id) const;

protected:
    // The back end's open, for a format of an allowed size.
    virtual OpenedStream openFormat(int device, int format) = 0;
};

}  // namespace capture
