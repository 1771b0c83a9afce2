#pragma once
// How the control channel names a device of a connected server, both ways:
// the text that LIST and DEVICE INFO print and the text the device commands
// (USE, STOP USING, DEVICE INFO, DEVICE RENAME, CUSTOM EVENT, AUTO USE ...)
// take. Three forms:
//
//   host.N       the server whose host name is `host` (any letter case)
//   host:port.N  the server with that host name whose connection is to
//                `port`, the pair the server line of LIST shows for an
//                ordinary host name; "[host]:port.N" when the host name
//                holds a ":" (an IPv6 literal)
//   number       connection id in bits 32-47, device address in bits 0-31
//
// N is at most 32 bits and the number at most 48: a larger one is refused,
// never cut to another device's. A text that names more than one server
// names none: a host name several servers report (a server may take
// another's at any time, and a link that drops and comes back gets a later
// connection id), a host name and port that several share, a text that is
// one server's host name and another's "host:port". The command then says
// which servers the text names, each with the address that names it alone.
//
// A report prints the first form that, read back as a command reads its
// request, names the device's own server and no other, so every printed
// address reaches its device whatever names the other servers give
// themselves. A host name that a request cannot carry as it is, or that
// reads as another (a ",", blanks, control characters, characters that show
// nothing), is printed in none of the host forms. Pure functions over a
// snapshot of the servers; the caller takes it under the server-list lock.

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Result.h"
#include "ServerDirectory.h"

namespace deviceaddress {

// One connected server as far as its devices' addresses go.
struct Server {
    uint16_t connectionId = 0;
    wxString hostname;  // as the server reports it; empty: none
    uint32_t port = 0;  // of the connection
};
using Servers = std::vector<Server>;

// The servers of the table, by connection id.
Servers serversOf(const ServerDirectory::Table& table);

// A device as an address names it.
struct Named {
    uint32_t address = 0;
    uint16_t connectionId = 0;
};

// Why a text names no device.
struct Unnamed {
    wxString reason;
    // A text that names more than one server: each of them, by connection
    // id, and the device address it gives. Empty for any other reason.
    std::vector<uint16_t> servers;
    uint32_t address = 0;
};

// The device `text` names among `servers`, or why it names none.
Result<Named, Unnamed> parse(const wxString& text, const Servers& servers);

// The device that the address text `printed` names once a reply has carried
// it and a device command has read it back from its request (as UTF-8, then
// split at ","), or why it names none.
Result<Named, Unnamed> readBack(const wxString& printed, const Servers& servers);

// What comes before the device address in the addresses of `server`'s
// devices ("host" or "host:port"); empty when only the number form names them
// without doubt (no host name, one that a request cannot carry as it is, or
// one that several servers share with the same port).
wxString serverPart(const Server& server, const Servers& servers);

// The address text of one device, from its server's `serverPart`.
wxString text(const wxString& serverPart, uint16_t connectionId, uint32_t address);

// Whether a server's host name can stand in a printed address as it is. A ","
// ends the address where every command splits its request; a blank is lost
// at the ends of a request and of the arguments of several commands, and
// someone reading a LIST line or an "ADDRESS:" takes it for the address's
// end; control characters are shown escaped, and the transports end a
// request at some of them; a code point UTF-8 cannot carry (a server's text
// may hold one) no request carries at all; ignorable characters (zero-width
// ones, fillers, variation selectors, the marks and overrides of writing
// direction) show nothing or show the text in another order, so "victim"
// and a zero-width space would read as "victim.1" beside server "victim".
// The server addresses keep to the same.
bool standsAsItIs(const wxString& host);

// White space in Unicode's sense, the ASCII blanks included.
bool isBlank(wxUniChar c);
// A character that shows nothing, or changes how the text around it is
// shown: Unicode's format characters (category Cf) and its default-ignorable
// code points, which include fillers that are letters (U+115F, U+3164),
// variation selectors and the combining grapheme joiner, which are marks,
// and code points kept unassigned for more of them.
bool isIgnorable(wxUniChar c);

// A printed text as a command receives it back: carried as UTF-8 both ways;
// none when it is not UTF-8 as a request must be.
std::optional<wxString> asARequestCarriesIt(const wxString& printed);

}  // namespace deviceaddress
