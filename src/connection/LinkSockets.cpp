#include "LinkSockets.h"

#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace linksockets {
namespace {

// A slot holds 0 (free) or the descriptor plus one; while the walk shuts it
// down, kInUse is set beside it.
constexpr std::uint64_t kInUse = std::uint64_t{1} << 40;

std::atomic<std::uint64_t> slots[kSlots];
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the walk may take no lock");

}  // namespace

Registration::Registration(int fd) noexcept {
    if (fd < 0) return;
    const std::uint64_t value = static_cast<std::uint64_t>(fd) + 1;
    for (int i = 0; i < kSlots; ++i) {
        std::uint64_t expected = 0;
        if (slots[i].compare_exchange_strong(expected, value, std::memory_order_acq_rel)) {
            slot = i;
            return;
        }
    }
}

Registration::Registration(Registration&& other) noexcept : slot(std::exchange(other.slot, -1)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        slot = std::exchange(other.slot, -1);
    }
    return *this;
}

void Registration::reset() noexcept {
    if (slot < 0) return;
    std::atomic<std::uint64_t>& entry = slots[slot];
    slot = -1;
    for (;;) {
        std::uint64_t value = entry.load(std::memory_order_acquire);
        // The walk is inside one shutdown() on this descriptor: it is back
        // at once, and only then may the descriptor be closed.
        if (value & kInUse) {
            sched_yield();
            continue;
        }
        if (entry.compare_exchange_weak(value, 0, std::memory_order_acq_rel)) return;
    }
}

int shutDownAll() noexcept {
    int count = 0;
    for (std::atomic<std::uint64_t>& entry : slots) {
        std::uint64_t value = entry.load(std::memory_order_acquire);
        if (value == 0 || (value & kInUse)) continue;
        // Marked first: from here until the mark goes, the owner cannot drop
        // the registration, so the descriptor is still this link's socket.
        // (A slot dropped and taken again by a new link between the load and
        // the mark holds a link socket all the same.)
        if (!entry.compare_exchange_strong(value, value | kInUse, std::memory_order_acq_rel)) continue;
        if (::shutdown(static_cast<int>(value - 1), SHUT_RDWR) == 0) ++count;
        entry.store(value, std::memory_order_release);
    }
    return count;
}

int registeredCount() noexcept {
    int count = 0;
    for (const std::atomic<std::uint64_t>& entry : slots)
        if (entry.load(std::memory_order_relaxed) != 0) ++count;
    return count;
}

}  // namespace linksockets
