/*
 * Builds the client's outgoing messages, each as one block: a header, fixed fields at the offsets
 * from MessageLayouts.h and, for some types, a tail of variable length. Messages of fixed size
 * come from makeMessage, those with a text or opaque tail from withTail, and device transfers from
 * transferRequest, which leaves room for OUT data. Transfer builders come in pairs: the WithRoom
 * form fills the fixed fields, and the other form calls it and then copies the data in through
 * transferOutData. A payload over kMaxPayloadLength gives a null message just as a lack of memory
 * does, so the builders test a message before they write to it.
 */
#include "ClientMessages.h"

#include <wx/tokenzr.h>

#include <cstring>

#include "MessageLayouts.h"
#include "WireFields.h"

namespace {

// The span only borrows the string's bytes, so the string must live until they have been copied.
std::span<const uint8_t> asBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The result is an owned copy, because the buffer from utf8_str may merely point into `text`. Its
// length comes from the buffer, so a zero inside the text does not cut it short.
std::string utf8(const wxString& text) {
    const wxScopedCharBuffer b = text.utf8_str();
    return std::string(b.data(), b.length());
}

// A message whose payload is `fixed` bytes of fields followed by `tail`.
Message withTail(MsgType type, uint32_t fixed, std::span<const uint8_t> tail, uint32_t address = 0) {
    // The limit is checked by subtraction, before anything is added or narrowed, so the 32-bit sum
    // below cannot wrap. This needs `fixed` to be no larger than kMaxPayloadLength.
    if (tail.size() > kMaxPayloadLength - fixed) return {};
    Message m = makeMessage(type, fixed + static_cast<uint32_t>(tail.size()), address);
    // Writer offsets count from the start of the message, so the header's size is added to reach
    // the payload.
    if (m && !tail.empty()) wire::Writer(m).bytes(kMsgHeaderSize + fixed, tail);
    return m;
}

// Shared by ClearHalt and Unlink, whose payload is the endpoint alone; the request id travels in
// the header.
Message endpointMessage(MsgType type, uint32_t address, uint32_t requestId, uint32_t endpoint) {
    Message m = makeMessage(type, layout::Endpoint::kPayloadLength, address);
    if (!m) return m;
    m.header().requestId = requestId;
    wire::Writer(m).put<uint32_t>(layout::Endpoint::endpoint.offset, endpoint);
    return m;
}

// A transfer request the driver builds from a kernel request, with room for
// its OUT data after the fixed part.
Message transferRequest(MsgType type, uint32_t fixed, uint32_t outLength, uint32_t address, uint32_t requestId,
                        uint32_t timeoutMs) {
    // `fixed` must already be within kMaxPayloadLength, or this unsigned subtraction would wrap
    // and let any length through. The isochronous builder, whose fixed part grows with the packet
    // count, checks that first.
    if (outLength > kMaxPayloadLength - fixed) return {};
    // The OUT data is read straight into the room after the fixed fields.
    Message m = Message::createForOverwrite(typeByte(type), fixed + outLength, fixed, address);
    if (!m) return m;
    m.header().timeoutMs = timeoutMs;
    m.header().requestId = requestId;
    return m;
}

}  // namespace

std::span<uint8_t> transferOutData(Message& m);

namespace {

// The message must have been built with room for exactly outData.size() bytes, as the copy takes
// its length from the source. A null message passes through unchanged.
Message withOutData(Message m, std::span<const uint8_t> outData) {
    if (m && !outData.empty()) std::memcpy(transferOutData(m).data(), outData.data(), outData.size());
    return m;
}

}  // namespace

ClientVersion ClientVersion::parse(const wxString& text) {
    uint8_t parts[3] = {};
    // Empty tokens are kept so that later parts hold their place: "6..2" gives {6, 0, 2}, not {6,
    // 2, 0}.
    wxStringTokenizer t(text, ".", wxTOKEN_RET_EMPTY_ALL);
    for (int i = 0; i < 3 && t.HasMoreTokens(); ++i) {
        unsigned long v = 0;
        // A part that is not wholly a number, or does not fit a byte, stays 0: "6.300.1" gives {6,
        // 0, 1}. A fourth part is never read.
        if (t.GetNextToken().ToCULong(&v) && v <= 255) parts[i] = static_cast<uint8_t>(v);
    }
    return {parts[0], parts[1], parts[2]};
}

