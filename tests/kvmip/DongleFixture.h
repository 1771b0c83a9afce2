/*
 * Runs a real Dongle against the simulator and keeps two records for tests to check: frames passed
 * to the adapter kind, and events the adapter posts. A test configures the simulator, calls
 * start(), then waits on the recorded states or frame count. Frames are read under a mutex, while
 * states are collected as the test pumps the bus.
 */
#pragma once
// A serial adapter object of a kind that only records the frames handed to
// it, wired to the adapter simulator through a pseudo-terminal pair.

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "AdapterSimulator.h"
#include "BusHarness.h"
#include "Dongle.h"
#include "EventRecorder.h"
#include "KVMPayloads.h"

namespace kvmtest {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kConnectionId = 7;
constexpr uint32_t kAddress = 42;

// Passing Dongle::kNoIOSerial as the serial gives an adapter that binds its events but opens no
// port and starts no threads.
inline OsDeviceBoundEventPayload adapterRecord(const std::string& path, const char* serial = "A1B2C3D4E5F60708",
                                               uint16_t connectionId = kConnectionId, uint32_t address = kAddress) {
    OsDeviceBoundEventPayload record;
    record.connectionId = connectionId;
    record.address = address;
    record.idProduct = 0x0001;
    record.deviceSerial = serial;
    record.osDevicePath = path;
    return record;
}

class RecordingDongle : public Dongle {
public:
    // Started here, not in the base, so that handleFrame and the members it fills exist before a
    // frame can arrive.
    explicit RecordingDongle(const OsDeviceBoundEventPayload& record) : Dongle(record) { startSerialIO(); }
    // I/O must stop while this class is still whole, since handleFrame uses the mutex and the
    // list.
    ~RecordingDongle() override { shutdown(); }

    std::vector<std::pair<uint8_t, Bytes>> frames() const {
        std::lock_guard<std::mutex> lock(mutex);
        return handled;
    }
    std::size_t frameCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return handled.size();
    }

protected:
    void handleFrame(const DongleFrameHeader& frame) override {
        std::lock_guard<std::mutex> lock(mutex);
        handled.emplace_back(frame.minId(), Bytes(frame.payload(), frame.payload() + frame.length()));
    }

private:
    mutable std::mutex mutex;
    std::vector<std::pair<uint8_t, Bytes>> handled;
};

// The simulator, a recorder of the adapter's events, and the adapter.
struct DongleRig {
    AdapterSimulator sim;
    testbus::EventRecorder events{EventId::DongleStateChanged, EventId::DongleStateReply, EventId::RestartDongleIO};
    std::unique_ptr<RecordingDongle> dongle;

    explicit DongleRig(AdapterSimulator::Kind kind = AdapterSimulator::Kind::Emulator) : sim(kind) {}
    // The adapter goes first, while the recorder and the simulator's terminal still exist.
    ~DongleRig() { dongle.reset(); }

    void start() { dongle = std::make_unique<RecordingDongle>(adapterRecord(sim.slavePath())); }

    // The states posted as DongleStateChanged for this adapter, in order.
    std::vector<uint8_t> states() const {
        std::vector<uint8_t> s;
        for (const auto& p : events.payloads<KVMIPDongleStatePayload>(EventId::DongleStateChanged))
            if (p.connectionId == kConnectionId && p.address == kAddress) s.push_back(p.state);
        return s;
    }
    // Searches the whole history, so a state posted before the call counts: after 3, LostContact,
    // 3, waiting for 3 cannot tell the second from the first. Compare states().size() for repeats.
    bool waitForState(uint8_t state, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return testbus::pumpUntil(
            [&] {
                for (uint8_t s : states())
                    if (s == state) return true;
                return false;
            },
            limit);
    }
};

}  // namespace kvmtest
