#include "ServerAddresses.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <string>

#include "Application.h"
#include "Base58.h"
#include "ControlCommands.h"
#include "DeviceAddresses.h"
#include "Globals.h"
#include "LogLine.h"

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

// Two connections of one link: the same connection, or two whose links go
// to one numeric address and port, which is one server.
bool sameLink(const Server& a, const Server& b) {
    return a.connection.connectionId == b.connection.connectionId ||
           (!a.peerIP.empty() && a.peerIP == b.peerIP && a.connection.port == b.connection.port);
}

// The ways a pair names a server, in the order SERVER RENAME tries them.
enum class By { PeerAddress, LinkHost, HostName };

std::vector<uint16_t> namedBy(By by, const Target& target, const Servers& servers) {
    std::vector<uint16_t> ids;
    if (target.host.empty() || !isPort(target.port)) return ids;
    for (const Server& s : servers) {
        const ConnectionEvent& c = s.connection;
        if (c.port != static_cast<uint32_t>(target.port)) continue;
        const bool names = by == By::PeerAddress ? s.peerIP == target.host
                           : by == By::LinkHost  ? c.hostname.empty() && c.host == target.host
                                                 : c.hostname == target.host;
        if (names) ids.push_back(c.connectionId);
    }
    return ids;
}

// `text` as Unicode compares it without regard to case: canonically
// decomposed, case folded and decomposed again, so that an accent written
// as its own mark and the letter that has it read alike. A code point GLib
// cannot take (a zero, a surrogate, one beyond Unicode, which a server's
// text may hold) is kept as it is between the runs around it.
wxString canonicalCaseless(const wxString& text) {
    wxString folded;
    std::string run;
    const auto flush = [&] {
        if (run.empty()) return;
        gchar* decomposed = g_utf8_normalize(run.data(), static_cast<gssize>(run.size()), G_NORMALIZE_NFD);
        gchar* caseless = decomposed ? g_utf8_casefold(decomposed, -1) : nullptr;
        gchar* again = caseless ? g_utf8_normalize(caseless, -1, G_NORMALIZE_NFD) : nullptr;
        folded += again ? wxString::FromUTF8(again) : wxString::FromUTF8(run.data(), run.size());
        g_free(again);
        g_free(caseless);
        g_free(decomposed);
        run.clear();
    };
    for (wxUniChar c : text) {
        const wxUint32 v = c.GetValue();
        if (v == 0 || v > 0x10FFFF || !g_unichar_validate(static_cast<gunichar>(v))) {
            flush();
            folded += c;
            continue;
        }
        gchar bytes[8] = {};
        run.append(bytes, static_cast<size_t>(g_unichar_to_utf8(static_cast<gunichar>(v), bytes)));
    }
    flush();
    return folded;
}

// How a printed pair reads back. Shared: it names the server alone where a
// pair is all a command takes, and where a name is taken too, that of
// another server as well, so that it names none there.
enum class ReadBack { ItsOwn, Shared, Nothing, Another };

// What `pair`, as a command receives it back, names: `server` (or a link to
// its very peer address and port) and no other server, nothing, or another
// server; through SERVER RENAME with a name after it, and through STOP USING
// ALL at the end of a request.
ReadBack readBack(const wxString& pair, const Server& server, const Servers& servers) {
    const std::optional<wxString> received = deviceaddress::asARequestCarriesIt(pair);
    if (!received) return ReadBack::Nothing;
    const auto ofOtherLinks = [&](const std::vector<uint16_t>& ids) {
        return std::any_of(ids.begin(), ids.end(), [&](uint16_t id) {
            const Server* other = byId(servers, id);
            return !other || !sameLink(*other, server);
        });
    };
    const ControlRequest stopAll = ControlRequest::parse("STOP USING ALL," + *received, false);
    const std::vector<uint16_t> stopped =
        stopAll.args[0].empty() ? std::vector<uint16_t>() : namedForStopAll(stopAll.args[0], servers);
    if (ofOtherLinks(stopped)) return ReadBack::Another;
    const ControlRequest rename = ControlRequest::parse("SERVER RENAME," + *received + ",x", false);
    // A pair cut into two arguments names whatever its first part does.
    const Result<Target> target = renameTarget(rename.args[0]);
    const std::vector<uint16_t> ids = target ? named(*target, servers) : std::vector<uint16_t>();
    if (ofOtherLinks(ids)) return ReadBack::Another;
    // SERVER INFO and AUTO USE HUB take it for a server name as well.
    const std::vector<uint16_t> asName =
        namedByNameOrPair(ControlRequest::parse("SERVER INFO," + *received, false), servers);
    const bool others = ofOtherLinks(asName);
    const bool itself = std::any_of(asName.begin(), asName.end(), [&](uint16_t id) {
        const Server* named = byId(servers, id);
        return named && sameLink(*named, server);
    });
    if (others && !itself) return ReadBack::Another;
    if (rename.args[1] != "x" || ids.empty() || stopped.empty()) return ReadBack::Nothing;
    return others ? ReadBack::Shared : ReadBack::ItsOwn;
}

}  // namespace

Servers serversOf(const ServerDirectory::Table& table, Application& application) {
    Servers servers;
    servers.reserve(table.size());
    for (const auto& [id, state] : table) servers.push_back({state.connection, application.getConnectionIPAsString(id)});
    return servers;
}

