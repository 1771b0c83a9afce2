#include "ServerAddresses.h"

#include <algorithm>
#include <optional>

#include "Application.h"
#include "Base58.h"
#include "ControlCommands.h"
#include "DeviceAddresses.h"
#include "Globals.h"
#include "LogLine.h"
#include "XmlFields.h"

namespace serveraddress {

namespace {

constexpr long kLargestPort = 65535;

// The parentheses around the pair on the server line: a host name holding
// one would let a line show another server's pair inside it.
bool standsOnTheServerLine(const wxString& host) {
    return deviceaddress::standsAsItIs(host) && host.find_first_of("()") == wxString::npos;
}

// "host:port" (split at the last ":", the port in digits only) or a host alone.
bool designatesByHost(const wxString& text, const wxString& host, uint32_t port) {
    if (!text.Contains(":")) return text == host;
    const wxString portText = text.AfterLast(':');
    unsigned long number = 0;
    const bool digitsOnly = !portText.empty() && std::all_of(portText.begin(), portText.end(), [](wxUniChar c) {
        return c >= '0' && c <= '9';
    });
    if (!digitsOnly || !portText.ToULong(&number, 10)) return false;
    return text.BeforeLast(':') == host && number == port;
}

const Server* byId(const Servers& servers, uint16_t connectionId) {
    for (const Server& s : servers)
        if (s.connection.connectionId == connectionId) return &s;
    return nullptr;
}

// How a printed pair reads back.
enum class ReadBack { ItsOwn, Nothing, Another };

// What `pair`, as a command receives it back, names: `server` (or a link to
// its very peer address and port) and no other server, nothing, or another
// server; through SERVER RENAME with a name after it, and through STOP USING
// ALL at the end of a request.
ReadBack readBack(const wxString& pair, const Server& server, const Servers& servers) {
    const std::optional<wxString> received = deviceaddress::asARequestCarriesIt(pair);
    if (!received) return ReadBack::Nothing;
    const auto sameLink = [&](const Server& other) {
        return other.connection.connectionId == server.connection.connectionId ||
               (!server.peerIP.empty() && other.peerIP == server.peerIP && other.connection.port == server.connection.port);
    };
    const ControlRequest stopAll = ControlRequest::parse("STOP USING ALL," + *received, false);
    for (const Server& other : servers)
        if (!sameLink(other) && designatesServer(stopAll.args[0], other.connection)) return ReadBack::Another;
    const ControlRequest rename = ControlRequest::parse("SERVER RENAME," + *received + ",x", false);
    // A pair cut into two arguments names whatever its first part does.
    const std::vector<uint16_t> ids = named(renameTarget(rename.args[0]), servers);
    for (uint16_t id : ids) {
        const Server* other = byId(servers, id);
        if (!other || !sameLink(*other)) return ReadBack::Another;
    }
    if (rename.args[1] != "x" || ids.empty()) return ReadBack::Nothing;
    return ReadBack::ItsOwn;
}

}  // namespace

Servers serversOf(const ServerDirectory::Table& table, Application& application) {
    Servers servers;
    servers.reserve(table.size());
    for (const auto& [id, state] : table) servers.push_back({state.connection, application.getConnectionIPAsString(id)});
    return servers;
}

Target renameTarget(const wxString& argument) {
    const size_t colon = argument.rfind(':');
    if (colon == wxString::npos)
        return {argument, xmlfields::leadingLong(argument.utf8_str().data())};
    return {argument.Left(colon), xmlfields::leadingLong(argument.Mid(colon + 1).utf8_str().data())};
}

bool isPort(long port) { return port >= 0 && port <= kLargestPort; }

std::vector<uint16_t> named(const Target& target, const Servers& servers) {
    enum class By { PeerAddress, LinkHost, HostName };
    std::vector<uint16_t> ids;
    if (target.host.empty() || !isPort(target.port)) return ids;
    for (const By by : {By::PeerAddress, By::LinkHost, By::HostName}) {
        for (const Server& s : servers) {
            const ConnectionEvent& c = s.connection;
            if (c.port != static_cast<uint32_t>(target.port)) continue;
            const bool names = by == By::PeerAddress ? s.peerIP == target.host
                               : by == By::LinkHost  ? c.hostname.empty() && c.host == target.host
                                                     : c.hostname == target.host;
            if (names) ids.push_back(c.connectionId);
        }
        if (!ids.empty()) break;
    }
    return ids;
}

bool designatesServer(const wxString& text, const ConnectionEvent& connection) {
    if (text.empty()) return true;
    if (isZelvioId(text)) {
        const auto id = base58Decode(text.BeforeFirst('-'), connection.zelvioId.size());
        const auto pin = base58Decode(text.AfterFirst('-'), connection.zelvioPin.size());
        return id && pin && std::equal(id->begin(), id->end(), connection.zelvioId.begin()) &&
               std::equal(pin->begin(), pin->end(), connection.zelvioPin.begin());
    }
    return designatesByHost(text, connection.host, connection.port);
}

wxString hostText(const Server& server, const Servers& servers) {
    const ConnectionEvent& c = server.connection;
    const wxString reported = c.hostname.empty() ? c.host : c.hostname;
    const auto pairOf = [&](const wxString& host) { return wxString::Format("%s:%d", host, static_cast<int>(c.port)); };
    for (const wxString& candidate : {reported, server.peerIP}) {
        if (candidate.empty() || !standsOnTheServerLine(candidate)) continue;
        if (readBack(pairOf(candidate), server, servers) == ReadBack::ItsOwn) return candidate;
    }
    // No address of the link is known yet: the host as reported, its control
    // characters escaped, unless that would name another server.
    const wxString shown = escapeControlCharacters(reported);
    return readBack(pairOf(shown), server, servers) == ReadBack::Another ? wxString() : shown;
}

}  // namespace serveraddress
