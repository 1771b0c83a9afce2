#include "DeviceAddresses.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "ControlCommands.h"
#include "Globals.h"
#include "LogLine.h"
#include "StrictUtf8.h"

namespace deviceaddress {

namespace {

// The commands have always taken host names of up to this many bytes.
constexpr std::size_t kServerPartLimit = 255;
// A device address is 32 bits; the number form puts the 16-bit connection id
// above it. A larger number would be cut to another device's.
constexpr unsigned long long kLargestDeviceAddress = 0xFFFFFFFFull;
constexpr unsigned long long kLargestNumberForm = 0xFFFFFFFFFFFFull;

// A whole unsigned decimal number (leading blanks allowed, nothing after the
// digits, no sign, no overflow).
bool wholeNumber(const wxString& text, unsigned long long* value) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (!utf8.data()) return false;
    const char* s = utf8.data();
    // A zero byte inside the text is not its end: "2\0x" is no number.
    const char* const textEnd = s + utf8.length();
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    if (*s < '0' || *s > '9') return false;
    errno = 0;
    char* end = nullptr;
    *value = std::strtoull(s, &end, 10);
    return errno == 0 && end == textEnd;
}

// A port as the server line of LIST shows it: digits only.
bool portNumber(const wxString& text, unsigned long long* value) {
    if (text.empty() || text.length() > 10) return false;
    for (wxUniChar c : text)
        if (c < '0' || c > '9') return false;
    return wholeNumber(text, value);
}

// "host:port" or "[host]:port" taken apart; false when `text` is neither.
bool splitServerPart(const wxString& text, wxString* host, unsigned long long* port) {
    size_t colon = wxString::npos;
    if (text.StartsWith("[")) {
        const size_t close = text.rfind("]:");
        if (close == wxString::npos) return false;
        *host = text.Mid(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == wxString::npos) return false;
        *host = text.Left(colon);
    }
    return portNumber(text.Mid(colon + 1), port);
}

}  // namespace

bool isBlank(wxUniChar c) {
    const wxUint32 v = c.GetValue();
    return v == ' ' || (v >= '\t' && v <= '\r') || v == 0x85 || v == 0xA0 || v == 0x1680 ||
           (v >= 0x2000 && v <= 0x200A) || v == 0x2028 || v == 0x2029 || v == 0x202F || v == 0x205F || v == 0x3000;
}

bool isIgnorable(wxUniChar c) {
    const wxUint32 v = c.GetValue();
    if (v > 0x10FFFF) return false;
    if (g_unichar_type(static_cast<gunichar>(v)) == G_UNICODE_FORMAT) return true;
    // Unicode's Default_Ignorable_Code_Point (DerivedCoreProperties.txt),
    // which GLib does not expose; most of it is category Cf, taken above.
    struct Range {
        wxUint32 first, last;
    };
    static constexpr Range kDefaultIgnorable[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},  {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},  {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},  {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const Range& r : kDefaultIgnorable)
        if (v >= r.first && v <= r.last) return true;
    return false;
}

bool standsAsItIs(const wxString& host) {
    if (!carriesAsUtf8(host)) return false;
    for (wxUniChar c : host)
        if (c == ',' || isBlank(c) || isIgnorable(c)) return false;
    return escapeControlCharacters(host) == host;
}

std::optional<wxString> asARequestCarriesIt(const wxString& printed) {
    if (!carriesAsUtf8(printed)) return std::nullopt;
    const wxScopedCharBuffer utf8 = printed.utf8_str();
    const std::string_view bytes(utf8.data() ? utf8.data() : "", utf8.length());
    if (!isValidUtf8(bytes)) return std::nullopt;
    return textFromStrictUtf8(bytes);
}

Servers serversOf(const ServerDirectory::Table& table) {
    Servers servers;
    servers.reserve(table.size());
    for (const auto& [id, state] : table) servers.push_back({id, state.connection.hostname, state.connection.port});
    return servers;
}

