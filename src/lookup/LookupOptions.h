#pragma once
// The names of the finders and what the command line tells them. Their
// settings are in foundation's Settings.def.

// Names by which LookupStateControl addresses the finders.
namespace lookupnames {
inline constexpr const char* kBonjour = "Bonjour";
inline constexpr const char* kBonjourSSL = "Bonjour SSL";
inline constexpr const char* kManual = "Manual";
inline constexpr const char* kReverse = "Reverse";
inline constexpr const char* kSSLReverse = "SSLReverse";
}  // namespace lookupnames

// What the command line tells the finders. (The "autofind-off" option is
// written into the AutoFind setting by the start-up.)
struct LookupOptions {
    bool preferIPv6 = false;  // the "preferipv6" option
};
