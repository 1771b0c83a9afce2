/*
 * Decodes the payloads of server messages into plain structures and texts. The structure decoders
 * first check that the message exists and reaches far enough, then read fields at the offsets of
 * the message layouts, and give nothing when it is too short. Counts and lengths sent by the
 * server are compared with the bytes really there before they are used. Raw data is handed out as
 * views into the message, so the message must outlive the decoded result.
 */
#include "ServerMessages.h"

#include "LocaleText.h"
#include "MessageLayouts.h"
#include "WireFields.h"

namespace {

// A type the catalogue does not know counts as readable, since there is no size to hold it
// against.
bool readable(const Message& m) {
    if (!m) return false;
    const MsgTypeInfo* info = msgTypeInfo(m.type());
    return !info || info->payloadReadable(m.payloadLength());
}

// The data of a transfer answer: up to `count` bytes from offset, as many as
// the message holds.
void setData(const wire::Reader& r, uint32_t offset, int32_t count, std::span<const uint8_t>& data, bool& complete) {
    // Must come before the casts below: as an unsigned number, -1 would be 4294967295 and claim
    // everything in the message.
    if (count < 0) {
        data = {};
        complete = false;
        return;
    }
    const auto available = r.rest(offset);
    // With a count of 64 and 40 bytes present, `data` gets 40 and `complete` is false; with 100
    // present it gets 64 and is complete. A count of 0 is complete and empty.
    data = available.first(std::min<size_t>(available.size(), uint32_t(count)));
    complete = data.size() == uint32_t(count);
}

std::span<const uint8_t> bindAckName(const wire::Reader& r) {
    // The name ends at its first zero byte or, without one, at the end of the message, so a
    // missing terminator cannot lead the scan further.
    auto name = r.rest(layout::BindAck::kNameOffset);
    size_t n = 0;
    while (n < name.size() && name[n] != 0) ++n;
    return name.first(n);
}

// An 8-bit name, read as every text a server sends.
wxString deviceNameOf(std::span<const uint8_t> bytes) {
    // The length goes along explicitly because the bytes carry no terminator.
    return textFromLocale({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace

std::optional<ServerHelloFields> decodeServerHello(const Message& m) {
    namespace L = layout::ServerHello;
    // Covers the fields read without a further test. Those behind `present` are optional one by
    // one, and a hello that ends before them leaves them as ServerHelloFields sets them up.
    if (!m || m.payloadLength() < L::kMinPayloadLength) return std::nullopt;
    wire::Reader r(m);
    ServerHelloFields h;
    h.protocolVersion = r.get<uint8_t>(L::protocol);
    // Looks at the raw first byte, so it does not depend on what decoding makes of the name.
    h.nameGiven = r.get<uint8_t>(L::name.offset) != 0;
    h.name = r.name(L::name);
    h.serial = r.name(L::serial);
    r.copy(L::uuid, h.uuid);
    h.version = {r.get<uint8_t>(L::major), r.get<uint8_t>(L::minor), r.get<uint8_t>(L::revision)};
    // Only 1 grants it; another non-zero value reads as false, unlike the flags below that are
    // compared with 0.
    if (r.present(L::remoteAdmin)) h.remoteAdmin = r.get<uint8_t>(L::remoteAdmin) == 1;
    if (r.present(L::hostname)) h.hostname = r.name(L::hostname);
    if (r.present(L::interfaceName)) h.interfaceName = r.name(L::interfaceName);
    // One test admits the group: both flags are read on the strength of the id being there. The
    // login below does the same, with its last-read field vouching for the pin.
    if (r.present(L::zelvioId)) {
        ServerHelloFields::Zelvio z;
        z.available = r.get<uint8_t>(L::zelvioAvailable) != 0;
        z.enabled = r.get<uint8_t>(L::zelvioEnabled) != 0;
        r.copy(L::zelvioId, z.id);
        h.zelvio = z;
    }
    if (r.present(L::zelvioAuthorized)) {
        h.zelvioLogin = ServerHelloFields::ZelvioLogin{r.get<uint32_t>(L::zelvioPin),
                                                       r.get<uint8_t>(L::zelvioAuthorized)};
    }
    if (r.present(L::supportsUAS)) h.supportsUAS = r.get<uint8_t>(L::supportsUAS) != 0;
    return h;
}

std::optional<DeviceEvent> decodeDeviceInfo(const Message& m) {
    namespace L = layout::DeviceInfo;
    // This one check stands for all the reads below, so a field added here must lie within the
    // minimum length or get its own test.
    if (!m || m.payloadLength() < L::kMinPayloadLength) return std::nullopt;
    wire::Reader r(m);
    DeviceEvent d;
    d.idVendor = r.get<uint16_t>(L::idVendor);
    d.idProduct = r.get<uint16_t>(L::idProduct);
    d.vendor = r.text(L::vendor);
    d.product = r.text(L::product);
    d.address = r.get<uint32_t>(L::address);
    d.state = deviceStateFromFlags(r.get<uint8_t>(L::state));
    r.copy(L::boundConnectionUUID, d.boundConnectionUUID);
    r.copy(L::boundIPv4, d.boundConnectionIp);
    d.nickname = r.text(L::nickname);
    d.numConfigurations = r.get<uint8_t>(L::numConfigurations);
    d.numInterfacesInFirstConfiguration = r.get<uint8_t>(L::numInterfaces);
    d.firstInterfaceClass = r.get<uint8_t>(L::interfaceClass);
    d.firstInterfaceSubClass = r.get<uint8_t>(L::interfaceSubClass);
    d.firstInterfaceProtocol = r.get<uint8_t>(L::interfaceProtocol);
    d.clientId = r.text(L::clientId);
    r.copy(L::boundIPv6, d.boundConnectionIp6);
    // Read with the same call as the serials of the hello and of a configuration change; the
    // neighbouring texts use r.text.
    d.deviceSerial = r.name(L::serial);
    d.boundClientHostname = r.text(L::hostname);
    d.hideClientInfo = r.get<uint8_t>(L::hideClientInfo) != 0;
    d.parentHubPort = r.get<uint8_t>(L::hubPort);
    d.parentHubAddress = r.get<uint32_t>(L::hubAddress);
    r.copy(L::hubContainerId, d.parentHubContainerID);
    d.parentHubContainerIDPrefix = r.get<uint8_t>(L::hubContainerIdPrefix);
    r.copy(L::containerId, d.containerID);
    d.containerIDPrefix = r.get<uint8_t>(L::containerIdPrefix);
    d.numPorts = r.get<uint8_t>(L::numPorts);
    d.boundTime = r.text(L::boundTime);
    return d;
}

std::optional<ServerConfigChangedEvent> decodeServerConfigChanged(const Message& m) {
    namespace L = layout::ServerConfigChanged;
    // Nothing is optional here, unlike in the hello: a message without the Zelvio fields is
    // refused whole.
    if (!m || m.payloadLength() < L::kMinPayloadLength) return std::nullopt;
    wire::Reader r(m);
    ServerConfigChangedEvent c;
    c.serverName = r.name(L::name);
    c.serverSerial = r.name(L::serial);
    c.zelvioAvailable = r.get<uint8_t>(L::zelvioAvailable) != 0;
    c.zelvioEnabled = r.get<uint8_t>(L::zelvioEnabled) != 0;
    r.copy(L::zelvioId, c.zelvioId);
    c.zelvioPin = r.get<uint32_t>(L::zelvioPin);
    c.zelvioAuthorized = r.get<uint8_t>(L::zelvioAuthorized);
    return c;
}

// Asks for no more than the code itself, so it suits longer messages too; decodeBindAck starts
// with it.
std::optional<int32_t> decodeResult(const Message& m) {
    wire::Reader r(m);
    if (!m || !r.present(layout::ResultCode::value)) return std::nullopt;
    return r.get<int32_t>(layout::ResultCode::value);
}

std::optional<int64_t> decodeDeviceBoundTime(const Message& m) {
    wire::Reader r(m);
    // Nothing means the value is missing; 0 and negative times are returned as sent.
    if (!m || !r.present(layout::DeviceBoundTime::value)) return std::nullopt;
    return r.get<int64_t>(layout::DeviceBoundTime::value);
}

// Has three outcomes: nothing when unusable, only `result` filled when the server refused, and all
// fields when it bound the device. Check `result` before using the others.
std::optional<BindAckFields> decodeBindAck(const Message& m) {
    namespace L = layout::BindAck;
    auto result = decodeResult(m);
    if (!result) return std::nullopt;
    BindAckFields b;
    b.result = *result;
    if (b.result != L::kBound) return b;
    // The driver attaches the device from these bytes; a bound answer that
    // does not carry them all cannot be used.
    wire::Reader r(m);
    if (!r.present(L::descriptors)) return std::nullopt;
    b.speed = r.get<uint8_t>(L::speed);
    b.descriptors = r.bytes(L::descriptors);
    // The name is not required: when it is cut short or empty the answer still counts as bound.
    // The raw bytes are kept beside the decoded text.
    b.nameBytes = bindAckName(r);
    b.deviceName = deviceNameOf(b.nameBytes);
    return b;
}

// The lenient counterpart of decodeBindAck: it fills speed, descriptors and name whatever the
// result code says, and needs only the bytes up to the speed. A message that ends 10 bytes into
// the descriptors yields those 10, so check the size before parsing them.
std::optional<BindAckFields> decodeBindAckAsFarAsItReaches(const Message& m) {
    namespace L = layout::BindAck;
    wire::Reader r(m);
    if (!m || !r.present(L::speed)) return std::nullopt;
    BindAckFields b;
    b.result = r.get<int32_t>(L::result);
    b.speed = r.get<uint8_t>(L::speed);
    const auto rest = r.rest(L::descriptors.offset);
    b.descriptors = rest.first(std::min<size_t>(rest.size(), L::descriptors.width));
    b.nameBytes = bindAckName(r);
    b.deviceName = deviceNameOf(b.nameBytes);
    return b;
}

// No message and an empty text look the same to the caller; decodeServerMessage tells them apart.
wxString decodeServerNotice(const Message& m) {
    if (!m) return {};
    return wire::Reader(m).textFrom(layout::kTextAtPayloadStart);
}

std::optional<wxString> decodeServerMessage(const Message& m) {
    if (!m || m.payloadLength() < layout::ServerMessage::kMinPayloadLength) return std::nullopt;
    return wire::Reader(m).textFrom(layout::ServerMessage::kTextOffset);
}

wxString decodeListText(const Message& m) {
    if (!m) return {};
    return wire::Reader(m).textFrom(layout::kTextAtPayloadStart);
}

std::optional<AvailableGadgetsFields> decodeAvailableGadgets(const Message& m) {
    namespace L = layout::AvailableGadgets;
    wire::Reader r(m);
    if (!m || !r.present(L::count)) return std::nullopt;
    AvailableGadgetsFields g;
    g.count = r.get<int32_t>(L::count);
    // Refused before the widening below, which would turn a negative count into an enormous one.
    if (g.count < 0) return std::nullopt;
    // Multiplied in 64 bits, so a huge count cannot wrap round to a small size that passes the
    // check. Once `contains` has agreed, the size fits the payload and the cast back to 32 bits
    // loses nothing.
    const uint64_t bytes = uint64_t(g.count) * L::kRecordSize;
    if (!r.contains(L::kRecordsOffset, bytes)) return std::nullopt;
    g.records = r.bytes(L::kRecordsOffset, static_cast<uint32_t>(bytes));
    return g;
}

std::optional<CtrlTransferAckFields> decodeCtrlTransferAck(const Message& m) {
    namespace L = layout::CtrlTransferAck;
    if (!m || m.payloadLength() < L::kFixedLength) return std::nullopt;
    wire::Reader r(m);
    CtrlTransferAckFields a;
    r.copy(L::setup, a.setup);
    a.status = r.get<int32_t>(L::status);
    // Kept as the server claimed it, even when fewer bytes arrived. Use the size of `data` for
    // access and `dataComplete` to learn whether the two agree.
    a.dataLength = r.get<int32_t>(L::dataLength);
    setData(r, L::kDataOffset, a.dataLength, a.data, a.dataComplete);
    return a;
}

std::optional<BulkIntTransferAckFields> decodeBulkIntTransferAck(const Message& m) {
    namespace L = layout::BulkIntTransferAck;
    if (!m || m.payloadLength() < L::kFixedLength) return std::nullopt;
    wire::Reader r(m);
    BulkIntTransferAckFields a;
    a.status = r.get<int32_t>(L::status);
    // The status doubles as the length: 512 means 512 bytes follow, while a negative one is an
    // error and leaves `data` empty and `dataComplete` false.
    setData(r, L::kDataOffset, a.status, a.data, a.dataComplete);
    return a;
}

std::optional<IsoAckFields> decodeIsoAck(const Message& m) {
    namespace L = layout::IsoTransferAck;
    if (!m || m.payloadLength() < L::kFixedLength) return std::nullopt;
    wire::Reader r(m);
    // Takes the fixed part only; the packets are fetched one at a time through isoAckDescriptor.
    return IsoAckFields{r.get<int32_t>(L::status), r.get<int32_t>(L::errorCount), r.get<uint32_t>(L::startFrame)};
}

std::optional<IsoPacketDescriptor> isoAckDescriptor(const Message& m, uint32_t index) {
    namespace L = layout::IsoTransferAck;
    wire::Reader r(m);
    // The index is widened before multiplying, so a large one lands beyond the payload and is
    // refused instead of wrapping to an earlier descriptor. Index 2 starts two descriptor sizes
    // after the first.
    const uint64_t at = L::kDescriptorsOffset + uint64_t(index) * L::kDescriptorSize;
    if (!m || !r.contains(at, L::kDescriptorSize)) return std::nullopt;
    const auto o = static_cast<uint32_t>(at);
    // The three 4-byte fields take 12 bytes, so the descriptor size checked above must not be
    // smaller.
    return IsoPacketDescriptor{r.get<uint32_t>(o), r.get<uint32_t>(o + 4), r.get<int32_t>(o + 8)};
}

wxString describeRefusal(const Message& m) {
    if (!m) return "no message";
    // An empty answer means the length is no ground for refusal. Counts that claim too much are
    // not examined here.
    if (readable(m)) return {};
    // Cannot be null: `readable` has already accepted the types without an entry.
    const MsgTypeInfo* info = msgTypeInfo(m.type());
    return wxString::Format("%s with a payload of %u bytes is shorter than its %u byte fixed part",
                            info->name, m.payloadLength(), info->size);
}
