/*
 * Builds a KVMTargetLink whose surroundings are members of one rig, so that a test drives it
 * through bus events and reads what it posts. The constructor fills in the capture device, hands
 * the link its clock and callbacks, then binds its handlers. attach takes up an emulator adapter
 * and waits for the state request that follows; state, mouseMode and keyed each post one event and
 * pump the bus before returning. The recorder collects the listed events, and bodies, x and y
 * unpack the emulator requests among them.
 */
#pragma once
// A KVM viewer's target link on the bus, without a window: the viewer's
// records, a clock the test moves, the client core's nicknames and the
// controller's ATX adapters as tables, and a recorder of what the link posts.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "BusHarness.h"
#include "EventRecorder.h"
#include "FakeApplication.h"
#include "FakeLinkClock.h"
#include "KVMDeviceIds.h"
#include "KVMPayloads.h"
#include "KVMTargetLink.h"
#include "Payloads.h"

namespace linktest {

using namespace std::chrono_literals;
using FakeClock = FakeLinkClock;

// The viewer's records, without a window.
struct Records : KVMViewerBase {
    wxTopLevelWindow* window() override { return nullptr; }
    void attachEmulator() override {}
};

constexpr uint16_t kConnection = 3;
constexpr uint32_t kVideo = 21, kEmulator = 11, kATX = 31;

// Unless a test passes others, records share connection 3 and hub 50 and differ only in address,
// product and serial.
inline OsDeviceBoundEventPayload record(uint32_t address, uint16_t product, const wxString& serial,
                                        uint32_t hub = 50, uint16_t connection = kConnection) {
    return OsDeviceBoundEventPayload(connection, address, ADAPTER_VENDOR_ID, product, serial, "/dev/ttyACM0", "SRV-9",
                                     hub, {}, 1, 0);
}

struct LinkRig {
    LinkRig() {
        records.videoDevice = record(kVideo, kvmProduct::VideoCapture, "CAP-1");
        KVMTargetLink::Seams seams;
        seams.clock = clock;
        // Looks the name up at each call, so a test may change nicknames after the link is built.
        // An address without an entry gives an empty string.
        seams.nicknameOf = [this](uint16_t connection, uint32_t address) {
            auto it = nicknames.find({connection, address});
            return it == nicknames.end() ? wxString() : it->second;
        };
        seams.atxAdapters = [this] { return atxAdapters; };
        seams.closeWindow = [this] { ++closes; };
        link = std::make_unique<KVMTargetLink>(records, &app, seams);
        link->bindHandlers();
    }
    ~LinkRig() { link.reset(); }

    // The emulator adapter taken up and its 2 s attach step done.
    void attach(uint32_t address = kEmulator) {
        records.emulatorAdapter = record(address, kvmProduct::EmulatorAdapter, "EMU-1");
        link->attachEmulator();
        clock->allow(2s);
        // Compares with the count left by the previous attach, so a second call waits for a new
        // request instead of passing on the old one. A timeout ends only this helper, not the
        // calling test.
        ASSERT_TRUE(testbus::pumpUntil([&] { return events.count(EventId::DongleStateRequest) > requestsBefore; }));
        requestsBefore = events.count(EventId::DongleStateRequest);
    }
    void state(uint8_t value, uint32_t address = kEmulator) {
        bus::post<EventId::DongleStateChanged>(KVMIPDongleStatePayload(kConnection, address, value));
        testbus::pump();
    }
    void mouseMode(uint32_t mode) {
        bus::post<EventId::MouseModeReply>(KVMIPEmulatorMouseModePayload(kConnection, kEmulator, mode));
        testbus::pump();
    }
    template <EventId Id>
    void keyed(uint32_t address) {
        // The address comes first here, while the dongle and emulator payloads take the connection
        // first.
        bus::post<Id>(QualifiedAddressPayload(address, kConnection));
        testbus::pump();
    }
    // The bodies of the emulator requests of `id` posted so far.
    std::vector<std::array<uint8_t, 20>> bodies(EventId id) {
        testbus::pump();
        std::vector<std::array<uint8_t, 20>> out;
        for (const auto& p : events.payloads<KVMIPEmulatorRequestPayload>(id)) out.push_back(p.request);
        return out;
    }
    // Bytes 2 and 3 form a signed little-endian value: F6 FF gives 0xFFF6, which is -10.
    static int x(const std::array<uint8_t, 20>& b) { return int16_t(b[2] | b[3] << 8); }
    static int y(const std::array<uint8_t, 20>& b) { return int16_t(b[4] | b[5] << 8); }

    // Constructed before the link, so it is already listening when the link posts its first event.
    testbus::EventRecorder events{EventId::EmulatorRemoteWakeup, EventId::MouseModeQuery,
                                  EventId::SetMouseMode,         EventId::AbsoluteMouseReport,
                                  EventId::RelativeMouseReport,  EventId::AttachEmulatedDevice,
                                  EventId::KeyboardReport,       EventId::DongleStateRequest,
                                  EventId::ViewerStatusUpdate,   EventId::ViewerStateChanged,
                                  EventId::SendSetDeviceNickname};
    FakeApplication app;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    Records records;
    std::map<std::pair<uint16_t, uint32_t>, wxString> nicknames;
    std::vector<OsDeviceBoundEventPayload> atxAdapters;
    int closes = 0;
    std::size_t requestsBefore = 0;
    std::unique_ptr<KVMTargetLink> link;
};

}  // namespace linktest
