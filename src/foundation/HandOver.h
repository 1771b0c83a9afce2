#pragma once
// An owned object that travels inside a bus payload. Payloads are values the
// bus copies, so the payload holds this handle rather than the object: every
// copy refers to the same one object, the first take() gets it, and when no
// copy is left the object goes with the last one unless someone took it. So
// an event nobody handles (a closed bus, a handler that drops it) still frees
// what it carried.

#include <memory>
#include <mutex>
#include <utility>

template <class T>
class HandOver {
public:
    HandOver() = default;
    explicit HandOver(T value) : slot(std::make_shared<Slot>(std::move(value))) {}

    // The object, once: later calls (on any copy) get an empty T.
    T take() const {
        if (!slot) return T{};
        std::lock_guard<std::mutex> lock(slot->mutex);
        return std::exchange(slot->value, T{});
    }

    // Whether a handle was given an object (taken or not).
    bool holdsObject() const { return slot != nullptr; }

private:
    struct Slot {
        explicit Slot(T v) : value(std::move(v)) {}
        std::mutex mutex;
        T value;
    };
    std::shared_ptr<Slot> slot;
};
