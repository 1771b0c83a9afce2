// Compile-time checks that the three descriptions of the messages agree: the
// header struct against its field table, and the size column of
// MessageTypes.def against the layouts of MessageLayouts.h. A change to one
// that the others do not follow fails the build here.

#include <cstddef>

#include "Message.h"
#include "MessageCatalogue.h"
#include "MessageLayouts.h"

namespace {

// Gives the size column of MessageTypes.def for a type as a constant, which is what lets the
// static_asserts below compare it with the layouts.
constexpr uint32_t catalogued(MsgType type) {
    // The cases come from the same list as the enumerators of MsgType, so a type added to the list
    // gets its case without a change here.
    switch (type) {
#define ORV_MSG(value, name, dir, answer, kind, payload, size, rule) \
    case MsgType::name:                                             \
        return size;
#include "MessageTypes.def"
#undef ORV_MSG
    }
    // Reached only by a value that is no enumerator of MsgType.
    return 0;
}

// The payload bytes up to the end of a field.
constexpr uint32_t upTo(const wire::Field& f) { return f.end() - kMsgHeaderSize; }
// Both numbers must match: a field of the right width at a shifted offset fails, and so does one
// of the wrong width at the right offset.
constexpr bool fieldOf(std::size_t offset, std::size_t size, const wire::Field& f) {
    return offset == f.offset && size == f.width;
}

namespace H = layout::Header;
// The one-byte type is followed by timeoutMs at offset 1, so these checks hold only while the
// header struct has no padding between its members.
static_assert(fieldOf(offsetof(MsgHeader, type), sizeof(MsgHeader::type), H::type));
static_assert(fieldOf(offsetof(MsgHeader, timeoutMs), sizeof(MsgHeader::timeoutMs), H::timeoutMs));
static_assert(fieldOf(offsetof(MsgHeader, requestId), sizeof(MsgHeader::requestId), H::requestId));
static_assert(fieldOf(offsetof(MsgHeader, reserved), sizeof(MsgHeader::reserved), H::reserved));
static_assert(fieldOf(offsetof(MsgHeader, context), sizeof(MsgHeader::context), H::context));
static_assert(fieldOf(offsetof(MsgHeader, address), sizeof(MsgHeader::address), H::address));
static_assert(fieldOf(offsetof(MsgHeader, length), sizeof(MsgHeader::length), H::length));
// The last field ends at 29 + 4 = 33, and the struct must be exactly that long, which also rules
// out padding at its end.
static_assert(H::length.end() == kMsgHeaderSize && sizeof(MsgHeader) == kMsgHeaderSize);

namespace L = layout;
static_assert(catalogued(MsgType::ClientHello) == L::ClientHello::kPayloadLength);
// Only the part a hello must have: 187 bytes after the 33 of the header end at offset 220, where
// the optional remoteAdmin begins.
static_assert(catalogued(MsgType::ServerHello) == L::ServerHello::kMinPayloadLength);
static_assert(catalogued(MsgType::ClientTimeReply) == L::ClientTimeReply::kPayloadLength &&
              upTo(L::ClientTimeReply::seconds) == L::ClientTimeReply::kPayloadLength);
// The tag ends at 34 + 32 = 66, so the payload is 66 - 33 = 33 bytes.
static_assert(catalogued(MsgType::SetDebugLevel) == L::SetDebugLevel::kPayloadLength &&
              upTo(L::SetDebugLevel::tag) == L::SetDebugLevel::kPayloadLength);
// 33 + 226 = 259 is the offset of clientId, the first of the optional fields.
static_assert(catalogued(MsgType::DeviceInfo) == L::DeviceInfo::kMinPayloadLength);
// 33 + 165 = 198, the end of the serial; the fields from there on are not part of the minimum.
static_assert(catalogued(MsgType::ServerConfigChanged) == L::ServerConfigChanged::kMinPayloadLength);
static_assert(catalogued(MsgType::ServerMessage) == L::ServerMessage::kMinPayloadLength &&
              L::ServerMessage::unread.end() == L::ServerMessage::kTextOffset);
static_assert(catalogued(MsgType::SetDeviceNickname) == L::SetDeviceNickname::kPayloadLength);
static_assert(catalogued(MsgType::IgnoreDevice) == L::IgnoreDevice::kPayloadLength);
static_assert(catalogued(MsgType::PortPower) == L::PortPower::kPayloadLength &&
              upTo(L::PortPower::on) == L::PortPower::kPayloadLength);
static_assert(catalogued(MsgType::ToggleZelvio) == L::ToggleZelvio::kPayloadLength &&
              upTo(L::ToggleZelvio::on) == L::ToggleZelvio::kPayloadLength);
// No length constant exists for this payload, so the end of its one field stands in: 33 + 8 - 33 =
// 8 bytes.
static_assert(catalogued(MsgType::DeviceBoundTime) == upTo(L::DeviceBoundTime::value));
// The count ends at 37, and the records must begin right there; a gap between them would shift
// every record that is read.
static_assert(catalogued(MsgType::AvailableGadgets) == upTo(L::AvailableGadgets::count) &&
              L::AvailableGadgets::count.end() == L::AvailableGadgets::kRecordsOffset);
// The digest fills offsets 33 to 64 and has no terminating zero, so the user text must start at
// exactly 65.
static_assert(catalogued(MsgType::DevicePassword) == upTo(L::DevicePassword::digest) &&
              L::DevicePassword::digest.end() == L::DevicePassword::kUserOffset);

// Result codes and endpoint requests.
static_assert(catalogued(MsgType::UnbindAck) == upTo(L::ResultCode::value));
// The acknowledgements in this group share one layout, a four-byte result at the start of the
// payload.
static_assert(catalogued(MsgType::ClearHaltAck) == upTo(L::ResultCode::value));
static_assert(catalogued(MsgType::BindAck) == upTo(L::ResultCode::value) &&
              L::BindAck::result.offset == L::ResultCode::value.offset);
static_assert(catalogued(MsgType::PortPowerAck) == upTo(L::ResultCode::value));
static_assert(catalogued(MsgType::DeviceLastAccess) == upTo(L::ResultCode::value));
static_assert(catalogued(MsgType::ClearHalt) == L::Endpoint::kPayloadLength &&
              catalogued(MsgType::Unlink) == L::Endpoint::kPayloadLength &&
              upTo(L::Endpoint::endpoint) == L::Endpoint::kPayloadLength);
// The chain has no gaps: result ends at 37, speed at 38, and the descriptors at 38 + 65,553 =
// 65,591, where the name starts.
static_assert(L::BindAck::speed.offset == L::BindAck::result.end() &&
              L::BindAck::descriptors.offset == L::BindAck::speed.end() &&
              L::BindAck::descriptors.end() == L::BindAck::kNameOffset);

// Transfers: the fixed part ends where the data or descriptors begin.
static_assert(catalogued(MsgType::CtrlTransfer) == L::CtrlTransfer::kFixedLength &&
              L::CtrlTransfer::setup.end() == L::CtrlTransfer::kDataOffset &&
              kMsgHeaderSize + L::CtrlTransfer::kFixedLength == L::CtrlTransfer::kDataOffset);
// The data offset is reached in two ways, from the last field (45 + 4) and from the header plus
// the fixed length (33 + 16); both must give 49.
static_assert(catalogued(MsgType::CtrlTransferAck) == L::CtrlTransferAck::kFixedLength &&
              L::CtrlTransferAck::dataLength.end() == L::CtrlTransferAck::kDataOffset &&
              kMsgHeaderSize + L::CtrlTransferAck::kFixedLength == L::CtrlTransferAck::kDataOffset);
static_assert(catalogued(MsgType::BulkIntTransfer) == L::BulkIntTransfer::kFixedLength &&
              L::BulkIntTransfer::dataLength.end() == L::BulkIntTransfer::kDataOffset &&
              kMsgHeaderSize + L::BulkIntTransfer::kFixedLength == L::BulkIntTransfer::kDataOffset);
// The status is the whole fixed part, so the data starts at 33 + 4 = 37.
static_assert(catalogued(MsgType::BulkIntTransferAck) == L::BulkIntTransferAck::kFixedLength &&
              L::BulkIntTransferAck::status.end() == L::BulkIntTransferAck::kDataOffset);
// Both iso types are held to one layout, since a transfer may go out under either number:
// packetCount ends at 46 + 4 = 50, as does 33 + 17.
static_assert(catalogued(MsgType::IsoTransfer) == L::IsoTransfer::kFixedLength &&
              catalogued(MsgType::PackedIsoTransfer) == L::IsoTransfer::kFixedLength &&
              L::IsoTransfer::packetCount.end() == L::IsoTransfer::kDescriptorsOffset &&
              kMsgHeaderSize + L::IsoTransfer::kFixedLength == L::IsoTransfer::kDescriptorsOffset);
// The same for the answers, whose descriptors start at 41 + 4 = 33 + 12 = 45.
static_assert(catalogued(MsgType::IsoTransferAck) == L::IsoTransferAck::kFixedLength &&
              catalogued(MsgType::PackedIsoTransferAck) == L::IsoTransferAck::kFixedLength &&
              L::IsoTransferAck::startFrame.end() == L::IsoTransferAck::kDescriptorsOffset &&
              kMsgHeaderSize + L::IsoTransferAck::kFixedLength == L::IsoTransferAck::kDescriptorsOffset);
// Eight setup bytes, then the data at offset 41.
static_assert(catalogued(MsgType::InternalCtrlTransfer) == upTo(L::InternalCtrlTransfer::setup) &&
              L::InternalCtrlTransfer::setup.end() == L::InternalCtrlTransfer::kDataOffset);

}  // namespace
