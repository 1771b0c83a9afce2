// Device addresses against servers whose host names the fuzzer picks: every
// address LIST prints, carried as UTF-8 and put into a request of each device
// command, reaches exactly its own device (the event the command posts names
// it, DEVICE INFO answers with it), whatever names the other servers have,
// and as a reader sees it (characters that show nothing left out) it is no
// other device's address; and an address typed by hand names only what its
// text says, never a device a number beyond its field would be cut to. The
// pair each server line of LIST prints, put into SERVER RENAME and STOP USING
// ALL, reaches that server and no other (by the connection the channel
// names, or by the host and port each connection takes for its own), and put
// into SERVER INFO and AUTO USE HUB it names that server alone, or none when
// another server is named by it (the answer then lists this server's line);
// a pair typed by hand renames only a server that has its port, written as
// LIST writes one, and, as the first kind any server has of them, its text
// as peer address, as the host of a link without a host name, or as host
// name, and none when several servers are of that kind; STOP USING ALL with
// a text typed by hand lets go of one server or answers why it let go of
// none. A text that names several servers names none: a device address
// typed by hand that reads as several servers' is refused with each of them. A server's
// name, put into SERVER INFO and AUTO USE HUB, names that server or none
// (the answer then lists its line's name and pair), never another, whatever
// pair it starts with or is; and none when another server's name is the
// same but for letter case, encoding and blanks at its ends.
//
// Input: a first byte whose value modulo 7, plus one, is the number of
// servers, and whose value divided by 7, when odd, makes each server's name
// its host name; for each, a byte with the length of its host name, two bytes
// of port (low first), a byte of device address and the host name's bytes (as
// a server's hello carries them: up to a zero byte, read as the hello reads
// a name, nameFromLocale, so bytes that are no UTF-8 are marked). The
// server ids are 1, 2, ... in that order; server n is named "S<n>" (unless
// named by its host name) and its link goes to 192.0.2.<n>. The bytes after
// the last server are an address typed by hand, and a server pair typed by
// hand.

#include <glib.h>
#include <wx/string.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ControlCommands.h"
#include "DirectoryClient.h"
#include "DeviceAddresses.h"
#include "EventRecorder.h"
#include "FakeApplication.h"
#include "FuzzSupport.h"
#include "LocaleText.h"
#include "LogLine.h"
#include "Payloads.h"
#include "PosixIPCServer.h"
#include "StrictUtf8.h"

namespace {

constexpr size_t kHostNameField = 255;  // the hello's host name field

wxString peerOf(uint16_t id) { return wxString::Format("192.0.2.%u", static_cast<unsigned>(id)); }

// Each link goes to an address of its own.
class PeerApplication : public FakeApplication {
public:
    wxString getConnectionIPAsString(uint16_t id) override { return peerOf(id); }
};

struct Fixture {
    PeerApplication app;
    controltest::DirectoryClient client;
    testbus::EventRecorder recorder{EventId::UseDeviceRequest,      EventId::SendDevicePassword,
                                    EventId::StopUsingDeviceRequest, EventId::RenameDevice,
                                    EventId::CustomDeviceEvent,      EventId::AutoUsePort,
                                    EventId::AutoUseDevice,          EventId::AutoUseDevicePort,
                                    EventId::SendRenameServerByHostPort, EventId::AutoUseHub,
                                    EventId::StopUsingAllOnLink,         EventId::StopUsingAllOnServer};
};

Fixture& fixture() {
    static Fixture* made = new Fixture;
    return *made;
}

std::string utf8Of(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data() ? utf8.data() : "", utf8.length());
}

// A text for a message: a server's text may hold code points UTF-8 cannot carry.
std::string shownText(const wxString& text) { return fuzz::printable(utf8Of(escapeControlCharacters(text))); }

// The device line of `product` in a LIST reply: "   --> <product> (<address>) \n".
wxString printedAddress(const wxString& list, const wxString& product) {
    const wxString start = "   --> " + product + " (";
    const size_t line = list.find(start);
    if (line == wxString::npos) return wxString();
    const size_t end = list.find(") \n", line);
    if (end == wxString::npos) return wxString();
    return list.Mid(line + start.length(), end - line - start.length());
}

