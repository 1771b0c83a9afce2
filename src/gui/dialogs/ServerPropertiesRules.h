#pragma once
// The texts of the server properties dialog and what it shows, from one
// server record: no window involved, each rule tested by a table.

#include <wx/string.h>

#include <array>
#include <cstdint>

#include "ConnectionState.h"
#include "ServerVersion.h"

class ConnectionTreeItemData;

namespace serverprops {

// Whether a connection time is that of a server that has been connected: 0
// is a link not yet up, and a record that never had one carries -1.
bool wasConnected(int64_t connectedTime);

// "major.minor.revision" once the server has been connected, else empty.
wxString versionText(const ConnectionTreeItemData& server);

// The connection's state in the user's language: "Connected", "Connecting"
// or "Logged in" (any other state), with " (error)" after it when the link
// reported an error. (The server report of the control channel keeps the
// English connectionStateText.)
wxString stateText(ConnectionState state, bool error);

// "<seconds> sec" (in the user's language) since `connectedTime` at `now`
// (both seconds of the same clock), empty for a server never connected.
wxString connectedForText(int64_t connectedTime, int64_t now);

// The connected-for text one second later: the leading number of `shown`
// plus one; an empty text stays empty.
wxString nextConnectedForText(const wxString& shown);

// The address line: "via Zelvio" for a link through the rendezvous service;
// otherwise host:port, with " (<connection IP>:port)" after a host given by
// name; then " (<certificate text>)" for a TLS link.
wxString addressText(const ConnectionTreeItemData& server, const wxString& connectionIp,
                     const wxString& certificateText);

// Servers from 3.9 on keep a list of ignored devices the dialog can open.
bool showsIgnoredDevices(const ServerVersion& version);

// "<Base58 id>-<Base58 PIN>", the address others reach the server by.
wxString zelvioAddressText(const std::array<uint8_t, 16>& id, const std::array<uint8_t, 4>& pin);

// The PIN as the configuration report carries it (one number), as bytes, most
// significant first.
std::array<uint8_t, 4> zelvioPinBytes(uint32_t pin);

// How the rendezvous line looks for a server whose address is switched on
// (`enabled`) and, as it last reported, active (state 1) or not yet (state 0).
struct ZelvioLine {
    wxString tooltip;
    wxString statusLabel;
    wxString linkLabel;
    bool grey = false;           // the address is shown in the disabled text colour
    bool startWatchdog = false;  // no answer yet: give the server 2.5 s
};
ZelvioLine zelvioLine(bool enabled, uint8_t state);

// What the status line says when the watchdog ran out with no active address.
wxString zelvioUnavailableText();

// The refusal of the rendezvous switch in the service's window front end.
wxString zelvioServiceRefusal(bool enabled);

}  // namespace serverprops
