/*
 * Converts headers, isochronous descriptors and setup packets between wire bytes and structs in
 * host order. Each decoder and its encoder use the same offsets, so the two must change together.
 * Header and descriptor words are big-endian, setup words little-endian. No length is checked: the
 * caller provides 48 bytes for a header and 16 for a descriptor.
 */
#include "UsbipProtocol.h"

#include <cstring>

namespace usbip {

Header decodeHeader(const uint8_t* in) {
    Header h;
    h.command = readBe32(in + 0);
    h.seqnum = readBe32(in + 4);
    h.devid = readBe32(in + 8);
    h.direction = readBe32(in + 12);
    h.ep = readBe32(in + 16);
    h.word20 = readBe32(in + 20);
    h.word24 = readBe32(in + 24);
    h.startFrame = readBe32(in + 28);
    h.numberOfPackets = readBe32(in + 32);
    h.word36 = readBe32(in + 36);
    std::memcpy(h.setup.data(), in + 40, 8);
    return h;
}

void encodeHeader(const Header& h, uint8_t* out) {
    writeBe32(out + 0, h.command);
    writeBe32(out + 4, h.seqnum);
    writeBe32(out + 8, h.devid);
    writeBe32(out + 12, h.direction);
    writeBe32(out + 16, h.ep);
    writeBe32(out + 20, h.word20);
    writeBe32(out + 24, h.word24);
    writeBe32(out + 28, h.startFrame);
    writeBe32(out + 32, h.numberOfPackets);
    writeBe32(out + 36, h.word36);
    std::memcpy(out + 40, h.setup.data(), 8);
}

IsoDescriptor decodeIsoDescriptor(const uint8_t* in) {
    IsoDescriptor d;
    d.offset = readBe32(in);
    d.length = readBe32(in + 4);
    d.actualLength = readBe32(in + 8);
    // Read unsigned and then reinterpreted, so 0xFFFFFF98 becomes -104.
    d.status = static_cast<int32_t>(readBe32(in + 12));
    return d;
}

void encodeIsoDescriptor(const IsoDescriptor& d, uint8_t* out) {
    writeBe32(out, d.offset);
    writeBe32(out + 4, d.length);
    writeBe32(out + 8, d.actualLength);
    writeBe32(out + 12, static_cast<uint32_t>(d.status));
}

Setup decodeSetup(const std::array<uint8_t, 8>& r) {
    Setup s;
    s.bmRequestType = r[0];
    s.bRequest = r[1];
    // Low byte first: the bytes 00 01 give 0x0100. Reading these with readBe32 would swap them.
    s.wValue = uint16_t(r[2] | (r[3] << 8));
    s.wIndex = uint16_t(r[4] | (r[5] << 8));
    s.wLength = uint16_t(r[6] | (r[7] << 8));
    return s;
}

std::array<uint8_t, 8> encodeSetup(const Setup& s) {
    // The casts keep the low eight bits, so 0x0100 goes out as 00 and then 01.
    return {s.bmRequestType, s.bRequest, uint8_t(s.wValue), uint8_t(s.wValue >> 8),
            uint8_t(s.wIndex), uint8_t(s.wIndex >> 8), uint8_t(s.wLength), uint8_t(s.wLength >> 8)};
}

}  // namespace usbip
