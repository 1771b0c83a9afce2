#include "Hello.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include <wx/tokenzr.h>

#include "WireFields.h"

#ifndef ORV_CLIENT_VERSION
#error "ORV_CLIENT_VERSION must name the client's version"
#endif

namespace hello {
namespace {

// ClientHello.
constexpr wire::Field kIdentity{33, 64};
constexpr wire::Field kHostName{97, 64};
constexpr uint32_t kClientVersionOffset = 161;

// ServerHello. Each optional field is present when the payload length is
// above the payload index of the last byte of its group.
constexpr uint32_t kProtocolVersionOffset = 33;
constexpr wire::Field kServerName{34, 128};
constexpr wire::Field kServerSerial{162, 37};
constexpr wire::Field kUuid{201, 16};
constexpr uint32_t kVersionOffset = 217;
constexpr wire::Field kRemoteAdmin{220, 1};                 // L > 187
constexpr wire::Field kServerHostName{221, 256};            // L > 443
constexpr wire::Field kInterfaceName{477, 256};             // L > 699
constexpr wire::Field kZelvioAvailable{733, 1, 718};        // L > 717
constexpr wire::Field kZelvioEnabled{734, 1, 718};
constexpr wire::Field kZelvioId{735, 16, 718};
constexpr wire::Field kZelvioPin{751, 4, 723};              // L > 722
constexpr wire::Field kZelvioAuthorized{755, 1, 723};
constexpr wire::Field kSupportsUAS{756, 1, 724};            // L > 723

// ClientTimeReply and SetDebugLevel.
constexpr uint32_t kTimeOffset = 33;
constexpr uint32_t kDebugLevelOffset = 33;
constexpr wire::Field kDebugTag{34, 32};

void copy16(const wire::Reader& r, const wire::Field& f, std::array<uint8_t, 16>& out) {
    auto b = r.bytes(f);
    if (b.size() == out.size()) std::memcpy(out.data(), b.data(), out.size());
}

}  // namespace

wxString localHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    wxString host = wxString::FromUTF8(name);
    return host.BeforeFirst('.');
}

std::array<uint8_t, 3> clientVersion() {
    std::array<uint8_t, 3> v{};
    wxStringTokenizer parts(ORV_CLIENT_VERSION, ".");
    for (auto& part : v) {
        unsigned long n = 0;
        if (parts.HasMoreTokens() && parts.GetNextToken().ToULong(&n)) part = static_cast<uint8_t>(n);
    }
    return v;
}

Message buildClientHello(const wxString& identity, const wxString& hostName,
                         const std::array<uint8_t, 3>& version) {
    Message m = makeMessage(MsgType::ClientHello, kClientHelloLength);
    if (!m) return m;
    wire::Writer w(m);
    w.text(kIdentity, identity);
    w.text(kHostName, hostName);
    for (size_t i = 0; i < version.size(); ++i) w.put<uint8_t>(kClientVersionOffset + i, version[i]);
    return m;
}

bool isComplete(const Message& serverHello) {
    return serverHello && serverHello.payloadLength() >= kServerHelloFixedLength;
}

uint8_t protocolVersion(const Message& serverHello) {
    return wire::Reader(serverHello).u8(kProtocolVersionOffset);
}

void applyServerHello(const Message& serverHello, ServerData& into) {
    if (!isComplete(serverHello)) return;
    wire::Reader r(serverHello);
    into.protocolVersion = r.u8(kProtocolVersionOffset);
    into.serverSerial = r.text(kServerSerial);
    into.version = {r.u8(kVersionOffset), r.u8(kVersionOffset + 1), r.u8(kVersionOffset + 2)};
    copy16(r, kUuid, into.uuid);
    if (r.u8(kServerName.offset) != 0) into.serverName = r.text(kServerName);
    if (r.present(kRemoteAdmin)) into.remoteAdmin = r.u8(kRemoteAdmin.offset) == 1;
    if (r.present(kServerHostName)) into.hostname = r.text(kServerHostName);
    if (r.present(kInterfaceName)) into.interfaceName = r.text(kInterfaceName);
    if (r.present(kZelvioId)) {
        into.zelvioAvailable = r.u8(kZelvioAvailable.offset) != 0;
        into.zelvioEnabled = r.u8(kZelvioEnabled.offset) != 0;
        copy16(r, kZelvioId, into.zelvioId);
    }
    if (r.present(kZelvioAuthorized)) {
        into.zelvioPin = r.get<uint32_t>(kZelvioPin);
        into.zelvioAuthorized = r.u8(kZelvioAuthorized.offset);
    }
    if (r.present(kSupportsUAS)) into.supportsUAS = r.u8(kSupportsUAS.offset) != 0;
}

Message buildClientTimeReply(uint32_t seconds) {
    Message m = makeMessage(MsgType::ClientTimeReply, 4);
    if (m) wire::Writer(m).put<uint32_t>(kTimeOffset, seconds);
    return m;
}

Message buildSetDebugLevel(uint8_t level, const wxString& tag) {
    Message m = makeMessage(MsgType::SetDebugLevel, 33);
    if (!m) return m;
    wire::Writer w(m);
    w.put<uint8_t>(kDebugLevelOffset, level);
    w.textFillingField(kDebugTag, tag);
    return m;
}

}  // namespace hello