Result<Target> renameTarget(const wxString& argument) {
    const size_t colon = argument.rfind(':');
    if (colon == wxString::npos) return Failure(wxString("it has no \":\" before a port"));
    const wxString portText = argument.Mid(colon + 1);
    const bool digitsOnly = !portText.empty() && std::all_of(portText.begin(), portText.end(), [](wxUniChar c) {
        return c >= '0' && c <= '9';
    });
    // Only the text LIST prints names the port: "7575x", "07575" or "7575 (a
    // name)" read as 7575 would let a server named so take that link's requests.
    if (!digitsOnly || (portText.length() > 1 && portText[0] == '0'))
        return Failure(wxString::Format("the port \"%s\" is not a port as LIST shows one (digits, no leading zero)",
                                        escapeControlCharacters(portText)));
    unsigned long long port = 0;
    if (portText.length() > 5 || !portText.ToULongLong(&port) || !isPort(static_cast<long>(port)))
        return Failure(wxString::Format("the port %s is beyond 0 to 65535", portText));
    return Target{argument.Left(colon), static_cast<long>(port)};
}

bool isPort(long port) { return port >= 0 && port <= kLargestPort; }

std::vector<uint16_t> named(const Target& target, const Servers& servers) {
    for (const By by : {By::PeerAddress, By::LinkHost, By::HostName})
        if (std::vector<uint16_t> ids = namedBy(by, target, servers); !ids.empty()) return ids;
    return {};
}

wxString nameAsRead(const wxString& name) {
    wxString read;
    bool blank = false;
    for (wxUniChar c : name) {
        if (deviceaddress::isIgnorable(c)) continue;
        if (deviceaddress::isBlank(c)) {
            blank = true;
            continue;
        }
        if (blank && !read.empty()) read += ' ';
        blank = false;
        read += c;
    }
    return canonicalCaseless(read);
}

std::vector<uint16_t> namedByNameOrPair(const ControlRequest& request, const Servers& servers) {
    const wxString whole = request.afterFirstComma();
    wxString first = request.args[0];
    first.Trim(true).Trim(false);
    wxString pairText = whole;
    pairText.Trim(true).Trim(false);
    // The whole text as LIST prints a pair, and what some server calls
    // itself, both: a text that reads either way names every server it
    // reads as, which the caller takes for none.
    std::vector<uint16_t> ids;
    if (const Result<Target> pair = renameTarget(pairText)) ids = named(*pair, servers);
    const auto byName = [&](const wxString& text) {
        std::vector<uint16_t> found;
        const wxString read = nameAsRead(text);
        for (const Server& s : servers)
            if (nameAsRead(s.connection.serverName) == read) found.push_back(s.connection.connectionId);
        return found;
    };
    std::vector<uint16_t> names = byName(whole);
    if (names.empty() && whole != first) names = byName(first);
    ids.insert(ids.end(), names.begin(), names.end());
    return oneOfEachLink(ids, servers);
}

std::vector<uint16_t> oneOfEachLink(const std::vector<uint16_t>& ids, const Servers& servers) {
    // Once each, in the table's order, and one connection of each link.
    std::vector<const Server*> kept;
    for (const Server& s : servers) {
        if (std::find(ids.begin(), ids.end(), s.connection.connectionId) == ids.end()) continue;
        if (std::none_of(kept.begin(), kept.end(), [&](const Server* k) { return sameLink(*k, s); })) kept.push_back(&s);
    }
    std::vector<uint16_t> distinct;
    for (const Server* s : kept) distinct.push_back(s->connection.connectionId);
    return distinct;
}

std::vector<uint16_t> namedForStopAll(const wxString& text, const Servers& servers) {
    // By the host its link was made to, as ever, and by the pair as SERVER
    // RENAME reads it: the pair LIST prints for a server that reports a host
    // name, or its peer address, names it here too.
    std::vector<uint16_t> byPair;
    if (const Result<Target> pair = renameTarget(text); pair && !isZelvioId(text)) byPair = named(*pair, servers);
    std::vector<uint16_t> ids;
    for (const Server& s : servers) {
        const uint16_t id = s.connection.connectionId;
        if (designatesServer(text, s.connection) || std::find(byPair.begin(), byPair.end(), id) != byPair.end())
            ids.push_back(id);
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
    // One that names the server in every command, else one that names it
    // where pairs are taken and nothing where names are too (a server named
    // like each of its pairs leaves it no other).
    wxString shared;
    for (const wxString& candidate : {reported, server.peerIP}) {
        if (candidate.empty() || !standsOnTheServerLine(candidate)) continue;
        const ReadBack back = readBack(pairOf(candidate), server, servers);
        if (back == ReadBack::ItsOwn) return candidate;
        if (back == ReadBack::Shared && shared.empty()) shared = candidate;
    }
    if (!shared.empty()) return shared;
    // No address of the link is known yet: the host as reported, its control
    // characters escaped, unless that would name another server.
    const wxString shown = escapeControlCharacters(reported);
    return readBack(pairOf(shown), server, servers) == ReadBack::Another ? wxString() : shown;
}

wxString lineText(const Server& server, const Servers& servers) {
    return wxString::Format("%s (%s:%d)", escapeControlCharacters(server.connection.serverName),
                            hostText(server, servers), static_cast<int>(server.connection.port));
}

}  // namespace serveraddress
