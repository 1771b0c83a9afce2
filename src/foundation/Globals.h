#pragma once
// Small stateless helpers shared by several subsystems.

#include <wx/string.h>

class Application;

// The client's name and version as the usage text, the logs and the control
// channel's "VERSION" show them.
extern const char* const kClientName;
extern const char* const kClientVersion;

// True when dotted version `a` is lower than `b`. Each text is cut at its
// first and last "." into major, minor and patch; a missing cut stretches the
// neighbouring part over the whole remaining text ("3.6" reads as 3.6.6, "5"
// as 5.5.5, "1.2.3.4" as 1.2(.3).4). Parts read as C decimal numbers; no
// number is 0.
bool isVersionLess(const wxString& a, const wxString& b);

// Splits a server address typed by a user into host and port. Accepts "host",
// "host:port", "[v6]" and "[v6]:port" (brackets kept in `host`) and a bare
// IPv6 address (whole text as host). The port is the leading decimal number
// after the last ":" without a range check; when there is none, or when it
// does not even fit 64 bits, `port` is `defaultPort`.
void splitHostPort(const wxString& text, wxString& host, int& port, int defaultPort);

// Host names as the resolver takes them: ASCII letters in either case, every
// other character only as itself, whatever the user's locale (whose case
// mapping would make a server's "\u212Aitchen", a Kelvin sign first, the
// host "kitchen"). The text with its ASCII letters in lower case, and whether
// two host names are one.
wxString hostNameLowerCase(const wxString& text);
bool sameHostName(const wxString& a, const wxString& b);

// True when the text is an address of the rendezvous service: 21 to 29
// characters, no ":" or ".", exactly one "-".
bool isZelvioId(const wxString& text);

// The name the client introduces itself with to servers: the configured
// the ClientId setting, else "android" on Android, else "u (u)" for the user
// who ran sudo, else "<full name> (<login>)" of the real user.
wxString getClientIdentity(Application* app);

namespace globals {

// getClientIdentity from its sources; null texts count as empty.
wxString clientIdentityFrom(const wxString& configuredId, bool isAndroid, const char* sudoUser,
                            const char* gecos, const char* login);

}  // namespace globals
