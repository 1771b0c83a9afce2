#pragma once
// The names of the finders and what the command line tells them. Their
// settings are in foundation's Settings.def.

#include <array>
#include <cstdint>
#include <functional>

// Names by which LookupStateControl addresses the finders.
namespace lookupnames {
inline constexpr const char* kBonjour = "Bonjour";
inline constexpr const char* kBonjourSSL = "Bonjour SSL";
inline constexpr const char* kManual = "Manual";
inline constexpr const char* kReverse = "Reverse";
inline constexpr const char* kSSLReverse = "SSLReverse";
inline constexpr const char* kZelvio = "Zelvio Lookup";
}  // namespace lookupnames

// What the command line tells the finders. (The "autofind-off" option is
// written into the AutoFind setting by the start-up.)
struct LookupOptions {
    bool preferIPv6 = false;  // the "preferipv6" option
    // Whether a connection reports the rendezvous service available and
    // enabled with this rendezvous id (any thread); the rendezvous finder
    // skips such servers. Unset: none is.
    std::function<bool(const std::array<uint8_t, 16>& id)> rendezvousServerConnected;
};