// The server line above the device line of `product` in a LIST reply,
// "<name> (<pair>) ", and the pair on it; empty when there is none.
wxString serverLine(const wxString& list, const wxString& product) {
    const size_t device = list.find("\n   --> " + product + " (");
    if (device == wxString::npos || device == 0) return wxString();
    const size_t line = list.rfind('\n', device - 1);
    return line == wxString::npos ? wxString() : list.Mid(line + 1, device - line - 1);
}
wxString pairOn(const wxString& line) {
    const size_t end = line.rfind(") ");
    const size_t start = end == wxString::npos ? wxString::npos : line.rfind(" (", end);
    return start == wxString::npos ? wxString() : line.Mid(start + 2, end - start - 2);
}

// What a reader sees of a text: format characters and the rest of the
// default-ignorable ones show nothing.
wxString asSeen(const wxString& text) {
    wxString seen;
    for (wxUniChar c : text)
        if (!deviceaddress::isIgnorable(c)) seen += c;
    return seen;
}

// A server name as a request that names it carries it: the blanks a
// request loses at its ends lost, canonically decomposed (so that an accent
// typed as its own mark is the letter that has it), ASCII letters in one
// case. (A name UTF-8 cannot carry is left undecomposed.)
wxString asTyped(const wxString& name) {
    wxString text = name;
    text.Trim(true).Trim(false);
    if (carriesAsUtf8(text)) {
        const std::string utf8 = utf8Of(text);
        gchar* decomposed = g_utf8_normalize(utf8.data(), static_cast<gssize>(utf8.size()), G_NORMALIZE_NFD);
        if (decomposed) text = wxString::FromUTF8(decomposed);
        g_free(decomposed);
    }
    wxString folded;
    for (wxUniChar c : text) folded += c >= 'A' && c <= 'Z' ? wxUniChar(c.GetValue() - 'A' + 'a') : c;
    return folded;
}

// The connection whose SERVER INFO text `info` is; 0 for another answer.
uint16_t informedOf(const wxString& info, const ServerDirectory::Table& table) {
    for (const auto& [id, state] : table)
        if (info.StartsWith("NAME: " + escapeControlCharacters(state.connection.serverName) + "\n") &&
            info.Contains(wxString::Format("\nCONNECTION ID: %u\n", static_cast<unsigned>(id))))
            return id;
    return 0;
}

// The connections the AUTO USE HUB events a command posted are for.
std::vector<uint16_t> switchedServers() {
    std::vector<uint16_t> ids;
    for (const auto& p : fixture().recorder.payloads<QualifiedAddressPayload>(EventId::AutoUseHub))
        ids.push_back(p.connectionId);
    return ids;
}

// The connections a STOP USING ALL let go of.
std::vector<uint16_t> stoppedServers() {
    std::vector<uint16_t> ids;
    for (const auto& p : fixture().recorder.payloads<QualifiedAddressPayload>(EventId::StopUsingAllOnLink))
        ids.push_back(p.connectionId);
    return ids;
}

// The servers the renames a command posted reach: the connection the channel
// named, or, when it named none, each whose link takes the host and port for
// its own (the hello's host name or the peer address; without a host name,
// the host the link was made to).
std::vector<uint16_t> renamedServers(const ServerDirectory::Table& table) {
    std::vector<uint16_t> ids;
    for (const auto& p : fixture().recorder.payloads<RenameServerByHostnamePortEvent>(EventId::SendRenameServerByHostPort))
        for (const auto& [id, state] : table) {
            const ConnectionEvent& c = state.connection;
            if (p.port < 0 || static_cast<uint32_t>(p.port) != c.port) continue;
            const bool reached = p.connectionId != 0  ? p.connectionId == id
                                 : c.hostname.empty() ? p.hostname == c.host
                                                      : p.hostname == c.hostname || p.hostname == peerOf(id);
            if (reached) ids.push_back(id);
        }
    return ids;
}

