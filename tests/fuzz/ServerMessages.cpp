// The messages a server sends, once framed: each message of the input goes
// through every decoder (whatever its type says) and then through one
// protocol handler, in order, so that the handler's memory of reported
// devices comes into play. Spans a decoder hands out lie inside the message,
// counts agree with what is there, no message about a device the server
// never reported reaches the driver, and the handler's rewrites change only
// what they are meant to.
//
// Input: messages one after another, each a little-endian 24-bit size and
// that many bytes (header first, zero-padded to a header; the header's length
// field is made to agree with the bytes, as the framing ensures).

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "ClientDriver.h"
#include "FuzzSupport.h"
#include "LocaleText.h"
#include "MessageLayouts.h"
#include "ProtocolHandler.h"
#include "ServerMessages.h"
#include "WireFields.h"

namespace {

class FixedLink : public HandlerLink {
public:
    uint16_t connectionId() const override { return 7; }
    ServerData serverData() const override {
        ServerData s;
        s.serverName = "Fuzzed Server";
        s.serverSerial = "FUZZ-1";
        s.supportsUAS = false;  // so configuration answers of mass storage are rewritten
        return s;
    }
    wxString host() const override { return "192.0.2.1"; }
    int port() const override { return 7575; }
    wxString peerIP() const override { return "192.0.2.1"; }
    void queueTxMsg(Message) override {}
};

bool inside(std::span<const uint8_t> s, const Message& m) {
    return s.empty() || (s.data() >= m.data() && s.data() + s.size() <= m.data() + m.size());
}

void checkDecoders(const Message& m) {
    const std::string what = "type " + std::to_string(m.type()) + ", " + std::to_string(m.payloadLength()) + " payload bytes";
    if (auto bind = decodeBindAck(m)) {
        FUZZ_CHECK(inside(bind->descriptors, m) && inside(bind->nameBytes, m), what);
        if (bind->result == layout::BindAck::kBound)
            FUZZ_CHECK(bind->descriptors.size() == layout::BindAck::descriptors.width, what);
    }
    if (auto bind = decodeBindAckAsFarAsItReaches(m))
        FUZZ_CHECK(inside(bind->descriptors, m) && inside(bind->nameBytes, m), what);
    if (auto ack = decodeCtrlTransferAck(m)) {
        FUZZ_CHECK(inside(ack->data, m), what);
        FUZZ_CHECK(ack->data.size() <= static_cast<size_t>(std::max(ack->dataLength, 0)), what);
        FUZZ_CHECK(ack->dataComplete == (ack->dataLength >= 0 && ack->data.size() == size_t(ack->dataLength)), what);
    }
    if (auto ack = decodeBulkIntTransferAck(m)) {
        FUZZ_CHECK(inside(ack->data, m), what);
        FUZZ_CHECK(ack->data.size() <= static_cast<size_t>(std::max(ack->status, 0)), what);
    }
    if (decodeIsoAck(m)) {
        namespace L = layout::IsoTransferAck;
        // Every descriptor that lies wholly inside the payload reads, none beyond.
        const uint64_t room = m.payloadLength() >= L::kFixedLength ? m.payloadLength() - L::kFixedLength : 0;
        const uint64_t whole = room / L::kDescriptorSize;
        for (uint64_t i = whole > 2 ? whole - 2 : 0; i < whole + 2; ++i)
            FUZZ_CHECK(isoAckDescriptor(m, static_cast<uint32_t>(i)).has_value() == (i < whole),
                       what + ", descriptor " + std::to_string(i));
    }
    if (auto gadgets = decodeAvailableGadgets(m)) {
        FUZZ_CHECK(inside(gadgets->records, m), what);
        FUZZ_CHECK(gadgets->count >= 0 &&
                       gadgets->records.size() == size_t(gadgets->count) * layout::AvailableGadgets::kRecordSize,
                   what);
    }
    // No text a server sends is lost whole, whatever bytes it holds: empty
    // only where its first byte ends it. A name keeps which byte each mark
    // stands for, so it is never shorter than its text.
    const auto startsText = [&](uint32_t offset) { return m.size() > offset && m.data()[offset] != 0; };
    const auto whole = [&](const wxString& text, const wire::Field& field, const char* name) {
        FUZZ_CHECK(text.empty() != startsText(field.offset), what + ", " + name);
    };
    if (auto config = decodeServerConfigChanged(m)) {
        namespace L = layout::ServerConfigChanged;
        whole(config->serverSerial, L::serial, "configuration serial");
        whole(config->serverName, L::name, "configuration name");
    }
    FUZZ_CHECK(decodeServerNotice(m).empty() != startsText(layout::kTextAtPayloadStart), what);
    FUZZ_CHECK(decodeListText(m).empty() != startsText(layout::kTextAtPayloadStart), what);
    if (auto message = decodeServerMessage(m))
        FUZZ_CHECK(message->empty() != startsText(layout::ServerMessage::kTextOffset), what);
    if (auto hello = decodeServerHello(m)) {
        namespace L = layout::ServerHello;
        whole(hello->name, L::name, "hello name");
        whole(hello->serial, L::serial, "hello serial");
        if (hello->hostname) whole(*hello->hostname, L::hostname, "hello host name");
        if (hello->interfaceName) whole(*hello->interfaceName, L::interfaceName, "hello interface name");
    }
    if (auto device = decodeDeviceInfo(m)) {
        namespace L = layout::DeviceInfo;
        wire::Reader r(m);
        whole(device->vendor, L::vendor, "vendor");
        whole(device->product, L::product, "product");
        whole(device->nickname, L::nickname, "nickname");
        if (r.present(L::serial)) {
            whole(device->deviceSerial, L::serial, "device serial");
            FUZZ_CHECK(device->deviceSerial.length() >= r.text(L::serial).length(), what);
        }
    }
    // The rest must only read what is there.
    (void)decodeResult(m);
    (void)decodeDeviceBoundTime(m);
    (void)describeRefusal(m);
}

}  // namespace

