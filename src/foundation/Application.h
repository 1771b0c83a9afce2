#pragma once
// The interface through which every subsystem reaches the application:
// typed configuration reads and writes and a few queries about connections
// and the command line. Implemented by LocalApplication on the configuration
// file; tests use a map-backed stand-in.

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

class DriverSlot;

class Application : public wxObject {
public:
    ~Application() override = default;

    virtual bool configWriteString(const wxString& key, const wxString& value) = 0;
    virtual bool configWriteBool(const wxString& key, bool value) = 0;
    virtual bool configWriteInt(const wxString& key, int value, bool flush) = 0;
    virtual bool configReadString(const wxString& key, wxString* out) = 0;
    virtual bool configReadString(const wxString& key, wxString* out, const wxString& defaultValue) = 0;
    virtual wxString configReadString(const wxString& key, const wxString& defaultValue) = 0;
    virtual bool configReadLong(const wxString& key, long* out, long defaultValue) = 0;
    virtual long configReadLong(const wxString& key, long defaultValue) = 0;
    virtual int configReadInt(const wxString& key, int defaultValue) = 0;
    virtual bool configReadBool(const wxString& key, bool defaultValue) = 0;
    virtual wxString getConnectionIPAsString(uint16_t connectionId) = 0;
    virtual wxString getSSLPeerInfoString(uint16_t connectionId) = 0;
    virtual wxString getLogPath() = 0;
    virtual bool hasCmdLineArg(const wxString& optionName) = 0;

    // Where the USB driver is kept once it exists (ClientDriver.h); null for
    // an application without one.
    virtual DriverSlot* driverSlot() { return nullptr; }
};
