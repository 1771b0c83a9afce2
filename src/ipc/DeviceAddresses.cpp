#include "DeviceAddresses.h"

#include <cerrno>
#include <cstdlib>

#include "LogLine.h"

namespace deviceaddress {

namespace {

// The commands have always taken host names of up to this many bytes.
constexpr std::size_t kServerPartLimit = 255;

// A whole unsigned decimal number (leading blanks allowed, nothing after the
// digits, no sign, no overflow).
bool wholeNumber(const wxString& text, unsigned long long* value) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* s = utf8.data();
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    if (*s < '0' || *s > '9') return false;
    errno = 0;
    char* end = nullptr;
    *value = std::strtoull(s, &end, 10);
    return errno == 0 && end && *end == '\0';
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

Servers serversOf(const ServerDirectory::Table& table) {
    Servers servers;
    servers.reserve(table.size());
    for (const auto& [id, state] : table) servers.push_back({id, state.connection.hostname, state.connection.port});
    return servers;
}

Result<Named> parse(const wxString& text, const Servers& servers) {
    unsigned long long number = 0;
    const size_t dot = text.rfind('.');
    if (dot == wxString::npos) {
        if (!wholeNumber(text, &number))
            return Failure(wxString("it is neither a host name and a device address joined by \".\" nor one number"));
        return Named{static_cast<uint32_t>(number), static_cast<uint16_t>(number >> 32), 1};
    }
    if (!wholeNumber(text.Mid(dot + 1), &number))
        return Failure(wxString("no device address (a decimal number) follows its last \".\""));
    const uint32_t address = static_cast<uint32_t>(number);
    const wxString serverText = text.Left(dot);

    // The host name as the server reports it comes first: it is the form
    // older scripts use, even for a host name that looks like "name:port".
    Named named{address, 0, 0};
    for (const Server& s : servers) {
        if (s.hostname.CmpNoCase(serverText) != 0) continue;
        if (named.sameHostName++ == 0) named.connectionId = s.connectionId;
    }
    if (named.sameHostName > 0) return named;

    wxString host;
    unsigned long long port = 0;
    if (!splitServerPart(serverText, &host, &port) || host.empty())
        return Failure(wxString::Format("no connected server has the host name \"%s\"", serverText));
    named.sameHostName = 0;
    for (const Server& s : servers) {
        if (s.port != port || s.hostname.CmpNoCase(host) != 0) continue;
        if (named.sameHostName++ == 0) named.connectionId = s.connectionId;
    }
    if (named.sameHostName == 0)
        return Failure(wxString::Format("no connected server has the host name \"%s\" and the port %llu", host, port));
    if (named.sameHostName > 1)
        return Failure(wxString::Format("%zu connected servers have the host name \"%s\" and the port %llu; "
                                        "name the device by the number LIST shows",
                                        named.sameHostName, host, port));
    return named;
}

wxString serverPart(const Server& server, const Servers& servers) {
    if (server.hostname.empty()) return wxString();
    const wxString& host = server.hostname;
    const wxString withPort =
        wxString::Format(host.Find(':') == wxNOT_FOUND ? "%s:%d" : "[%s]:%d", host, static_cast<int>(server.port));
    for (const wxString& candidate : {host, withPort}) {
        // A reply shows control characters escaped, and a cut name is
        // another name: either would print an address that reaches nothing.
        if (escapeControlCharacters(candidate) != candidate || candidate.utf8_str().length() > kServerPartLimit)
            continue;
        const Result<Named> back = parse(candidate + ".0", servers);
        if (back && back->connectionId == server.connectionId && back->sameHostName == 1) return candidate;
    }
    return wxString();
}

wxString text(const wxString& serverPart, uint16_t connectionId, uint32_t address) {
    if (serverPart.empty())
        return wxString::Format("%llu", (static_cast<unsigned long long>(connectionId) << 32) | address);
    return wxString::Format("%s.%u", serverPart, address);
}

}  // namespace deviceaddress