Message buildEmpty(MsgType type, uint32_t address) { return makeMessage(type, 0, address); }

Message buildClientHello(const wxString& identity, const wxString& hostname, ClientVersion version) {
    namespace L = layout::ClientHello;
    Message m = makeMessage(MsgType::ClientHello, L::kPayloadLength);
    if (!m) return m;
    wire::Writer w(m);
    w.text(L::identity, identity);
    w.text(L::hostname, hostname.BeforeFirst('.'));
    w.put<uint8_t>(L::versionMajor.offset, version.major);
    w.put<uint8_t>(L::versionMinor.offset, version.minor);
    w.put<uint8_t>(L::versionRevision.offset, version.revision);
    return m;
}

Message buildClientTimeReply(uint32_t seconds) {
    Message m = makeMessage(MsgType::ClientTimeReply, layout::ClientTimeReply::kPayloadLength);
    if (m) wire::Writer(m).put<uint32_t>(layout::ClientTimeReply::seconds.offset, seconds);
    return m;
}

Message buildSetDebugLevel(uint8_t level, const wxString& tag) {
    namespace L = layout::SetDebugLevel;
    Message m = makeMessage(MsgType::SetDebugLevel, L::kPayloadLength);
    if (!m) return m;
    wire::Writer w(m);
    w.put<uint8_t>(L::level.offset, level);
    w.textFillingField(L::tag, tag);
    return m;
}

Message buildClearHalt(uint32_t address, uint32_t requestId, uint32_t endpoint) {
    return endpointMessage(MsgType::ClearHalt, address, requestId, endpoint);
}

// The header carries the id of the transfer to cancel, not a new id for the Unlink itself.
Message buildUnlink(uint32_t address, uint32_t requestIdToCancel, uint32_t endpoint) {
    return endpointMessage(MsgType::Unlink, address, requestIdToCancel, endpoint);
}

Message buildCtrlTransferWithRoom(uint32_t address, uint32_t requestId, uint32_t flags,
                                  std::span<const uint8_t, 8> setup, uint32_t outLength) {
    namespace L = layout::CtrlTransfer;
    Message m = transferRequest(MsgType::CtrlTransfer, L::kFixedLength, outLength, address, requestId, L::kTimeoutMs);
    if (!m) return m;
    wire::Writer w(m);
    w.put<uint32_t>(L::flags.offset, flags);
    w.bytes(L::setup.offset, setup);
    return m;
}

Message buildCtrlTransfer(uint32_t address, uint32_t requestId, uint32_t flags, std::span<const uint8_t, 8> setup,
                          std::span<const uint8_t> outData) {
    // Checked before the cast to 32 bits: a size of 4294967304 would become 8, pass the later
    // check and leave far too little room for the copy. The exact limit, less the fixed fields, is
    // applied in transferRequest.
    if (outData.size() > kMaxPayloadLength) return {};
    Message m = buildCtrlTransferWithRoom(address, requestId, flags, setup, static_cast<uint32_t>(outData.size()));
    return withOutData(std::move(m), outData);
}

// `length` is what the dataLength field tells the server, while `outLength` is the room in this
// message. They differ for an IN request: reading 512 bytes has length 512 and outLength 0.
Message buildBulkIntTransferWithRoom(uint32_t address, uint32_t requestId, uint32_t endpoint, uint8_t flags,
                                     uint32_t pipe, uint32_t length, uint32_t outLength) {
    namespace L = layout::BulkIntTransfer;
    Message m = transferRequest(MsgType::BulkIntTransfer, L::kFixedLength, outLength, address, requestId, L::kTimeoutMs);
    if (!m) return m;
    wire::Writer w(m);
    w.put<uint32_t>(L::endpoint.offset, endpoint);
    w.put<uint8_t>(L::flags.offset, flags);
    w.put<uint32_t>(L::pipe.offset, pipe);
    w.put<uint32_t>(L::dataLength.offset, length);
    return m;
}

Message buildBulkIntTransfer(uint32_t address, uint32_t requestId, uint32_t endpoint, uint8_t flags, uint32_t pipe,
                             uint32_t length, std::span<const uint8_t> outData) {
    if (outData.size() > kMaxPayloadLength) return {};
    Message m = buildBulkIntTransferWithRoom(address, requestId, endpoint, flags, pipe, length,
                                             static_cast<uint32_t>(outData.size()));
    return withOutData(std::move(m), outData);
}

