#pragma once
// The kernel's USB/IP wire format between vhci_hcd and the driver: 48-byte
// big-endian headers, followed by OUT or IN data and, for isochronous
// transfers, 16-byte packet descriptors.

#include <array>
#include <cstddef>
#include <cstdint>

namespace usbip {

constexpr uint32_t CMD_SUBMIT = 1;
constexpr uint32_t CMD_UNLINK = 2;
constexpr uint32_t RET_SUBMIT = 3;
constexpr uint32_t RET_UNLINK = 4;

constexpr uint32_t DIR_OUT = 0;
constexpr uint32_t DIR_IN = 1;

constexpr std::size_t HEADER_SIZE = 48;
constexpr std::size_t ISO_DESCRIPTOR_SIZE = 16;

// Status the kernel expects in the RET_UNLINK of a cancelled request.
constexpr int32_t STATUS_CONNECTION_RESET = -104;

// The kernel's pipe kinds, as the server messages carry them.
constexpr uint32_t PIPE_ISOCHRONOUS = 0;
constexpr uint32_t PIPE_INTERRUPT = 1;
constexpr uint32_t PIPE_CONTROL = 2;
constexpr uint32_t PIPE_BULK = 3;

// One header with every 32-bit field in host order. The words at 20 to 39
// mean different things per command; the accessors below name them.
struct Header {
    uint32_t command = 0;
    uint32_t seqnum = 0;
    uint32_t devid = 0;
    uint32_t direction = 0;
    uint32_t ep = 0;
    uint32_t word20 = 0;  // transfer_flags | status | seqnum to cancel
    uint32_t word24 = 0;  // transfer_buffer_length | actual_length
    uint32_t startFrame = 0;
    uint32_t numberOfPackets = 0;
    uint32_t word36 = 0;  // interval | error_count
    std::array<uint8_t, 8> setup{};  // USB order, copied as it stands

    uint32_t transferFlags() const { return word20; }
    uint32_t transferBufferLength() const { return word24; }
    uint32_t unlinkSeqnum() const { return word20; }
    int32_t status() const { return static_cast<int32_t>(word20); }
    uint32_t actualLength() const { return word24; }
    int32_t errorCount() const { return static_cast<int32_t>(word36); }

    void setStatus(int32_t s) { word20 = static_cast<uint32_t>(s); }
    void setActualLength(uint32_t n) { word24 = n; }
    void setErrorCount(int32_t n) { word36 = static_cast<uint32_t>(n); }

    // A CMD_SUBMIT carries isochronous packets when this is not 0. The kernel
    // sends 0 on every other submit (older kernels sent 0xffffffff, which no
    // request of ours is taken to mean).
    bool isIsochronous() const { return numberOfPackets != 0 && numberOfPackets != 0xffffffffu; }
};

Header decodeHeader(const uint8_t* in);
void encodeHeader(const Header& header, uint8_t* out);

// One isochronous packet descriptor, host order.
struct IsoDescriptor {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t actualLength = 0;
    int32_t status = 0;
};

IsoDescriptor decodeIsoDescriptor(const uint8_t* in);
void encodeIsoDescriptor(const IsoDescriptor& d, uint8_t* out);

// The setup packet of a control request.
struct Setup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

Setup decodeSetup(const std::array<uint8_t, 8>& raw);
std::array<uint8_t, 8> encodeSetup(const Setup& s);

// Standard requests the driver looks at.
constexpr uint8_t REQ_CLEAR_FEATURE = 1;
constexpr uint8_t REQ_SET_FEATURE = 3;
constexpr uint8_t REQ_SET_ADDRESS = 5;
constexpr uint8_t REQ_GET_DESCRIPTOR = 6;
constexpr uint8_t REQ_SET_CONFIGURATION = 9;

// Byte order helpers for the wire.
inline uint32_t readBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void writeBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace usbip
