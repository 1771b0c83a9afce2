#pragma once
// The rules of the dialogs that edit lists of addresses and devices: the
// manual server list, a server's reverse clients and its ignored devices.
// Each list travels as one text of entries joined by ","; no window here,
// each rule tested by a table.

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ServerVersion.h"

namespace listrules {

// The entries of a ","-joined list as the toolkit's tokenizer gives them: an
// empty piece between two commas (or before a leading one) is an empty
// entry, commas at the end add nothing, an empty text has no entries.
wxArrayString splitList(const wxString& text);

// The decimal digits at the start of `text` as a number; 0 when it starts
// with anything else. Beyond what an int holds it is the largest int.
int leadingDigits(const wxString& text);

struct HostPort {
    wxString host;
    int port = 0;
};
// A listed "host:port" split at its last ":" (so "fe80::1:7575" is fe80::1
// and 7575): the port is the leading digits after it. Without a ":" the
// whole text is the host and its own leading digits the port.
HostPort splitAtLastColon(const wxString& entry);

// Whether a typed address can become an entry of a ","-joined list: not
// empty, and without a ",", blanks or control characters (which would split
// it or make it no address at all).
bool fitsInList(const wxString& address);

// --- The manual server list ---

inline constexpr int kServerPort = 7575;
// The text the add prompt offers.
wxString serverPromptDefault();

struct ServerEntry {
    bool zelvio = false;  // a rendezvous address, kept as typed
    HostPort server;      // otherwise: the server, host as typed
    wxString listed;      // the entry as the list shows it
};
// What a typed text adds: a rendezvous address as typed, or a server (port
// 7575 when none is given) listed as "host:port" in lower case. Nothing for
// a text that cannot be an entry (fitsInList) or has no host.
std::optional<ServerEntry> serverEntry(const wxString& typed);

// --- A server's reverse clients ---

// Servers from 2.4.5 on keep a list of clients they connect to.
bool supportsReverseClients(const ServerVersion& version);
// The text of the refusal for an older server.
wxString reverseClientsRefusal();
// The port a reverse client listens on unless told: the TLS listener's for a
// server reached over TLS, the plain one's otherwise.
int reverseClientDefaultPort(bool secure);

struct ReverseClient {
    HostPort client;
    wxString row;  // "host:port"
};
// What a typed client adds; nothing for a text that cannot be an entry.
std::optional<ReverseClient> reverseClient(const wxString& typed, bool secure);

// --- A server's ignored devices ---

// A vendor or product id as the server lists it: hexadecimal digits, with
// or without "0x", of at most 16 bits. Nothing for anything else (no sign,
// blanks, other characters or empty text).
std::optional<uint16_t> parseHexId(const wxString& text);

struct IgnoredRow {
    wxString text;   // the row shown
    wxString entry;  // the entry as the server sent it, which unignoring sends back
};
// The rows of the server's list: "vid/pid[/serial]" entries as
// "0x%04x       0x%04x       %s"; an entry whose ids do not read as such
// is shown as it came, so that it can still be taken off. Empty entries
// name nothing and give no row.
std::vector<IgnoredRow> ignoredRows(const wxString& list);

// The column heading ("Vendor Id<tab>Product Id<tab>Serial Number" in the
// user's language, the tabs also written as "\t") laid out over the rows'
// columns, with blanks in place of the tabs, for a fixed-pitch font.
wxString ignoredHeading(const wxString& translatedHeading);

}  // namespace listrules
