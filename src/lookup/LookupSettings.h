#pragma once
// The settings the server finders read and write, with their defaults, and
// the run options the command line gives them.

#include <wx/string.h>

namespace lookupkeys {

// Multicast DNS auto-find. "/General/AutoFind" defaults to the command
// line's choice (LookupOptions::autoFindEnabled).
inline constexpr const char* kAutoFind = "/General/AutoFind";
inline constexpr const char* kBonjourLookupTimeout = "/General/BonjourLookupTimeout";
inline constexpr int kBonjourLookupTimeoutDefault = 4;
inline constexpr const char* kAutoFindMulticastResponse = "/General/AutoFindMulticastResponse";
inline constexpr bool kAutoFindMulticastResponseDefault = false;

// The manual server list: "host:port" entries (and rendezvous addresses,
// which another finder serves) joined by ",".
inline constexpr const char* kManualHubs = "/Settings/ManualHubs";
inline constexpr const char* kManualHubsDefault = "";
// Ports, joined by ",", whose servers are reached over TLS.
inline constexpr const char* kSSLPort = "/General/SSLPort";
inline constexpr const char* kSSLPortDefault = "7574";

// Reverse-connection listeners.
inline constexpr const char* kReverseLookup = "/General/ReverseLookup";
inline constexpr const char* kSSLReverseLookup = "/General/SSLReverseLookup";
inline constexpr bool kReverseLookupDefault = false;
inline constexpr const char* kReverseLookupPort = "/General/ReverseLookupPort";
inline constexpr int kReverseLookupPortDefault = 7573;
inline constexpr const char* kSSLReverseLookupPort = "/General/SSLReverseLookupPort";
inline constexpr int kSSLReverseLookupPortDefault = 7572;

}  // namespace lookupkeys

// Names by which LookupStateControl addresses the finders.
namespace lookupnames {
inline constexpr const char* kBonjour = "Bonjour";
inline constexpr const char* kBonjourSSL = "Bonjour SSL";
inline constexpr const char* kManual = "Manual";
inline constexpr const char* kReverse = "Reverse";
inline constexpr const char* kSSLReverse = "SSLReverse";
}  // namespace lookupnames

// What the command line tells the finders.
struct LookupOptions {
    bool preferIPv6 = false;       // the "preferipv6" option
    bool autoFindEnabled = true;   // false with "autofind-off": the default of kAutoFind
};