// As the program starts: its texts are read in the encoding the environment
// names (replayed under LANG=C.UTF-8 and LANG=C alike).
extern "C" void fuzzTargetSetUp() { takeLocaleEncodingFromEnvironment(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DriverSlot slot;  // empty: the handler's outcome is judged, never applied
    ProtocolHandler handler(std::make_unique<FixedLink>(), &slot);
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16, size - at - 3);
        at += 3;
        const uint32_t payload = length > kMsgHeaderSize ? static_cast<uint32_t>(length - kMsgHeaderSize) : 0;
        Message m = Message::create(0, payload);
        std::memcpy(m.data(), data + at, length);
        at += length;
        m.header().length = payload;
        checkDecoders(m);

        const std::vector<uint8_t> before(m.data(), m.data() + m.size());
        const uint8_t type = m.type();
        const uint32_t address = m.header().address;
        ProtocolHandler::Outcome outcome = handler.handleMessage(std::move(m));
        for (const auto& e : outcome.events) {
            FUZZ_CHECK(e != nullptr, "an empty event");
            // What the application would do with a device report: the handler
            // learns which devices are mass storage.
            if (e->GetId() == static_cast<int>(EventId::DeviceChanged)) handler.handleDeviceEvent(*e);
        }
        if (!outcome.toDriver) continue;
        const Message& d = outcome.toDriver;
        const std::string what = "type " + std::to_string(type) + " for device " + std::to_string(address);
        FUZZ_CHECK(d.consistent(), what);
        FUZZ_CHECK(handler.knowsDevice(address), what + ", which the server never reported, reached the driver");
        if (type == typeByte(MsgType::PackedIsoTransferAck)) {
            FUZZ_CHECK(d.type() == typeByte(MsgType::IsoTransferAck) && decodeIsoAck(d), what);
        } else if (type == typeByte(MsgType::CtrlTransferAck)) {
            // The only change allowed: a UAS interface protocol (0x62) shown as bulk-only (0x50).
            FUZZ_CHECK(d.size() == before.size(), what);
            for (size_t i = 0; i < before.size(); ++i)
                FUZZ_CHECK(d.data()[i] == before[i] || (before[i] == 0x62 && d.data()[i] == 0x50),
                           what + ", byte " + std::to_string(i) + " changed");
        } else {
            FUZZ_CHECK(d.size() == before.size() && std::equal(before.begin(), before.end(), d.data()),
                       what + " changed on its way to the driver");
        }
        checkDecoders(d);
    }
    return 0;
}
