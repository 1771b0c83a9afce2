/*
 * Holds the client's name and version, compares versions, splits a host from its port, matches
 * host names, recognises one id format and composes the identity of this client. Text without a
 * readable number yields zero or a default instead of an error. getClientIdentity gathers the
 * setting, environment and password entry, then leaves the choice to clientIdentityFrom, which
 * works on its arguments alone.
 */
#include "Globals.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Application.h"
#include "IPCPaths.h"
#include "Settings.h"

const char* const kClientName = "Orvane Client";
const char* const kClientVersion = "6.0.2";

namespace {

// A signed 32-bit number as atoi reads it, clamped instead of overflowing.
int32_t leadingInt(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* s = utf8.data() ? utf8.data() : "";
    char* end = nullptr;
    // Reads the leading number only, so "12beta" gives 12 and "beta" gives 0. Beyond 64 bits
    // strtoll returns its own limit, which the clamps below bring to 32 bits.
    long long v = std::strtoll(s, &end, 10);
    if (end == s) return 0;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

struct Version {
    int32_t major, minor, patch;
};

// Major is what precedes the first dot, patch what follows the last. "6.0.2" gives 6, 0, 2; with
// one dot minor and patch coincide, so "6.1" gives 6, 1, 1; without a dot "6" gives 6, 6, 6.
Version readVersion(const wxString& text) {
    const size_t first = text.find('.');
    const size_t last = text.rfind('.');
    const wxString major = first == wxString::npos ? text : text.substr(0, first);
    const wxString patch = last == wxString::npos ? text : text.substr(last + 1);
    wxString minor;
    if (first == wxString::npos) minor = text;
    else if (first == last) minor = patch;
    else minor = text.substr(first + 1, last - first - 1);
    return {leadingInt(major), leadingInt(minor), leadingInt(patch)};
}

// The port after a ":"; `defaultPort` when the text holds no number or one
// beyond 64 bits.
int readPort(const wxString& text, int defaultPort) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* s = utf8.data() ? utf8.data() : "";
    char* end = nullptr;
    // strtoll does not reset errno on success, so an old ERANGE must be cleared first.
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (end == s || errno == ERANGE) return defaultPort;
    return static_cast<int>(static_cast<int32_t>(v));  // kept as 32 bits, no range check
}

// Text from the system (environment, password database): UTF-8 where valid,
// else one character per byte.
wxString systemText(const char* s) {
    if (!s || !*s) return wxString();
    wxString text = wxString::FromUTF8(s);
    // FromUTF8 returns an empty string for invalid bytes, which triggers the fallback.
    return text.empty() ? wxString(s, wxConvISO8859_1) : text;
}

}  // namespace

bool isVersionLess(const wxString& a, const wxString& b) {
    const Version va = readVersion(a), vb = readVersion(b);
    if (va.major != vb.major) return va.major < vb.major;
    if (va.minor != vb.minor) return va.minor < vb.minor;
    return va.patch < vb.patch;
}

void splitHostPort(const wxString& text, wxString& host, int& port, int defaultPort) {
    wxString s = text;
    s.Trim(true).Trim(false);
    host = s;
    port = defaultPort;
    const size_t bracket = s.find(']');
    const size_t lastColon = s.rfind(':');
    // With a bracket, only a colon after it starts a port: "[::1]:80" gives host "[::1]" and port
    // 80, while "[::1]" keeps the default.
    if (bracket != wxString::npos) {
        if (lastColon != wxString::npos && lastColon > bracket) {
            host = s.substr(0, lastColon);
            port = readPort(s.substr(lastColon + 1), defaultPort);
        }
        return;
    }
    if (lastColon == wxString::npos || s.find(':') != lastColon) return;  // none, or a bare IPv6 address
    host = s.substr(0, lastColon);
    port = readPort(s.substr(lastColon + 1), defaultPort);
}

wxString hostNameLowerCase(const wxString& text) {
    wxString lower;
    lower.reserve(text.length());
    for (const wxUniChar c : text) {
        const wxUint32 v = c.GetValue();
        // Changes ASCII letters only, so the result does not depend on the locale.
        lower += wxUniChar(v >= 'A' && v <= 'Z' ? v + ('a' - 'A') : v);
    }
    return lower;
}

bool sameHostName(const wxString& a, const wxString& b) { return hostNameLowerCase(a) == hostNameLowerCase(b); }

bool isZelvioId(const wxString& text) {
    const size_t length = text.length();
    if (length < 21 || length > 29) return false;
    if (text.find(':') != wxString::npos || text.find('.') != wxString::npos) return false;
    return text.Freq('-') == 1;
}

namespace globals {

wxString clientIdentityFrom(const wxString& configuredId, bool isAndroid, const char* sudoUser,
                            const char* gecos, const char* login) {
    wxString id = configuredId;
    id.Trim(true).Trim(false);
    if (!id.empty()) return id;
    if (isAndroid) return "android";
    // SUDO_USER names who ran sudo; the password entry would name the account sudo switched to.
    if (sudoUser && *sudoUser) {
        const wxString user = systemText(sudoUser);
        return user + " (" + user + ")";
    }
    std::string fullName = gecos ? gecos : "";
    // Keeps the part before the first comma, or all of it without one: "Ann Lee,Room 1" and login
    // "ann" give "Ann Lee (ann)".
    fullName = fullName.substr(0, fullName.find(','));
    return systemText(fullName.c_str()) + " (" + systemText(login) + ")";
}

}  // namespace globals

wxString getClientIdentity(Application* app) {
    const wxString configured = settings::read(app, settings::ClientId);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the buffer is too small; it doubles until the entry fits or it reaches 1 MiB.
    // The strings of the entry lie in buffer, so it must outlive the call below.
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return globals::clientIdentityFrom(configured, IPCPaths.isAndroid != 0, std::getenv("SUDO_USER"),
                                       found ? found->pw_gecos : nullptr, found ? found->pw_name : nullptr);
}
