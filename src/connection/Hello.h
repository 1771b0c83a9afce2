#pragma once
// The hellos that open every link, and the other small messages a
// connection builds itself.
//
// ClientHello (0), 165 bytes: identity[64] at 33, host name[64] at 97, the
// client version as three bytes at 161..163, 0 at 164.
// ServerHello (1): protocol version at 33, name[128] at 34, serial[37] at 162,
// uuid[16] at 201, version bytes at 217..219 (a payload of at least 187
// bytes); optional fields follow, each present only when the payload reaches
// it (see Hello.cpp).

#include <wx/string.h>

#include <array>
#include <cstdint>

#include "Message.h"
#include "MessageCatalogue.h"

class Application;

// What a server said about itself (hello, configuration changes) plus the
// moment the link came up.
struct ServerData {
    wxString serverName;
    wxString serverSerial;
    wxString hostname;
    wxString interfaceName;
    ServerVersion version;
    bool remoteAdmin = false;
    std::array<uint8_t, 16> uuid{};
    bool zelvioAvailable = false;
    bool zelvioEnabled = false;
    std::array<uint8_t, 16> zelvioId{};
    uint32_t zelvioPin = 0;
    uint8_t zelvioAuthorized = 0;
    bool supportsUAS = false;
    uint8_t protocolVersion = 0;
    // Seconds since 1970 (UTC) at which the threads started; 0 before.
    int64_t connectedTime = 0;
};

namespace hello {

// The only protocol version this client speaks.
inline constexpr uint8_t kProtocolVersion = 8;
// The smallest ServerHello payload that holds every fixed field.
inline constexpr uint32_t kServerHelloFixedLength = 187;
inline constexpr uint32_t kClientHelloLength = 132;

// The machine's host name up to its first ".".
wxString localHostName();
// The client's version as three numbers.
std::array<uint8_t, 3> clientVersion();

Message buildClientHello(const wxString& identity, const wxString& hostName,
                         const std::array<uint8_t, 3>& version);

// Whether the hello holds its fixed part; anything shorter is not read.
bool isComplete(const Message& serverHello);
uint8_t protocolVersion(const Message& serverHello);
// Takes the hello's fields over; absent optional fields, and a name that
// starts with a zero byte, leave what `into` held.
void applyServerHello(const Message& serverHello, ServerData& into);

// ClientTimeReply (15): the client's time in seconds since 1970, cut to 32 bits.
Message buildClientTimeReply(uint32_t seconds);
// SetDebugLevel (46): the level byte and a tag that may fill all 32 bytes.
Message buildSetDebugLevel(uint8_t level, const wxString& tag);

}  // namespace hello
