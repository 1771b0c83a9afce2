#pragma once
// Payloads of the KVM feature (the ids that carry them say KVMPayload in
// EventIds.def; KVMPayloads.cpp checks them). Unlike QualifiedAddressPayload,
// every one of them takes the connection id FIRST and the device address
// second.

#include <wx/object.h>
#include <wx/string.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

class KVMIPDongleStatePayload : public wxObject {
public:
    KVMIPDongleStatePayload() = default;
    KVMIPDongleStatePayload(uint16_t connectionId, uint32_t address, uint8_t state)
        : connectionId(connectionId), address(address), state(state) {}

    uint16_t connectionId = 0;
    uint32_t address = 0;
    uint8_t state = 0;  // the adapter's link state
};

class KVMIPDongleRequestPayload : public wxObject {
public:
    KVMIPDongleRequestPayload() = default;
    KVMIPDongleRequestPayload(uint16_t connectionId, uint32_t address, int32_t argument, const wxString& text)
        : connectionId(connectionId), address(address), argument(argument), text(text) {}

    uint16_t connectionId = 0;
    uint32_t address = 0;
    int32_t argument = 0;  // e.g. the baud rate
    wxString text;         // e.g. an adapter command
};

class KVMIPATXGPIORequestPayload : public wxObject {
public:
    KVMIPATXGPIORequestPayload() = default;
    KVMIPATXGPIORequestPayload(uint16_t connectionId, uint32_t address)
        : connectionId(connectionId), address(address) {}

    uint16_t connectionId = 0;
    uint32_t address = 0;
};

class KVMIPATXGPIOResponsePayload : public wxObject {
public:
    KVMIPATXGPIOResponsePayload() = default;
    KVMIPATXGPIOResponsePayload(uint16_t connectionId, uint32_t address, uint8_t level)
        : connectionId(connectionId), address(address), level(level) {}

    uint16_t connectionId = 0;
    uint32_t address = 0;
    uint8_t level = 0;
};

class KVMIPEmulatorMouseModePayload : public wxObject {
public:
    KVMIPEmulatorMouseModePayload() = default;
    KVMIPEmulatorMouseModePayload(uint16_t connectionId, uint32_t address, uint32_t mode)
        : connectionId(connectionId), address(address), mode(mode) {}

    uint16_t connectionId = 0;
    uint32_t address = 0;
    uint32_t mode = 0;
};

// Ctrl+Alt+Del as a keyboard report carries it (modifier bits, key usage),
// sent by the viewer and by the keyboard passthrough alike.
namespace hidkeys {
constexpr uint8_t kLeftCtrlAndAlt = 0x05;
constexpr uint8_t kDelete = 0x4C;
}  // namespace hidkeys

// A request for the emulator adapter with its 20-byte body.
class KVMIPEmulatorRequestPayload : public wxObject {
public:
    static constexpr std::size_t kBodySize = 20;

    KVMIPEmulatorRequestPayload() = default;
    KVMIPEmulatorRequestPayload(uint16_t connectionId, uint32_t address, const std::array<uint8_t, kBodySize>& request)
        : connectionId(connectionId), address(address), request(request) {}
    // A shorter body (a keyboard report, say) is zero-filled; a longer one is cut.
    KVMIPEmulatorRequestPayload(uint16_t connectionId, uint32_t address, const uint8_t* body, std::size_t length)
        : connectionId(connectionId), address(address) {
        if (body) std::copy_n(body, std::min(length, kBodySize), request.begin());
    }

    uint16_t connectionId = 0;
    uint32_t address = 0;
    std::array<uint8_t, kBodySize> request{};
};

class KVMIPSetResolutionPayload : public wxObject {
public:
    KVMIPSetResolutionPayload() = default;
    KVMIPSetResolutionPayload(uint16_t connectionId, uint32_t address, int64_t value)
        : connectionId(connectionId), address(address), value(value) {}

    uint16_t connectionId = 0;
    uint32_t address = 0;
    int64_t value = 0;  // the chosen capture format
};

class KVMIPTakeScreenshotEventPayload : public wxObject {
public:
    KVMIPTakeScreenshotEventPayload() = default;
    KVMIPTakeScreenshotEventPayload(uint16_t connectionId, uint32_t address, const wxString& fileName)
        : connectionId(connectionId), address(address), fileName(fileName) {}

    uint16_t connectionId = 0;
    uint32_t address = 0;
    wxString fileName;
};
