#pragma once
// What the serial KVM adapters and the client say to each other above the MIN
// link: the application frame ids of every adapter kind, the adapter's state
// byte, and the frame buffers handed between the link threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "HandOffQueue.h"

enum DongleFrameId : uint8_t {
    DONGLE_FRAME_INIT = 0,                      // host -> adapter
    DONGLE_FRAME_VERSION = 1,                   // adapter -> host: major, minor, revision
    DONGLE_FRAME_KEEPALIVE = 2,                 // host -> adapter, every second
    DONGLE_FRAME_ALIVE_STATE = 3,               // adapter -> host: KVMAdapterState
    DONGLE_FRAME_EMULATOR_ATTACH = 4,           // host -> emulator
    DONGLE_FRAME_MOUSE_ABSOLUTE = 5,            // host -> emulator: 9-byte report
    DONGLE_FRAME_MOUSE_RELATIVE = 6,            // host -> emulator: 9-byte report
    DONGLE_FRAME_KEYBOARD = 7,                  // host -> emulator: 8-byte report
    DONGLE_FRAME_REMOTE_WAKEUP = 8,             // host -> emulator
    DONGLE_FRAME_STATE = 9,                     // adapter -> host: KVMAdapterState
    DONGLE_FRAME_SYNC_REPLY = 13,               // adapter -> host: 1 byte
    DONGLE_FRAME_GET_DEVICE_DESCRIPTOR = 15,    // emulator -> host
    DONGLE_FRAME_DESCRIPTOR = 16,               // host -> emulator
    DONGLE_FRAME_GET_CONFIG_DESCRIPTOR = 17,    // emulator -> host
    DONGLE_FRAME_GET_REPORT_DESCRIPTOR = 18,    // emulator -> host
    DONGLE_FRAME_GET_STRING_DESCRIPTORS = 19,   // emulator -> host
    DONGLE_FRAME_EMULATOR_REENUMERATE = 20,     // host -> emulator
    DONGLE_FRAME_QUERY = 21,                    // host -> adapter
    DONGLE_FRAME_GET_USER_SETTINGS_ACK = 23,    // emulator -> host: text
    DONGLE_FRAME_SET_USER_SETTINGS_ACK = 25,    // emulator -> host
    DONGLE_FRAME_IGNORED = 26,                  // emulator -> host, not acted upon
    DONGLE_FRAME_SET_USER_SETTINGS = 27,        // host -> emulator: 18 bytes
    DONGLE_FRAME_HID_REPORT_ISSUE = 28,         // emulator -> host
    DONGLE_FRAME_GPIO_COMMAND = 29,             // host -> ATX: 11 bytes
    DONGLE_FRAME_GPIO_LEVEL = 30,               // ATX -> host: 1 byte
    DONGLE_FRAME_GPIO_EDGES = 31,               // ATX -> host: 1 byte per edge
};

// The state byte an adapter reports in frames 3 and 9, and the values the
// client keeps in its place.
namespace KVMAdapterState {
constexpr uint8_t Alive = 0x01;             // adapter alive
constexpr uint8_t HostInitialised = 0x02;   // the host has initialised the adapter
constexpr uint8_t DeviceAttached = 0x04;    // emulated USB device attached to the target
constexpr uint8_t DeviceConfigured = 0x08;  // the target configured the emulated device
constexpr uint8_t TargetSuspended = 0x10;   // the target is suspended
constexpr uint8_t NotReported = 32;         // nothing reported since the link started
constexpr uint8_t LostContact = 64;         // the adapter fell silent
constexpr uint8_t EmulatorDisconnected = 128;
}  // namespace KVMAdapterState

// One application frame waiting in a queue: byte 0 the MIN id, byte 1 the
// payload length, then the payload.
class DongleFrameHeader {
public:
    DongleFrameHeader(uint8_t minId, const uint8_t* payload, uint8_t length) : bytes(length + 2u) {
        bytes[0] = minId;
        bytes[1] = length;
        for (unsigned i = 0; i < length; ++i) bytes[2 + i] = payload[i];
    }
    uint8_t minId() const { return bytes[0]; }
    uint8_t length() const { return bytes[1]; }
    const uint8_t* payload() const { return bytes.data() + 2; }

private:
    std::vector<uint8_t> bytes;
};

// Frames handed from one link thread to another. Whoever takes a frame owns
// it; a null entry tells the consuming thread to end. At most
// kDongleFrameQueueFrames wait in each direction.
using DongleFrameQueue = HandOffQueue<std::unique_ptr<DongleFrameHeader>>;
inline constexpr std::size_t kDongleFrameQueueFrames = 1024;
