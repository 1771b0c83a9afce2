#pragma once
// The hand-over of compressed frames from a capture thread to the thread that
// decodes them: only the newest frame is kept (a consumer that falls behind
// skips frames rather than queueing them), and the buffers are reused, so a
// running stream allocates nothing per frame once its frames stop growing.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace capture {

// Where a frame came from: its number in the stream (from 1) and when the
// capture thread had it complete.
struct FrameStamp {
    uint64_t sequence = 0;
    std::chrono::steady_clock::time_point arrived{};
};

class FrameSlot {
public:
    // Producer: keeps a copy of the frame as the newest, replacing one not yet taken.
    void publish(const uint8_t* data, std::size_t size);
    // Producer: the stream is over; consumers see it once the newest frame is taken.
    void end(const std::string& reason);

    bool ended() const;
    std::string endReason() const;
    // Waits until a frame is there or the stream ended; false when `limit` passed first.
    bool waitForNew(std::chrono::milliseconds limit) const;

    // Consumer: swaps the newest frame into `out` (whose old buffer becomes the
    // producer's spare). False when there is none.
    bool take(std::vector<uint8_t>& out, FrameStamp& stamp);

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<uint8_t> newest, spare;
    bool fresh = false;
    bool over = false;
    std::string reason;
    FrameStamp newestStamp;
    uint64_t count = 0;
};

}  // namespace capture
