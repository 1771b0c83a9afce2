/*
 * Turns typed addresses into list entries, and the server's device list into rows. serverEntry()
 * and reverseClient() take the same path: fitsInList() refuses what would break a joined list,
 * splitHostPort() separates host and port with a default, and the shown text is rebuilt from the
 * two. ignoredRows() works the other way, through splitList() and parseHexId(), and keeps each
 * original entry beside its row. Input that cannot be used gives an empty optional, so telling the
 * user is left to the caller.
 */
#include "ListRules.h"

#include <wx/tokenzr.h>

#include <climits>

#include "Globals.h"

namespace listrules {

namespace {

bool isDigit(wxUniChar c) { return c >= '0' && c <= '9'; }

int hexValue(wxUniChar c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c.GetValue() - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c.GetValue() - 'a') + 10;
    if (c >= 'A' && c <= 'F') return static_cast<int>(c.GetValue() - 'A') + 10;
    return -1;
}

// The rows' columns: "0x%04x" and seven blanks.
constexpr size_t kIdColumnWidth = 13;

}  // namespace

wxArrayString splitList(const wxString& text) {
    wxArrayString entries;
    // For example, "a,,b," gives "a", an empty entry and "b".
    wxStringTokenizer tokens(text, ",");
    while (tokens.HasMoreTokens()) entries.push_back(tokens.GetNextToken());
    return entries;
}

int leadingDigits(const wxString& text) {
    long long value = 0;
    for (size_t i = 0; i < text.length() && isDigit(text[i]); ++i) {
        value = value * 10 + static_cast<int>(text[i].GetValue() - '0');
        // Checked after each digit, so the value never passes ten times INT_MAX plus 9, which a
        // long long holds however long the text is.
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

HostPort splitAtLastColon(const wxString& entry) {
    const size_t colon = entry.rfind(':');
    if (colon == wxString::npos) return {entry, leadingDigits(entry)};
    // Nothing after the colon gives port 0, not a default: "server:" becomes host "server" and
    // port 0.
    return {entry.substr(0, colon), leadingDigits(entry.substr(colon + 1))};
}

bool fitsInList(const wxString& address) {
    if (address.empty()) return false;
    for (const wxUniChar c : address)
        if (c == ',' || c <= ' ' || c == 0x7F) return false;
    return true;
}

wxString serverPromptDefault() { return wxString::Format("server.local:%u", static_cast<unsigned>(kServerPort)); }

std::optional<ServerEntry> serverEntry(const wxString& typed) {
    if (!fitsInList(typed)) return std::nullopt;
    ServerEntry entry;
    // Tested before the host is split off, so that a rendezvous address is neither given a port
    // nor put in lower case.
    if (isZelvioId(typed)) {
        entry.zelvio = true;
        entry.listed = typed;
        return entry;
    }
    splitHostPort(typed, entry.server.host, entry.server.port, kServerPort);
    // Brackets with nothing between them name no host, so they are refused like an empty one.
    if (entry.server.host.empty() || entry.server.host == "[]") return std::nullopt;
    // Only the listed text is lowered; entry.server.host keeps the typed case.
    entry.listed = hostNameLowerCase(wxString::Format("%s:%d", entry.server.host, entry.server.port));
    return entry;
}

bool supportsReverseClients(const ServerVersion& version) { return version.atLeast(2, 4, 5); }

wxString reverseClientsRefusal() { return "Requires version 2.4.5 or later of the Server"; }

int reverseClientDefaultPort(bool secure) { return secure ? 7572 : 7573; }

std::optional<ReverseClient> reverseClient(const wxString& typed, bool secure) {
    if (!fitsInList(typed)) return std::nullopt;
    ReverseClient c;
    splitHostPort(typed, c.client.host, c.client.port, reverseClientDefaultPort(secure));
    if (c.client.host.empty() || c.client.host == "[]") return std::nullopt;
    // Unlike a listed server, the row keeps the case of the host.
    c.row = wxString::Format("%s:%d", c.client.host, c.client.port);
    return c;
}

std::optional<uint16_t> parseHexId(const wxString& text) {
    wxString digits = text;
    if (digits.StartsWith("0x") || digits.StartsWith("0X")) digits = digits.substr(2);
    // Also catches a bare "0x", which has no digits left once its prefix is gone.
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (const wxUniChar c : digits) {
        const int v = hexValue(c);
        if (v < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(v);
        // Testing inside the loop keeps the value from overflowing on long input. It limits the
        // value, not the digit count: "0000012ab" passes, "12345" does not.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

std::vector<IgnoredRow> ignoredRows(const wxString& list) {
    std::vector<IgnoredRow> rows;
    for (const wxString& entry : splitList(list)) {
        if (entry.empty()) continue;
        // The '\0' switches off wxSplit's escape character, a backslash by default, so a backslash
        // in an entry stays plain text.
        const wxArrayString parts = wxSplit(entry, '/', '\0');
        const std::optional<uint16_t> vendor = parts.size() >= 2 ? parseHexId(parts[0]) : std::nullopt;
        const std::optional<uint16_t> product = parts.size() >= 2 ? parseHexId(parts[1]) : std::nullopt;
        if (!vendor || !product) {
            rows.push_back({entry, entry});
            continue;
        }
        const wxString serial = parts.size() >= 3 ? parts[2] : wxString();
        // An id takes 6 characters and the blanks 7, which is kIdColumnWidth; change them together
        // or the heading no longer lines up. "4b4/8613/12" shows 0x04b4, 0x8613 and 12.
        rows.push_back({wxString::Format("0x%04x       0x%04x       %s", static_cast<unsigned>(*vendor),
                                         static_cast<unsigned>(*product), serial),
                        entry});
    }
    return rows;
}

wxString ignoredHeading(const wxString& translatedHeading) {
    // The language table writes the tabs as "\t".
    wxString tabbed = translatedHeading;
    // Turns the two characters backslash and t into a real tab, so one split serves both
    // spellings.
    tabbed.Replace("\\t", "\t");
    const wxArrayString columns = wxSplit(tabbed, '\t', '\0');
    wxString heading;
    for (size_t i = 0; i < columns.size(); ++i) {
        heading += columns[i];
        // The last heading gets no padding, as no column follows it.
        if (i + 1 == columns.size()) break;
        // Each heading over its column; one that is wider keeps a blank after it.
        const size_t width = columns[i].length();
        // "Vendor Id" has 9 characters, so 4 blanks bring the next heading to column 13.
        heading += wxString(' ', width < kIdColumnWidth ? kIdColumnWidth - width : 1);
    }
    return heading;
}

}  // namespace listrules