Message buildIsoTransferWithRoom(uint32_t address, uint32_t requestId, uint32_t endpoint, uint8_t flags,
                                 std::span<const uint8_t, 8> kernelFields, uint32_t packetCount, uint32_t outLength) {
    namespace L = layout::IsoTransfer;
    // Worked out in 64 bits, since a large packetCount times the descriptor size can exceed 32
    // bits. The check that follows makes the later narrowing exact.
    const uint64_t fixed = L::kFixedLength + uint64_t(packetCount) * L::kDescriptorSize;
    if (fixed > kMaxPayloadLength) return {};
    // The descriptors count as part of the fixed length, so the OUT room starts after the last of
    // them. The time-out is 0 here, unlike the other two transfer types.
    Message m = transferRequest(MsgType::IsoTransfer, static_cast<uint32_t>(fixed), outLength, address, requestId, 0);
    if (!m) return m;
    wire::Writer w(m);
    w.put<uint32_t>(L::endpoint.offset, endpoint);
    w.put<uint8_t>(L::flags.offset, flags);
    w.bytes(L::kernelFields.offset, kernelFields);
    // Must be in place before transferOutData is called, which reads it back to find where the
    // descriptors end.
    w.put<uint32_t>(L::packetCount.offset, packetCount);
    return m;
}

Message buildIsoTransfer(uint32_t address, uint32_t requestId, uint32_t endpoint, uint8_t flags,
                         std::span<const uint8_t, 8> kernelFields, std::span<const uint32_t> packetLengths,
                         std::span<const uint8_t> outData) {
    // Both sizes are bounded so that the casts below keep their value; the combined size is
    // checked in buildIsoTransferWithRoom and transferRequest.
    if (outData.size() > kMaxPayloadLength || packetLengths.size() > kMaxPayloadLength) return {};
    Message m = buildIsoTransferWithRoom(address, requestId, endpoint, flags, kernelFields,
                                         static_cast<uint32_t>(packetLengths.size()),
                                         static_cast<uint32_t>(outData.size()));
    // The test of `m` is part of the loop condition because setIsoPacketLength writes without
    // checking for a null message.
    for (size_t i = 0; m && i < packetLengths.size(); ++i)
        setIsoPacketLength(m, static_cast<uint32_t>(i), packetLengths[i]);
    return withOutData(std::move(m), outData);
}

// Finds the area from the message alone, by its type and, for isochronous transfers, its packet
// count. The span points into the message's own buffer, so it is usable only as long as that
// buffer is.
std::span<uint8_t> transferOutData(Message& m) {
    if (!m) return {};
    uint64_t at = 0;
    switch (static_cast<MsgType>(m.type())) {
        case MsgType::CtrlTransfer: at = layout::CtrlTransfer::kDataOffset; break;
        case MsgType::BulkIntTransfer: at = layout::BulkIntTransfer::kDataOffset; break;
        case MsgType::IsoTransfer:
            // With 3 packets the data starts three descriptor sizes after kDescriptorsOffset. The
            // product is taken in 64 bits so that the comparison with the message size below sees
            // the true offset.
            at = layout::IsoTransfer::kDescriptorsOffset +
                 uint64_t(wire::Reader(m).get<uint32_t>(layout::IsoTransfer::packetCount)) *
                     layout::IsoTransfer::kDescriptorSize;
            break;
        default: return {};
    }
    // An offset equal to the size is allowed and gives an empty span, as for a request without OUT
    // data.
    if (at > m.size()) return {};
    return {m.data() + at, m.size() - static_cast<size_t>(at)};
}

// `index` counts from 0 and must be below the packetCount the message was built with. The length
// goes at the very start of its descriptor, and the rest of the descriptor is left alone.
void setIsoPacketLength(Message& m, uint32_t index, uint32_t length) {
    namespace L = layout::IsoTransfer;
    wire::Writer(m).put<uint32_t>(static_cast<uint32_t>(L::kDescriptorsOffset + uint64_t(index) * L::kDescriptorSize),
                                  length);
}

