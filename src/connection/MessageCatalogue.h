#pragma once
// The catalogue of message types (MessageTypes.def): numbers, names,
// directions, answers, payload rules, and the choices made by server version.

#include <cstdint>
#include <optional>
#include <span>

#include <wx/string.h>

#include "Message.h"

enum class MsgType : uint8_t {
#define ORV_MSG(value, name, dir, answer, kind, payload, size, rule) name = value,
#include "MessageTypes.def"
#undef ORV_MSG
};

constexpr uint8_t typeByte(MsgType t) { return static_cast<uint8_t>(t); }

// Which way a type travels.
enum class MsgDirection : uint8_t { ToServer, FromServer, Both, DriverQueue, FromServerAndDriver };

enum class MsgKind : uint8_t { Link, Transfer, PassThrough, Management, DriverLocal };

// What the payload length of a well-formed message is.
enum class PayloadRule : uint8_t {
    Empty,    // no payload
    Exact,    // exactly `size` bytes
    AtLeast,  // a fixed part of `size` bytes, optional fields or data after it
    Any,      // opaque bytes or a text; any length
};

// How the server version changes what the client sends.
enum class VersionRule : uint8_t {
    None,
    PackedIso,           // IsoTransfer goes as PackedIsoTransfer to servers after 3.7
    RetypeDriverMsg50,   // goes as ClearHalt to servers below 2.9.2 (each byte compared alone)
    RetypeDriverMsg51,   // goes as DriverMsg22 to servers below 2.9.8 (each byte compared alone)
    IgnoreDeviceFrom243, // only servers of 2.4.3 and later take it
    GadgetsAfter480,     // only servers after 4.8.0 take it
};

struct MsgTypeInfo {
    uint8_t value;
    const char* name;
    MsgDirection direction;
    int answer;  // the answering type, or -1
    MsgKind kind;
    PayloadRule payload;
    uint32_t size;
    VersionRule versionRule;

    bool sentByClient() const { return direction == MsgDirection::ToServer || direction == MsgDirection::Both; }
    bool sentByServer() const {
        return direction == MsgDirection::FromServer || direction == MsgDirection::Both ||
               direction == MsgDirection::FromServerAndDriver;
    }
    // Whether a received payload length is enough to read the type's fields.
    bool payloadReadable(uint32_t length) const {
        return payload == PayloadRule::AtLeast || payload == PayloadRule::Exact ? length >= size : true;
    }
};

// Every catalogued type, in number order.
std::span<const MsgTypeInfo> allMsgTypes();

// The entry of a type, or null for a value the protocol does not use.
const MsgTypeInfo* msgTypeInfo(uint8_t type);

// The type's name ("Ping"), or "Unknown(17)" for an unused value.
wxString msgTypeName(uint8_t type);

// A zero-filled message of the type.
inline Message makeMessage(MsgType type, uint32_t payloadLength = 0, uint32_t address = 0) {
    return Message::create(typeByte(type), payloadLength, address);
}

// The server's version from its hello.
struct ServerVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t revision = 0;
    friend bool operator==(const ServerVersion&, const ServerVersion&) = default;
};

bool serverTakesPackedIso(const ServerVersion& v);
bool serverTakesIgnoreDevice(const ServerVersion& v);
bool serverTakesGadgets(const ServerVersion& v);

// The type a message of `type` goes out as to a server of version v, or
// nothing when that server does not take it at all.
std::optional<uint8_t> wireTypeFor(uint8_t type, const ServerVersion& v);
