#pragma once
// The auto-use switches, whose keys are built from a server and a device (the
// fixed settings are in Settings.def), and the way a text that comes from a
// server (a server name, serial or interface name) becomes part of a key.
//
// A server chooses its own name and serial. Put into a key path as they are,
// "/" and ".." would move the key out of its group (into "/General", say) and
// "," would split the comma-separated lists some settings hold, so every such
// text goes through escapeKeyPart first.

#include <wx/string.h>

#include <cstdint>

namespace settings {

// A failed bind of an auto-used device is tried again after this long when
// the setting asks for 0 or no number.
inline constexpr int kRetryAutoUseFallbackSec = 2;
// A kicked device that shows up free is asked for again after this long.
inline constexpr int kKickedRetrySec = 3;

// The auto-use group and its switch values.
inline constexpr const char* kAutoShareGroup = "/AutoShare";
inline constexpr const char* kAutoUseAll = "/AutoShare/All";
inline constexpr const char* kOn = "1";
inline constexpr const char* kOff = "0";

// A text made safe as one part of a key path: "%", "/", ",", every "." next
// to another "." (and a text that is just "."), and control characters become
// "%XX" (two uppercase hex digits of the byte). Other texts, the usual case,
// stay exactly as they are, so keys written before stay valid. Different
// texts never give the same part.
wxString escapeKeyPart(const wxString& text);

// The five auto-use keys of one device. `serverKey` is the raw server key
// (LocalApplication::getServerKey); it is escaped here.
struct AutoUseKeys {
    AutoUseKeys(const wxString& serverKey, uint16_t idProduct, uint16_t idVendor, uint32_t address);

    wxString all;         // every device of every server
    wxString server;      // every device of this server
    wxString devicePort;  // this model on this port
    wxString device;      // this model on any port of this server
    wxString port;        // whatever sits on this port
};

// The server-wide key alone.
wxString autoUseServerKey(const wxString& serverKey);

// A switch is on when its text is exactly "1".
inline bool isOn(const wxString& value) { return value == kOn; }

}  // namespace settings