Message buildInternalCtrlTransfer(uint32_t address, uint64_t context, std::span<const uint8_t, 8> setup,
                                  std::span<const uint8_t> outData) {
    namespace L = layout::InternalCtrlTransfer;
    // The setup field is the whole fixed part, so its width is also where the OUT data begins
    // within the payload.
    Message m = withTail(MsgType::InternalCtrlTransfer, L::setup.width, outData, address);
    if (!m) return m;
    m.header().context = context;
    wire::Writer(m).bytes(L::setup.offset, setup);
    return m;
}

Message buildRenameServer(const wxString& name) {
    // The temporary string lives until the end of this statement, by which time withTail has
    // copied its bytes.
    return withTail(MsgType::RenameServer, 0, asBytes(utf8(name)));
}

Message buildSetDeviceNickname(uint16_t idVendor, uint16_t idProduct, uint32_t address, const wxString& nickname,
                               const wxString& serial) {
    namespace L = layout::SetDeviceNickname;
    // The device's address is a payload field in this message, so none is passed for the header.
    Message m = makeMessage(MsgType::SetDeviceNickname, L::kPayloadLength);
    if (!m) return m;
    wire::Writer w(m);
    w.put<uint16_t>(L::idVendor.offset, idVendor);
    w.put<uint16_t>(L::idProduct.offset, idProduct);
    w.put<uint32_t>(L::address.offset, address);
    w.text(L::nickname, nickname);
    w.text(L::serial, serial);
    return m;
}

Message buildTextWithZero(MsgType type, const wxString& text, uint32_t address) {
    std::string bytes = utf8(text);
    // The zero is added to the string itself so that it counts in the payload length: "abc" sends
    // 4 bytes, and an empty text still sends 1.
    bytes.push_back('\0');
    return withTail(type, 0, asBytes(bytes), address);
}

Message buildReverseClient(MsgType type, const wxString& host, int port) {
    // For host "pc7" and port 80 the payload is "pc7:80" and its zero, 7 bytes.
    return buildTextWithZero(type, wxString::Format("%s:%d", host, port));
}

Message buildPortPower(uint32_t address, bool on) {
    Message m = makeMessage(MsgType::PortPower, layout::PortPower::kPayloadLength, address);
    if (m) wire::Writer(m).put<uint32_t>(layout::PortPower::on.offset, on ? 1 : 0);
    return m;
}

// The bytes are copied as they are, with no length field added; the payload length alone tells
// their size.
Message buildOpaque(MsgType type, std::span<const uint8_t> bytes, uint32_t address) {
    return withTail(type, 0, bytes, address);
}

Message buildIgnoreDevice(uint16_t idVendor, uint16_t idProduct, bool bySerial, const wxString& serial) {
    namespace L = layout::IgnoreDevice;
    Message m = makeMessage(MsgType::IgnoreDevice, L::kPayloadLength);
    if (!m) return m;
    wire::Writer w(m);
    w.put<uint16_t>(L::idVendor.offset, idVendor);
    w.put<uint16_t>(L::idProduct.offset, idProduct);
    w.put<uint8_t>(L::bySerial.offset, bySerial ? 1 : 0);
    // Without bySerial the serial passed in is ignored and its field stays zero.
    if (bySerial) w.text(L::serial, serial);
    return m;
}

Message buildDevicePassword(uint32_t address, const wxString& digestHex, const wxString& user) {
    namespace L = layout::DevicePassword;
    const std::string userBytes = utf8(user);
    // The user name follows the digest without a terminating zero, so its length is the payload
    // length less the digest's width. An empty name leaves just the digest.
    Message m = withTail(MsgType::DevicePassword, L::digest.width, asBytes(userBytes), address);
    if (m) wire::Writer(m).encodedText(L::digest, utf8(digestHex), L::digest.width);
    return m;
}

Message buildToggleZelvio(bool on) {
    Message m = makeMessage(MsgType::ToggleZelvio, layout::ToggleZelvio::kPayloadLength);
    // The switch is a single byte here, whereas PortPower sends its own as 32 bits.
    if (m) wire::Writer(m).put<uint8_t>(layout::ToggleZelvio::on.offset, on ? 1 : 0);
    return m;
}

// The header's address names the device, and the payload holds only the id of the connection that
// is to receive it.
Message buildSendToGadget(uint32_t address, uint16_t targetConnectionId) {
    Message m = makeMessage(MsgType::SendToGadget, layout::SendToGadget::kPayloadLength, address);
    if (m) wire::Writer(m).put<uint16_t>(layout::SendToGadget::targetConnectionId.offset, targetConnectionId);
    return m;
}
