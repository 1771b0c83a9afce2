/*
 * Rewrites two kinds of transfer answer inside the received message. Unpacking an isochronous
 * answer runs in two phases: it first validates every count and descriptor while only reading,
 * then grows the payload and spreads the packets out. Configuration descriptors go through a
 * separate test and patch, which overwrites single bytes and so keeps the message's size. Nothing
 * is kept between calls; all state lives in the message passed in.
 */
#include "TransferRewrites.h"

#include <wx/log.h>

#include <cstring>
#include <vector>

#include "MessageCatalogue.h"
#include "MessageLayouts.h"
#include "ServerMessages.h"
#include "WireFields.h"

namespace rewrite {

namespace {

namespace Iso = layout::IsoTransferAck;
namespace Ctrl = layout::CtrlTransferAck;

// Setup packet bytes of the echoed request, and descriptor codes.
constexpr uint32_t kCtrlRequestType = Ctrl::setup.offset;
constexpr uint32_t kCtrlRequest = Ctrl::setup.offset + 1;
constexpr uint32_t kCtrlDescriptorType = Ctrl::setup.offset + 3;  // high byte of wValue
constexpr uint8_t kDeviceToHost = 0x80;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kConfigurationDescriptor = 2;
constexpr uint8_t kInterfaceDescriptor = 4;
constexpr uint8_t kMassStorageClass = 8;
constexpr uint8_t kProtocolUAS = 0x62;
constexpr uint8_t kProtocolBulkOnly = 0x50;

}  // namespace

wxString unpackPackedIsoTransferAck(Message& m) {
    const uint32_t L = m.payloadLength();
    // Must come first: the status read needs the fixed part, and the unsigned subtractions from L
    // below would wrap on a shorter payload.
    if (L < Iso::kFixedLength)
        return wxString::Format("payload of %u bytes is shorter than the %u byte fixed part", L, Iso::kFixedLength);
    wire::Reader r(m);
    const int32_t status = r.i32(Iso::status.offset);
    // The status doubles as the packed byte count when it is not negative.
    if (status < 0) {
        m.header().type = typeByte(MsgType::IsoTransferAck);
        return {};
    }

    // The packed data follows the descriptors and fills the payload's end.
    const uint32_t packed = static_cast<uint32_t>(status);
    if (packed > L - Iso::kFixedLength)
        return wxString::Format("packed byte count %u does not fit a payload of %u bytes", packed, L);
    // The packet count is derived from the space between the fixed part and the packed data; the
    // check above keeps this subtraction from wrapping.
    const uint32_t n = (L - Iso::kFixedLength - packed) / Iso::kDescriptorSize;
    const uint32_t dataStart = Iso::kDescriptorsOffset + n * Iso::kDescriptorSize;

    // Where each packet starts in the expanded form, and what it really holds.
    std::vector<uint32_t> start(n), actual(n);
    uint64_t total = 0;        // sum of the packet lengths: the expanded data
    uint64_t actualTotal = 0;  // sum of the actual lengths: the packed data
    for (uint32_t i = 0; i < n; ++i) {
        const auto d = isoAckDescriptor(m, i);
        if (!d) return wxString::Format("descriptor %u lies past the end", i);
        if (d->actualLength > d->length)
            return wxString::Format("packet %u has actual length %u above its length %u", i, d->actualLength,
                                    d->length);
        // The clamp only keeps the cast from wrapping; total holds the true sum, which the cap
        // check tests before any start is used.
        start[i] = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
        actual[i] = d->actualLength;
        total += d->length;
        actualTotal += d->actualLength;
    }
    // This equality lets the move loop count down from packed without going below zero.
    if (actualTotal != packed)
        return wxString::Format("actual lengths add up to %llu, not to the packed byte count %u",
                                static_cast<unsigned long long>(actualTotal), packed);
    if (dataStart + total > kMaxMessageSize)
        return wxString::Format("expanded message of %llu bytes is over the message cap",
                                static_cast<unsigned long long>(dataStart + total));

    const uint32_t newLength = static_cast<uint32_t>(Iso::kFixedLength + n * Iso::kDescriptorSize + total);
    if (!m.resizePayload(newLength)) return "out of memory while unpacking";

    // Taken only after the resize, which may move the buffer.
    uint8_t* data = m.data() + dataStart;
    uint32_t from = packed;  // end of the packed data not yet moved
    // With lengths 100, 100, 100 and actual lengths 10, 20, 30, packed is 60: packet 2 moves from
    // 30 to 200, then packet 1 from 10 to 100. Packet 0 already starts at 0, so the loop stops
    // before it.
    for (uint32_t i = n; i-- > 1;) {
        from -= actual[i];
        if (actual[i] && start[i] != from) std::memmove(data + start[i], data + from, actual[i]);
    }
    m.header().type = typeByte(MsgType::IsoTransferAck);
    return {};
}

bool isConfigurationDescriptorAnswer(const Message& m) {
    if (m.payloadLength() < Ctrl::kFixedLength) return false;
    wire::Reader r(m);
    return r.i32(Ctrl::status.offset) >= 0 && r.u8(kCtrlRequestType) == kDeviceToHost && r.u8(kCtrlRequest) == kGetDescriptor &&
           r.u8(kCtrlDescriptorType) == kConfigurationDescriptor;
}

// Does not check which request was answered; isConfigurationDescriptorAnswer tells whether the
// data may be read as descriptors.
unsigned hideUASInterfaces(Message& m) {
    if (m.payloadLength() < Ctrl::kFixedLength) return 0;
    const int32_t stated = wire::Reader(m).i32(Ctrl::dataLength.offset);
    if (stated <= 0) return 0;
    // The server's length may claim more than it sent: walk only what is there.
    const uint64_t len = std::min<uint64_t>(static_cast<uint32_t>(stated), m.size() - Ctrl::kDataOffset);
    uint8_t* d = m.data() + Ctrl::kDataOffset;
    unsigned changed = 0;
    uint64_t p = 0;
    // Each step needs the length byte at p and the type byte at p + 1. After a 9-byte
    // configuration descriptor, an interface at p = 9 has its class at 14 and its protocol at 16.
    while (p + 1 < len) {
        if (d[p + 1] == kInterfaceDescriptor) {
            if (p + 7 >= len) break;
            if (d[p + 5] == kMassStorageClass && d[p + 7] == kProtocolUAS) {
                wxLogMessage("Skipping UASP for device %u because server doesnt support it", m.header().address);
                d[p + 7] = kProtocolBulkOnly;
                ++changed;
            }
        }
        // A zero length would keep p in place and loop forever.
        if (d[p] == 0) break;
        p += d[p];
    }
    return changed;
}

}  // namespace rewrite
