#pragma once
// What a connection keeps of its server's hello, and the parts of its own
// hello that come from this machine.

#include <wx/string.h>

#include <array>
#include <cstdint>

#include "ClientMessages.h"
#include "MessageCatalogue.h"
#include "ServerMessages.h"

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
    // Whether a hello was taken over: until then the serial is the text the
    // server was found by.
    bool saidHello = false;
};

namespace hello {

// The machine's host name up to its first ".".
wxString localHostName();
// This client's version, as its hello carries it.
ClientVersion clientVersion();

// Takes an accepted hello over: absent optional fields, and a name field
// that starts with a zero byte, leave what `into` held.
void applyServerHello(const ServerHelloFields& hello, ServerData& into);

}  // namespace hello
