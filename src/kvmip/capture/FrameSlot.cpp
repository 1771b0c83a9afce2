#include "FrameSlot.h"

#include <algorithm>

namespace capture {

void FrameSlot::publish(const uint8_t* data, std::size_t size) {
    std::unique_lock<std::mutex> lock(mutex);
    if (over) return;
    // Copy into the spare outside the newest one, so a frame not yet taken is
    // replaced whole.
    spare.assign(data, data + size);
    std::swap(spare, newest);
    fresh = true;
    newestStamp = FrameStamp{++count, std::chrono::steady_clock::now()};
    lock.unlock();
    changed.notify_all();
}

void FrameSlot::end(const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (over) return;
        over = true;
        reason = why;
    }
    changed.notify_all();
}

bool FrameSlot::ended() const {
    std::lock_guard<std::mutex> lock(mutex);
    return over && !fresh;
}

std::string FrameSlot::endReason() const {
    std::lock_guard<std::mutex> lock(mutex);
    return reason;
}

bool FrameSlot::waitForNew(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [this] { return fresh || over; });
}

bool FrameSlot::take(std::vector<uint8_t>& out, FrameStamp& stamp) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!fresh) return false;
    std::swap(out, newest);
    // The consumer's old buffer becomes the next spare, keeping its capacity.
    std::swap(newest, spare);
    fresh = false;
    stamp = newestStamp;
    return true;
}

}  // namespace capture
