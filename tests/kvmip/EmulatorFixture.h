/*
 * Lets a test post requests on the bus and check what comes out at the far end, as frames the
 * simulator received or as recorded events. A test fills the settings map, starts the adapter,
 * posts bodies, then pumps the bus until a count or state is reached. Posts go by default to the
 * address the adapter was created with, so another address stands for a different adapter.
 */
#pragma once
// An emulator adapter object wired to the adapter simulator, with the
// settings it reads.

#include <memory>
#include <string>

#include "DongleFixture.h"
#include "EmulatedDeviceBytes.h"
#include "EmulatorDongle.h"
#include "FakeApplication.h"

namespace kvmtest {

constexpr const char* kServerSerial = "SRV-01";
// Sixteen characters, so the serial string descriptor neither cuts nor pads it.
constexpr const char* kAdapterSerial = "A1B2C3D4E5F60708";

using emulated::hex;

inline OsDeviceBoundEventPayload emulatorRecord(const std::string& path, const char* serial = kAdapterSerial,
                                                uint32_t address = kAddress) {
    OsDeviceBoundEventPayload record = adapterRecord(path, serial, kConnectionId, address);
    record.serverSerial = kServerSerial;
    return record;
}

// A 20-byte request body.
struct Body {
    // Bytes no setter touches stay 0. Wider values go low byte first: x(1000) stores E8 03.
    std::array<uint8_t, 20> b{};
    Body& buttons(uint8_t v) { b[0] = v; return *this; }
    Body& x(uint16_t v) { b[2] = uint8_t(v); b[3] = uint8_t(v >> 8); return *this; }
    Body& y(uint16_t v) { b[4] = uint8_t(v); b[5] = uint8_t(v >> 8); return *this; }
    Body& wheel(int8_t v) { b[6] = uint8_t(v); return *this; }
    Body& modifiers(uint8_t v) { b[9] = v; return *this; }
    // The slot must be 0 to 5, as b[16] already belongs to the mode.
    Body& key(int slot, uint8_t v) { b[10 + slot] = v; return *this; }
    Body& mode(uint32_t v) { for (int i = 0; i < 4; ++i) b[16 + i] = uint8_t(v >> (8 * i)); return *this; }
};

inline void postEmulator(EventId id, const Body& body = {}, uint32_t address = kAddress) {
    bus::post(id, KVMIPEmulatorRequestPayload(kConnectionId, address, body.b));
}

struct EmulatorRig {
    AdapterSimulator sim{AdapterSimulator::Kind::Emulator};
    FakeApplication app;
    testbus::EventRecorder events{EventId::DongleStateChanged, EventId::MouseModeReply, EventId::MouseModeSet};
    std::unique_ptr<EmulatorDongle> emulator;

    ~EmulatorRig() { emulator.reset(); }

    void start(std::chrono::milliseconds coalesce = std::chrono::milliseconds(40)) {
        emulator = std::make_unique<EmulatorDongle>(emulatorRecord(sim.slavePath()), &app);
        emulator->setCoalesceWindow(coalesce);
    }
    // Started, and the adapter has reported the host link up.
    bool startReady(std::chrono::milliseconds coalesce = std::chrono::milliseconds(40)) {
        start(coalesce);
        // An exact match on the current state: 0x0F, reported after enumeration, would not pass.
        return testbus::pumpUntil([&] { return emulator->getDongleState() == 0x03; });
    }
    // The payloads of the frames of `id` the simulator received.
    std::vector<Bytes> frames(uint8_t id) const {
        std::vector<Bytes> out;
        for (const auto& r : sim.received())
            if (r.minId == id) out.push_back(r.payload);
        return out;
    }
    // The ids of the input frames (mouse, keyboard, re-enumerate) in order.
    std::vector<uint8_t> inputOrder() const {
        std::vector<uint8_t> out;
        // This range also takes in the remote wake-up, which a test uses as an end marker.
        for (const auto& r : sim.received())
            if (r.minId >= 5 && r.minId <= 8) out.push_back(r.minId);
            else if (r.minId == 20) out.push_back(r.minId);
        return out;
    }
    bool waitForStateChange(uint8_t state) {
        return testbus::pumpUntil([&] {
            // Searches every recorded event, so a state already left again still counts.
            for (const auto& p : events.payloads<KVMIPDongleStatePayload>(EventId::DongleStateChanged))
                if (p.state == state) return true;
            return false;
        });
    }
    bool waitForFrames(uint8_t id, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Counts from the rig's creation: after two frames, waiting for three more means passing
        // 5.
        return testbus::pumpUntil([&] { return sim.count(id) >= count; }, limit);
    }
};

}  // namespace kvmtest
