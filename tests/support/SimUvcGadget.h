#pragma once
// A USB video class camera for the simulated server, complete enough that a
// real kernel's uvcvideo binds it and streams from it: a camera terminal, an
// MJPEG format with two frame sizes (two rates for the larger one) and an
// uncompressed YUYV format, streaming over one bulk IN endpoint.
//
// Streaming follows the probe and commit controls: once a format is
// committed, frames of the committed size are sent at the committed rate,
// each as payloads of a two-byte header (frame id toggling per frame, end of
// frame on the last payload) and JPEG data. Frame n is the test pattern of
// TestFrames.h for n; every second frame leaves out its Huffman tables, as
// many capture devices do.
//
//   auto& camera = host.add<sim::UvcGadget>(103);

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "SimGadgets.h"

namespace sim {

class UvcGadget : public Gadget {
public:
    struct FrameSize {
        uint16_t width, height;
        std::vector<uint32_t> intervals;  // 100 ns units, fastest first
    };
    // MJPEG (format 1) frame sizes, then the one YUYV (format 2) size.
    static const std::vector<FrameSize> kMjpegSizes;
    static const FrameSize kYuyvSize;
    // What one bulk request carries at most; the kernel sizes its requests by it.
    // Small enough that a frame takes several.
    static constexpr uint32_t kMaxPayload = 4096;

    UvcGadget();
    ~UvcGadget() override;

    std::optional<std::vector<uint8_t>> in(uint8_t endpoint, uint32_t length) override;
    void out(uint8_t, const std::vector<uint8_t>&) override {}

    uint64_t framesSent() const { return sent.load(); }

private:
    std::optional<Answer> classControl(const uint8_t setup[8], const std::vector<uint8_t>& out) override;
    // The probe/commit block with the device's choices filled in. Caller holds `mutex`.
    std::vector<uint8_t> settle(const std::vector<uint8_t>& requested) const;
    const std::vector<uint8_t>& jpegFor(uint16_t width, uint16_t height, uint64_t sequence);
    void pacingThreadRoutine();

    std::vector<uint8_t> probe, commit;  // 26 bytes each once set
    bool committed = false;
    uint16_t width = 0, height = 0;
    std::chrono::nanoseconds interval{};
    // The frame being sent.
    std::vector<uint8_t> frame;
    size_t offset = 0;
    bool sending = false;
    uint8_t frameId = 0;
    uint64_t sequence = 0;
    uint64_t kickedFor = std::numeric_limits<uint64_t>::max();  // the frame the waiting requests were told of
    std::chrono::steady_clock::time_point nextDue{};
    std::map<std::pair<uint32_t, uint64_t>, std::vector<uint8_t>> encoded;  // (size, picture) -> JPEG

    std::atomic<uint64_t> sent{0};
    std::condition_variable wake;
    bool stopping = false;
    std::thread pacing;
};

}  // namespace sim
