#pragma once
// Where each field of each payload lies. Offsets count from the first byte of
// the message (the header takes 0 to 32). A field's third number, where
// given, is the payload length from which it is present; otherwise it is
// present once it lies wholly inside the payload.

#include "WireFields.h"

namespace layout {

using wire::Field;

// Header fields, for code that reads a raw block.
namespace Header {
inline constexpr Field type{0, 1, 0};
inline constexpr Field timeoutMs{1, 4, 0};
inline constexpr Field requestId{5, 4, 0};
inline constexpr Field reserved{9, 8, 0};
inline constexpr Field context{17, 8, 0};
inline constexpr Field address{25, 4, 0};
inline constexpr Field length{29, 4, 0};
}  // namespace Header

namespace ClientHello {
inline constexpr uint32_t kPayloadLength = 132;
inline constexpr Field identity{33, 64};
inline constexpr Field hostname{97, 64};
inline constexpr Field versionMajor{161, 1};
inline constexpr Field versionMinor{162, 1};
inline constexpr Field versionRevision{163, 1};
inline constexpr Field zero{164, 1};
}  // namespace ClientHello

namespace ServerHello {
inline constexpr uint32_t kMinPayloadLength = 187;
inline constexpr uint8_t kProtocolVersion = 8;
inline constexpr Field protocol{33, 1};
inline constexpr Field name{34, 128};
inline constexpr Field serial{162, 37};
inline constexpr Field reserved{199, 2};
inline constexpr Field uuid{201, 16};
inline constexpr Field major{217, 1};
inline constexpr Field minor{218, 1};
inline constexpr Field revision{219, 1};
inline constexpr Field remoteAdmin{220, 1};     // present when L > 187
inline constexpr Field hostname{221, 256};      // L > 443
inline constexpr Field interfaceName{477, 256}; // L > 699
// The rendezvous fields come in two groups.
inline constexpr Field zelvioAvailable{733, 1, 718};  // L > 717
inline constexpr Field zelvioEnabled{734, 1, 718};
inline constexpr Field zelvioId{735, 16, 718};
inline constexpr Field zelvioPin{751, 4, 723};        // L > 722
inline constexpr Field zelvioAuthorized{755, 1, 723};
inline constexpr Field supportsUAS{756, 1};           // L > 723
inline constexpr uint32_t kFullPayloadLength = 724;
}  // namespace ServerHello

namespace HubLoginAck {  // from the driver's own queue
inline constexpr Field version{34, 1};
}

namespace SetDebugLevel {
inline constexpr uint32_t kPayloadLength = 33;
inline constexpr Field level{33, 1};
inline constexpr Field tag{34, 32};  // may fill all 32 bytes
}  // namespace SetDebugLevel

namespace ResultCode {  // UnbindAck, ClearHaltAck, BindAck, PortPowerAck, DeviceLastAccess
inline constexpr Field value{33, 4};
}

namespace ClientTimeReply {
inline constexpr uint32_t kPayloadLength = 4;
inline constexpr Field seconds{33, 4};
}

namespace Endpoint {  // ClearHalt, Unlink
inline constexpr uint32_t kPayloadLength = 4;
inline constexpr Field endpoint{33, 4};
}

namespace CtrlTransfer {
inline constexpr uint32_t kFixedLength = 16;
inline constexpr uint32_t kTimeoutMs = 3000;
inline constexpr Field zero{33, 4};
inline constexpr Field flags{37, 4};
inline constexpr Field setup{41, 8};
inline constexpr uint32_t kDataOffset = 49;
}  // namespace CtrlTransfer

namespace CtrlTransferAck {
inline constexpr uint32_t kFixedLength = 16;
inline constexpr Field setup{33, 8};
inline constexpr Field status{41, 4};
inline constexpr Field dataLength{45, 4};
inline constexpr uint32_t kDataOffset = 49;
}  // namespace CtrlTransferAck

namespace BulkIntTransfer {
inline constexpr uint32_t kFixedLength = 13;
inline constexpr uint32_t kTimeoutMs = 3000;
inline constexpr uint32_t kPipeBulk = 3;
inline constexpr uint32_t kPipeInterrupt = 1;
inline constexpr Field endpoint{33, 4};
inline constexpr Field flags{37, 1};
inline constexpr Field pipe{38, 4};
inline constexpr Field dataLength{42, 4};
inline constexpr uint32_t kDataOffset = 46;
}  // namespace BulkIntTransfer

namespace BulkIntTransferAck {
inline constexpr uint32_t kFixedLength = 4;
inline constexpr Field status{33, 4};  // >= 0: IN byte count
inline constexpr uint32_t kDataOffset = 37;
}  // namespace BulkIntTransferAck

namespace IsoTransfer {  // also PackedIsoTransfer
inline constexpr uint32_t kFixedLength = 17;
inline constexpr Field endpoint{33, 4};
inline constexpr Field flags{37, 1};
inline constexpr Field kernelFields{38, 8};
inline constexpr Field packetCount{46, 4};
inline constexpr uint32_t kDescriptorsOffset = 50;
inline constexpr uint32_t kDescriptorSize = 12;  // u32 length, 8 zero bytes
}  // namespace IsoTransfer

namespace IsoTransferAck {  // also PackedIsoTransferAck
inline constexpr uint32_t kFixedLength = 12;
inline constexpr Field status{33, 4};  // PackedIso: >= 0 is the packed data byte count
inline constexpr Field errorCount{37, 4};
inline constexpr Field startFrame{41, 4};
inline constexpr uint32_t kDescriptorsOffset = 45;
inline constexpr uint32_t kDescriptorSize = 12;  // u32 length, u32 actual, i32 status
}  // namespace IsoTransferAck

namespace DeviceInfo {
inline constexpr uint32_t kMinPayloadLength = 226;
inline constexpr Field idVendor{33, 2};
inline constexpr Field idProduct{35, 2};
inline constexpr Field vendor{37, 64};
inline constexpr Field product{101, 64};
inline constexpr Field address{165, 4};
inline constexpr Field state{169, 1};  // bits 0 and 1
inline constexpr Field boundConnectionUUID{170, 16};
inline constexpr Field boundIPv4{186, 4};
inline constexpr Field nickname{190, 64};
inline constexpr Field numConfigurations{254, 1};
inline constexpr Field numInterfaces{255, 1};
inline constexpr Field interfaceClass{256, 1};
inline constexpr Field interfaceSubClass{257, 1};
inline constexpr Field interfaceProtocol{258, 1};
inline constexpr Field clientId{259, 64};     // L >= 290
inline constexpr Field boundIPv6{323, 16};    // L >= 306
inline constexpr Field serial{339, 128};      // L >= 434
inline constexpr Field hostname{467, 64};     // L >= 498
inline constexpr Field hideClientInfo{531, 1}; // L >= 499
// The hub fields come as one group.
inline constexpr uint32_t kHubGroupFrom = 539;
inline constexpr Field hubPort{532, 1, kHubGroupFrom};
inline constexpr Field hubAddress{533, 4, kHubGroupFrom};
inline constexpr Field hubContainerId{537, 16, kHubGroupFrom};
inline constexpr Field hubContainerIdPrefix{553, 1, kHubGroupFrom};
inline constexpr Field containerId{554, 16, kHubGroupFrom};
inline constexpr Field containerIdPrefix{570, 1, kHubGroupFrom};
inline constexpr Field numPorts{571, 1, kHubGroupFrom};
inline constexpr Field boundTime{572, 32};    // L >= 571
inline constexpr uint32_t kFullPayloadLength = 571;
}  // namespace DeviceInfo

namespace BindAck {
inline constexpr int32_t kBound = 1;
inline constexpr Field result{33, 4};
inline constexpr Field speed{37, 1};
inline constexpr uint32_t kDescriptorBytes = 65553;  // 18 + 65,535
inline constexpr Field descriptors{38, kDescriptorBytes};
inline constexpr uint32_t kNameOffset = 65591;
}  // namespace BindAck

namespace ServerConfigChanged {
inline constexpr uint32_t kMinPayloadLength = 165;
inline constexpr Field name{33, 128};
inline constexpr Field serial{161, 37};  // system multibyte encoding
inline constexpr Field reserved{198, 4};
inline constexpr Field zelvioAvailable{202, 1, 187};
inline constexpr Field zelvioEnabled{203, 1, 187};
inline constexpr Field zelvioId{204, 16, 187};
inline constexpr Field zelvioPin{220, 4, 192};
inline constexpr Field zelvioAuthorized{224, 1, 192};
}  // namespace ServerConfigChanged

namespace ServerMessage {
inline constexpr uint32_t kMinPayloadLength = 32;
inline constexpr Field unread{33, 32};
inline constexpr uint32_t kTextOffset = 65;
}  // namespace ServerMessage

inline constexpr uint32_t kTextAtPayloadStart = 33;  // ServerNotice, list answers, texts sent

namespace SetDeviceNickname {
inline constexpr uint32_t kPayloadLength = 200;
inline constexpr Field idVendor{33, 2};
inline constexpr Field idProduct{35, 2};
inline constexpr Field address{37, 4};
inline constexpr Field nickname{41, 64};
inline constexpr Field serial{105, 128};
}  // namespace SetDeviceNickname

namespace IgnoreDevice {
inline constexpr uint32_t kPayloadLength = 133;
inline constexpr Field idVendor{33, 2};
inline constexpr Field idProduct{35, 2};
inline constexpr Field bySerial{37, 1};
inline constexpr Field serial{38, 128};
}  // namespace IgnoreDevice

namespace PortPower {
inline constexpr uint32_t kPayloadLength = 4;
inline constexpr Field on{33, 4};
}

namespace InternalCtrlTransfer {
inline constexpr Field setup{33, 8};
inline constexpr uint32_t kDataOffset = 41;
}

namespace DevicePassword {
inline constexpr Field digest{33, 32};  // lowercase hex, no terminating zero
inline constexpr uint32_t kUserOffset = 65;
}

namespace ToggleZelvio {
inline constexpr uint32_t kPayloadLength = 1;
inline constexpr Field on{33, 1};
}

namespace DeviceBoundTime {
inline constexpr Field value{33, 8};
}

namespace AvailableGadgets {
inline constexpr Field count{33, 4};
inline constexpr uint32_t kRecordsOffset = 37;
inline constexpr uint32_t kRecordSize = 130;
}  // namespace AvailableGadgets

namespace SendToGadget {
inline constexpr uint32_t kPayloadLength = 2;
inline constexpr Field targetConnectionId{33, 2};
}

}  // namespace layout