// The device of the one event a command posted; false when it posted none or several.
bool postedDevice(EventId id, uint16_t* connectionId, uint32_t* address) {
    const std::vector<const wxThreadEvent*> events = fixture().recorder.of(id);
    if (events.size() != 1) return false;
    if (const auto p = bus::payloadIf<QualifiedAddressPayload>(*events.front())) {
        *connectionId = p->connectionId;
        *address = p->address;
        return true;
    }
    if (const auto p = bus::payloadIf<AddressConnIdStringPayload>(*events.front())) {
        *connectionId = p->connectionId;
        *address = p->address;
        return true;
    }
    return false;
}

// A whole unsigned decimal number as a person reads it: blanks before it,
// digits to the end; false beyond 64 bits.
bool decimal(const std::string& text, unsigned long long* value) {
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos || text.find_first_not_of("0123456789", at) != std::string::npos) return false;
    errno = 0;
    *value = std::strtoull(text.c_str() + at, nullptr, 10);
    return errno == 0;
}

}  // namespace

extern "C" void fuzzTargetSetUp() { fixture(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Fixture& f = fixture();
    size_t at = 1;
    const size_t count = 1 + data[0] % 7;
    const bool namedByHostName = (data[0] / 7) % 2 == 1;
    ServerDirectory::Table table;
    deviceaddress::Servers servers;
    for (size_t i = 0; i < count && at + 4 <= size; ++i) {
        const size_t length = std::min<size_t>({data[at], kHostNameField, size - at - 4});
        const uint32_t port = data[at + 1] | (data[at + 2] << 8);
        const uint32_t address = data[at + 3];
        std::string bytes(reinterpret_cast<const char*>(data + at + 4), length);
        at += 4 + length;
        bytes = bytes.substr(0, bytes.find('\0'));
        const uint16_t id = static_cast<uint16_t>(i + 1);
        ServerConnectionState& s = table[id];
        s.connection.connectionId = id;
        s.connection.hostname = nameFromLocale(bytes);
        s.connection.host = peerOf(id);
        s.connection.serverName =
            namedByHostName ? s.connection.hostname : wxString::Format("S%u", static_cast<unsigned>(id));
        s.connection.port = port;
        s.connection.serverSerial = wxString::Format("SERIAL-%u", static_cast<unsigned>(id));
        s.connection.state = ConnectionEvent::kHelloAccepted;
        DeviceEvent d;
        d.connectionId = id;
        d.address = address;
        d.product = wxString::Format("P%u", static_cast<unsigned>(id));
        d.state = DeviceState::Free;
        s.devices.push_back(d);
        servers.push_back({id, s.connection.hostname, port});
    }
    if (table.empty()) return 0;
    f.client.directory.change([&](ServerDirectory::Table& held) { held = table; });
    {
        std::lock_guard<std::mutex> lock(f.app.mutex);
        f.app.values.clear();
    }
    // A fresh channel each time: the waits USE and STOP USING register go with it.
    PosixIPCServer channel(f.app, false, ipcpaths::underRoot(IPCPathsRecord(), "/nonexistent"));
    channel.client = &f.client;
    const auto run = [&](const wxString& text) {
        f.recorder.clear();
        ControlRequest request = ControlRequest::parse(text, true);
        const wxString reply = channel.dispatch(request);
        fuzz::pumpEvents();
        return reply;
    };

    const wxString list = run("LIST");
    FUZZ_CHECK(fuzz::wellFormedUtf8(utf8Of(list)), "a LIST reply that is not UTF-8: " + shownText(list));
    for (const auto& [id, state] : table) {
        const DeviceEvent& device = state.devices.front();
        const wxString printed = printedAddress(list, device.product);
        const std::string what = "the address " + shownText(printed) + " of device " + std::to_string(device.address) +
                                 " of server " + std::to_string(id) + " (host name " +
                                 shownText(state.connection.hostname) + ")";
        FUZZ_CHECK(!printed.empty(), "no address for server " + std::to_string(id) + " in " + shownText(list));
        // As the reply carries it and a request is read.
        const std::string bytes = utf8Of(printed);
        FUZZ_CHECK(fuzz::wellFormedUtf8(bytes), what);
        const wxString typed = wxString::FromUTF8(bytes.data(), bytes.size());

        struct Command {
            const char* request;  // %s: the address
            EventId posts;
        };
        static const Command commands[] = {
            {"USE,%s", EventId::UseDeviceRequest},
            {"USE,%s,s3cret", EventId::SendDevicePassword},
            {"STOP USING,%s", EventId::StopUsingDeviceRequest},
            {"DEVICE RENAME,%s,name", EventId::RenameDevice},
            {"CUSTOM EVENT,%s,HELLO", EventId::CustomDeviceEvent},
            {"AUTO USE PORT,%s", EventId::AutoUsePort},
            {"AUTO USE DEVICE,%s", EventId::AutoUseDevice},
            {"AUTO USE DEVICE PORT,%s", EventId::AutoUseDevicePort},
        };
        for (const Command& c : commands) {
            const wxString request = wxString::Format(c.request, typed);
            const wxString reply = run(request);
            uint16_t reachedId = 0;
            uint32_t reachedAddress = 0;
            FUZZ_CHECK(postedDevice(c.posts, &reachedId, &reachedAddress),
                       shownText(request) + " reached no device but answered " + shownText(reply) + "; " + what);
            FUZZ_CHECK(reachedId == id && reachedAddress == device.address,
                       shownText(request) + " reached device " + std::to_string(reachedAddress) + " of server " +
                           std::to_string(reachedId) + "; " + what);
        }
        const wxString info = run("DEVICE INFO," + typed);
        FUZZ_CHECK(info.StartsWith("ADDRESS: " + printed + "\n") && info.Contains("PRODUCT: " + device.product + "\n"),
                   "DEVICE INFO answered " + shownText(info) + "; " + what);
        // As a reader sees it, and types it again: this device or none.
        const auto seen = deviceaddress::parse(asSeen(typed), servers);
        FUZZ_CHECK(!seen || (seen->connectionId == id && seen->address == device.address),
                   "as seen it reads as device " + std::to_string(seen ? seen->address : 0) + " of server " +
                       std::to_string(seen ? seen->connectionId : 0) + "; " + what);

        // The server line's pair, as the reply carries it, renames this server alone.
        const wxString line = serverLine(list, device.product);
        const wxString pair = pairOn(line);
        const std::string server = "the pair " + shownText(pair) + " of server " + std::to_string(id) + " (host name " +
                                   shownText(state.connection.hostname) + ")";
        FUZZ_CHECK(!pair.empty() && fuzz::wellFormedUtf8(utf8Of(pair)), server + " in " + shownText(list));
        const std::string pairBytes = utf8Of(pair);
        const wxString pairTyped = wxString::FromUTF8(pairBytes.data(), pairBytes.size());
        run("SERVER RENAME," + pairTyped + ",name");
        const std::vector<uint16_t> renamed = renamedServers(table);
        FUZZ_CHECK(renamed == std::vector<uint16_t>{id}, "SERVER RENAME renamed " + std::to_string(renamed.size()) +
                                                             " servers, the first " +
                                                             std::to_string(renamed.empty() ? 0 : renamed[0]) +
                                                             "; " + server);
        const wxString stopReply = run("STOP USING ALL," + pairTyped);
        FUZZ_CHECK(stoppedServers() == std::vector<uint16_t>{id} && stopReply == "OK",
                   "STOP USING ALL answered " + shownText(stopReply) + " and let go of " +
                       std::to_string(stoppedServers().size()) + " servers; " + server);

        // The server's name names it or none, never another, even when it
        // is or starts with another link's pair. (No request carries a name
        // holding a code point UTF-8 cannot carry.)
        const wxString& name = state.connection.serverName;
        const std::string byName = "the name " + shownText(name) + " of server " + std::to_string(id);
        FUZZ_CHECK(line.StartsWith(escapeControlCharacters(name) + " ("), byName + " on " + shownText(line));
        if (carriesAsUtf8(name)) {
            const wxString nameInfo = run("SERVER INFO," + name);
            const uint16_t informed = informedOf(nameInfo, table);
            run("AUTO USE HUB," + name);
            const std::vector<uint16_t> switched = switchedServers();
            FUZZ_CHECK(switched.size() <= 1 && (switched.empty() || switched[0] == informed),
                       "AUTO USE HUB and SERVER INFO named other servers; " + byName);
            if (informed == 0) {
                // The answer says why, with this server's line.
                FUZZ_CHECK(nameInfo.StartsWith("ERROR: \"") && nameInfo.Contains(line.Left(line.rfind(") ") + 1)),
                           "SERVER INFO answered " + shownText(nameInfo) + "; " + byName);
            } else {
                FUZZ_CHECK(informed == id, "SERVER INFO answered for server " + std::to_string(informed) + "; " + byName);
                for (const auto& [other, otherState] : table)
                    FUZZ_CHECK(other == id || asTyped(otherState.connection.serverName) != asTyped(name),
                               "server " + std::to_string(other) +
                                   " has the same name but for letter case and blanks; " + byName);
            }
        }

        // SERVER INFO and AUTO USE HUB take the pair for this server alone
        // too, or, when another server is named by it, for none, saying so.
        const wxString pairInfo = run("SERVER INFO," + pairTyped);
        const uint16_t pairInformed = informedOf(pairInfo, table);
        FUZZ_CHECK(pairInformed == id || (pairInformed == 0 && pairInfo.StartsWith("ERROR: \"") &&
                                          pairInfo.Contains(line.Left(line.rfind(") ") + 1))),
                   "SERVER INFO answered " + shownText(pairInfo) + "; " + server);
        run("AUTO USE HUB," + pairTyped);
        FUZZ_CHECK(switchedServers() == (pairInformed == id ? std::vector<uint16_t>{id} : std::vector<uint16_t>{}),
                   "AUTO USE HUB switched another server; " + server);
    }

    // A server pair typed by hand: the same text after a device address.
    {
        const std::string rest(reinterpret_cast<const char*>(data + at), size - at);
        if (fuzz::wellFormedUtf8(rest)) {
            const wxString request = "SERVER RENAME," + wxString::FromUTF8(rest.data(), rest.size()) + ",name";
            const wxString argument = ControlRequest::parse(request, true).args[0];
            run(request);
            // A port as LIST writes one: digits, no leading zero, at most
            // 65535; any other text names no link (-1).
            const size_t colon = argument.rfind(':');
            const wxString host = colon == wxString::npos ? argument : argument.Left(colon);
            const std::string digits = colon == wxString::npos ? std::string() : utf8Of(argument.Mid(colon + 1));
            unsigned long long written = 0;
            const long port = !digits.empty() && digits.size() <= 5 && (digits == "0" || digits[0] != '0') &&
                                      digits.find_first_not_of("0123456789") == std::string::npos &&
                                      decimal(digits, &written) && written <= 65535
                                  ? static_cast<long>(written)
                                  : -1;
            // Which way a server takes the host: 0 its peer address, 1 the
            // host of a link without a host name, 2 its host name; 3 none.
            const auto kind = [&](uint16_t id, const ConnectionEvent& c) {
                if (host.empty()) return 3;
                if (host == peerOf(id)) return 0;
                if (c.hostname.empty() && host == c.host) return 1;
                return host == c.hostname ? 2 : 3;
            };
            int first = 3;
            for (const auto& [id, state] : table)
                if (port >= 0 && state.connection.port == static_cast<unsigned long>(port))
                    first = std::min(first, kind(id, state.connection));
            std::vector<uint16_t> expected;
            for (const auto& [id, state] : table)
                if (first < 3 && state.connection.port == static_cast<unsigned long>(port) &&
                    kind(id, state.connection) == first)
                    expected.push_back(id);
            // Several of that kind: the pair names none of them.
            if (expected.size() > 1) expected.clear();
            const std::vector<uint16_t> renamed = renamedServers(table);
            FUZZ_CHECK(renamed == expected, shownText(request) + " renamed " + std::to_string(renamed.size()) +
                                                " servers instead of the " + std::to_string(expected.size()) +
                                                " that take it first, when it is one");

            // STOP USING ALL lets go of one server, or says why it let go of none.
            const wxString stopRequest = "STOP USING ALL," + wxString::FromUTF8(rest.data(), rest.size());
            const wxString stopReply = run(stopRequest);
            const std::vector<uint16_t> stopped = stoppedServers();
            const bool every = ControlRequest::parse(stopRequest, true).args[0].empty();
            FUZZ_CHECK(every ? stopReply == "OK" && fixture().recorder.of(EventId::StopUsingAllOnServer).size() == 1
                             : (stopped.size() == 1) == (stopReply == "OK") && stopped.size() <= 1 &&
                                   (stopped.size() == 1 || stopReply.StartsWith("ERROR: \"")),
                       shownText(stopRequest) + " answered " + shownText(stopReply) + " and let go of " +
                           std::to_string(stopped.size()) + " servers");
        }
    }

    // The address typed by hand, as the device commands take it.
    const std::string rest(reinterpret_cast<const char*>(data + at), size - at);
    if (!fuzz::wellFormedUtf8(rest)) return 0;
    const ControlRequest request = ControlRequest::parse("USE," + wxString::FromUTF8(rest.data(), rest.size()), true);
    const wxString& typed = request.args[0];
    const auto named = deviceaddress::parse(typed, servers);
    const std::string text = utf8Of(typed);
    const size_t dot = text.rfind('.');
    // Whether the text gives the server's host name, alone or with its port
    // ("host:port", or "[host]:port" when the text starts with "[").
    const wxString serverText = wxString::FromUTF8(text.data(), dot == std::string::npos ? 0 : dot);
    const auto readsAs = [&](const ServerConnectionState& server) {
        const wxString& host = server.connection.hostname;
        if (host.empty()) return false;
        if (serverText.CmpNoCase(host) == 0) return true;
        const wxString prefix = serverText.StartsWith("[") ? "[" + host + "]" : host;
        if (serverText.length() <= prefix.length() || serverText.Left(prefix.length()).CmpNoCase(prefix) != 0 ||
            serverText[prefix.length()] != ':')
            return false;
        // A port of at most ten digits, as the commands take one.
        const std::string digits = utf8Of(serverText.Mid(prefix.length() + 1));
        unsigned long long port = 0;
        return digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string::npos &&
               decimal(digits, &port) && port == server.connection.port;
    };
    if (!named) {
        // Refused for naming several servers: exactly those it reads as.
        const std::vector<uint16_t>& several = named.error().servers;
        if (several.empty()) return 0;
        const std::string what = "the typed address " + fuzz::printable(text) + " was refused for naming " +
                                 std::to_string(several.size()) + " servers";
        FUZZ_CHECK(several.size() > 1 && dot != std::string::npos, what);
        for (const auto& [id, server] : table)
            FUZZ_CHECK(readsAs(server) == (std::find(several.begin(), several.end(), id) != several.end()),
                       what + ", and server " + std::to_string(id) + (readsAs(server) ? " is not" : " is") +
                           " among them");
        return 0;
    }
    const std::string what = "the typed address " + fuzz::printable(text) + " named device " +
                             std::to_string(named->address) + " of server " + std::to_string(named->connectionId);
    unsigned long long number = 0;
    if (dot == std::string::npos) {
        FUZZ_CHECK(decimal(text, &number) && number < (1ull << 48), what);
        FUZZ_CHECK(named->address == static_cast<uint32_t>(number) && named->connectionId == (number >> 32), what);
        return 0;
    }
    FUZZ_CHECK(decimal(text.substr(dot + 1), &number) && number < (1ull << 32) && named->address == number, what);
    // The server is one the text reads as, and no other server is.
    const auto it = table.find(named->connectionId);
    FUZZ_CHECK(it != table.end() && readsAs(it->second), what);
    for (const auto& [id, other] : table)
        FUZZ_CHECK(id == named->connectionId || !readsAs(other), what + ", and it reads as server " +
                                                                    std::to_string(id) + " too");
    return 0;
}
