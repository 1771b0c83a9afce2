#pragma once
// How the control channel names a connected server by its address, both
// ways: the "<host>:<port>" pair that the server line of LIST prints, and the
// text that SERVER RENAME and STOP USING ALL take.
//
// SERVER RENAME reads the host before the last ":" of its first argument and
// the port after it, written as LIST writes one: decimal digits, no leading
// zero, no more than 65535, nothing after them; any other text names no
// link. A host and a port name, in this order, the first of these that any
// connected server has:
//
//   1. the numeric address the link uses (the peer address) and its port;
//   2. for a server that reports no host name, the host its link was made to;
//   3. the host name the server reports, compared exactly.
//
// A server cannot take another's address by calling itself by it: the text
// names what the link really reaches before what a server says it is. All
// the servers of the first kind that has any are named (several report one
// host name and port when a server takes another's host name).
//
// STOP USING ALL names, besides every server with no argument and a server
// by its rendezvous address, the servers whose link was made to the host it
// gives (and the port, after a ":") and those the text names as SERVER
// RENAME reads it, so the pair of a server line names its server there too.
//
// SERVER INFO and AUTO USE HUB name a server by its name or by the pair of
// its server line. A name is the rest of the request after the first ","
// when a server has that whole text as its name (a name may hold a ","),
// else the first argument; names compare as someone reads them on the
// server lines: characters that show nothing left out (format characters
// and the rest of Unicode's default-ignorable ones), blanks at either end
// left out and a run of blanks inside read as one, then as Unicode compares
// text without regard to case (canonically decomposed and case folded, so
// an accent typed as its own mark reads as the letter that has it). A pair
// is the whole rest of the request when it is a pair as SERVER RENAME reads
// one, and names the servers SERVER RENAME takes it for. A text names every
// server it names either way.
//
// In every command a text that names several servers names none: a server
// that takes another's name in other letters, another encoding, with a
// blank more or as it is, that calls itself by another's pair (or by a text
// that starts with it), or that takes the host name of another's pair after
// a script has read it, never takes that server's requests; the command
// says which servers the text names, each by the pair of its line.
//
// The server line prints the host name (or, without one, the host the link
// was made to) when that, read back as the commands read it, names the
// server and no other; else the peer address, which names it and no other
// through SERVER RENAME and STOP USING ALL, and through SERVER INFO and AUTO
// USE HUB too unless a server is named by that very pair. Pure functions
// over a snapshot of the servers; the caller takes it under the server-list
// lock.

#include <wx/string.h>

#include <cstdint>
#include <vector>

#include "Result.h"
#include "ServerDirectory.h"

class Application;
struct ControlRequest;

namespace serveraddress {

// One connected server as far as its address goes.
struct Server {
    ConnectionEvent connection;
    wxString peerIP;  // the numeric address its link uses; empty when unknown
};
using Servers = std::vector<Server>;

// The servers of the table, by connection id, with the peer address of each
// as the connection manager knows it.
Servers serversOf(const ServerDirectory::Table& table, Application& application);

// The host and the port that SERVER RENAME takes from its first argument, or
// why the text is no pair.
struct Target {
    wxString host;
    long port = 0;
};
Result<Target> renameTarget(const wxString& argument);

// Whether `port` is one a link can have.
bool isPort(long port);

// The connection ids of the servers `target` names (see above); none when no
// connected server has that address.
std::vector<uint16_t> named(const Target& target, const Servers& servers);

// The first connection of each link among `ids`, in the table's order:
// several links to one numeric address and port are one server.
std::vector<uint16_t> oneOfEachLink(const std::vector<uint16_t>& ids, const Servers& servers);

// The connection ids of the servers the argument of STOP USING ALL names
// (see above; an empty one, every server, is the caller's).
std::vector<uint16_t> namedForStopAll(const wxString& text, const Servers& servers);

// The connection ids of the servers the text after "SERVER INFO," or "AUTO
// USE HUB," names (see above); several links to one numeric address and
// port count as one server, the first of them. The caller reads more than
// one as none.
std::vector<uint16_t> namedByNameOrPair(const ControlRequest& request, const Servers& servers);

// How a server name reads for the comparison: characters that show nothing
// left out, blanks at either end left out, a run of them inside as one " ",
// canonically decomposed and case folded.
wxString nameAsRead(const wxString& name);

// Whether the argument of STOP USING ALL names `connection`'s server by its
// link: "" names every server; a rendezvous address its id and PIN;
// "host:port" the host the link was made to and the port; anything else
// that host alone. Hosts compare exactly.
bool designatesServer(const wxString& text, const ConnectionEvent& connection);

// The host text of `server`'s line in LIST, before ":<port>": one that,
// carried as UTF-8 and read back by SERVER RENAME and STOP USING ALL, names
// the server (or another link to the same peer address and port) and no
// other. While the link has no such text (no peer address known), the host
// as reported with its control characters escaped, which may name nothing;
// empty when even that would name another server.
wxString hostText(const Server& server, const Servers& servers);

// A server as its LIST line shows it, "<name> (<host text>:<port>)", for an
// answer that lists the servers a text names.
wxString lineText(const Server& server, const Servers& servers);

}  // namespace serveraddress