Result<Named, Unnamed> parse(const wxString& text, const Servers& servers) {
    const auto refused = [](const wxString& reason) { return Failure(Unnamed{reason, {}, 0}); };
    unsigned long long number = 0;
    const size_t dot = text.rfind('.');
    if (dot == wxString::npos) {
        if (!wholeNumber(text, &number))
            return refused("it is neither a host name and a device address joined by \".\" nor one number");
        if (number > kLargestNumberForm)
            return refused(wxString::Format("the number %llu is beyond 48 bits (a 16-bit connection id above a "
                                            "32-bit device address)",
                                            number));
        return Named{static_cast<uint32_t>(number), static_cast<uint16_t>(number >> 32)};
    }
    if (!wholeNumber(text.Mid(dot + 1), &number))
        return refused("no device address (a decimal number) follows its last \".\"");
    if (number > kLargestDeviceAddress)
        return refused(wxString::Format("the device address %llu after its last \".\" is beyond 32 bits", number));
    const uint32_t address = static_cast<uint32_t>(number);
    const wxString serverText = text.Left(dot);

    // The host name as the server reports it is the form older scripts use,
    // even for a host name that looks like "name:port" (an IPv6 literal).
    // A server without a host name is named by the number alone.
    std::vector<uint16_t> byName;
    for (const Server& s : servers)
        if (!s.hostname.empty() && sameHostName(s.hostname, serverText)) byName.push_back(s.connectionId);
    wxString host;
    unsigned long long port = 0;
    const bool hostAndPort = splitServerPart(serverText, &host, &port) && !host.empty();
    std::vector<uint16_t> byPort;
    if (hostAndPort)
        for (const Server& s : servers)
            if (s.port == port && sameHostName(s.hostname, host)) byPort.push_back(s.connectionId);

    // Every server the text reads as, in the table's order: a server named
    // like another's "host:port" takes neither that server's addresses nor
    // leaves it its own, and a host name another server takes after a
    // script has read it reaches neither.
    std::vector<uint16_t> ids;
    for (const Server& s : servers)
        if (std::find(byName.begin(), byName.end(), s.connectionId) != byName.end() ||
            std::find(byPort.begin(), byPort.end(), s.connectionId) != byPort.end())
            ids.push_back(s.connectionId);
    if (ids.size() == 1) return Named{address, ids.front()};
    if (ids.empty()) {
        if (!hostAndPort) return refused(wxString::Format("no connected server has the host name \"%s\"", serverText));
        return refused(
            wxString::Format("no connected server has the host name \"%s\" and the port %llu", host, port));
    }
    wxString reason;
    if (byPort.empty())
        reason = wxString::Format("%zu connected servers have the host name \"%s\"", ids.size(), serverText);
    else if (byName.empty())
        reason = wxString::Format("%zu connected servers have the host name \"%s\" and the port %llu", ids.size(),
                                  host, port);
    else
        reason = wxString::Format("\"%s\" is the host name of one server and the host name \"%s\" with the port "
                                  "%llu of another",
                                  serverText, host, port);
    return Failure(Unnamed{reason, ids, address});
}

Result<Named, Unnamed> readBack(const wxString& printed, const Servers& servers) {
    const std::optional<wxString> carried = asARequestCarriesIt(printed);
    if (!carried) return Failure(Unnamed{"it is not UTF-8 as a request must be", {}, 0});
    const wxString& received = *carried;
    // Alone at the end of a request ("STOP USING,<address>") and with an
    // argument after it ("DEVICE RENAME,<address>,<nickname>"): every device
    // command takes its address from the same split.
    std::optional<Named> first;
    for (const wxString& request : {"USE," + received, "DEVICE RENAME," + received + ",x"}) {
        const Result<Named, Unnamed> named = parse(ControlRequest::parse(request, false).args[0], servers);
        if (!named) return named;
        if (first && (first->address != named->address || first->connectionId != named->connectionId))
            return Failure(Unnamed{"it names another device at the end of a request than before an argument", {}, 0});
        first = *named;
    }
    return *first;
}

wxString serverPart(const Server& server, const Servers& servers) {
    const wxString& host = server.hostname;
    if (host.empty() || !standsAsItIs(host)) return wxString();
    const wxString withPort =
        wxString::Format(host.Find(':') == wxNOT_FOUND ? "%s:%d" : "[%s]:%d", host, static_cast<int>(server.port));
    for (const wxString& candidate : {host, withPort}) {
        // A cut name is another name: it would print an address that reaches nothing.
        if (candidate.utf8_str().length() > kServerPartLimit) continue;
        const Result<Named, Unnamed> back = readBack(text(candidate, server.connectionId, 0), servers);
        if (back && back->connectionId == server.connectionId && back->address == 0) return candidate;
    }
    return wxString();
}

wxString text(const wxString& serverPart, uint16_t connectionId, uint32_t address) {
    if (serverPart.empty())
        return wxString::Format("%llu", (static_cast<unsigned long long>(connectionId) << 32) | address);
    return wxString::Format("%s.%u", serverPart, address);
}

}  // namespace deviceaddress
