#pragma once
// The interface through which every subsystem reaches the application: the
// settings it keeps (read and written through Settings.h, by name) and a few
// queries about connections and the command line. Implemented by
// LocalApplication on the configuration file; tests use a map-backed
// stand-in.

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <optional>

#include "Settings.h"

class DriverSlot;
class DeviceUses;

namespace settings {
struct Access;
}

class Application : public wxObject {
public:
    ~Application() override = default;

    virtual wxString getConnectionIPAsString(uint16_t connectionId) = 0;
    virtual wxString getSSLPeerInfoString(uint16_t connectionId) = 0;
    virtual wxString getLogPath() = 0;
    virtual bool hasCmdLineArg(const wxString& optionName) = 0;

    // Where the USB driver is kept once it exists (ClientDriver.h); null for
    // an application without one.
    virtual DriverSlot* driverSlot() { return nullptr; }
    // This client's use of each device (DeviceUses.h), shared by the
    // application, the links, the control channel and the window; null for
    // an application that keeps none (each link then keeps its own).
    virtual DeviceUses* deviceUses() { return nullptr; }

protected:
    // Where the settings are kept, by key text; reached only through
    // Settings.h, which names the key and gives the default. Values are text:
    // a number in decimal, a switch "1" or "0".
    friend struct settings::Access;
    // The value of `key` read as `type`, or `defaultText` when it is not set
    // or holds no value of that type.
    virtual wxString readSetting(const wxString& key, settings::Type type, const wxString& defaultText) = 0;
    // The stored text, or nothing while `key` is not set at all.
    virtual std::optional<wxString> readSettingIfSet(const wxString& key) = 0;
    // Stores `text` as the value of `key`; it reaches the disk at once when
    // `flush`.
    virtual bool writeSetting(const wxString& key, settings::Type type, const wxString& text, bool flush) = 0;
};
