#pragma once
// A map-backed stand-in for the application, for tests of components that
// read settings through the Application interface.

#include <map>
#include <mutex>
#include <set>

#include "Application.h"

class FakeApplication : public Application {
public:
    std::map<wxString, wxString> values;
    std::set<wxString> cmdLineArgs;
    wxString logPath;
    mutable std::mutex mutex;

    bool configWriteString(const wxString& key, const wxString& value) override {
        std::lock_guard<std::mutex> l(mutex);
        values[key] = value;
        return true;
    }
    bool configWriteBool(const wxString& key, bool value) override {
        return configWriteString(key, value ? "1" : "0");
    }
    bool configWriteInt(const wxString& key, int value, bool) override {
        return configWriteString(key, wxString::Format("%d", value));
    }
    bool configReadString(const wxString& key, wxString* out) override {
        std::lock_guard<std::mutex> l(mutex);
        auto it = values.find(key);
        if (it == values.end()) return false;
        *out = it->second;
        return true;
    }
    bool configReadString(const wxString& key, wxString* out, const wxString& def) override {
        if (configReadString(key, out)) return true;
        *out = def;
        return false;
    }
    wxString configReadString(const wxString& key, const wxString& def) override {
        wxString out;
        configReadString(key, &out, def);
        return out;
    }
    bool configReadLong(const wxString& key, long* out, long def) override {
        wxString s;
        if (configReadString(key, &s) && s.ToLong(out)) return true;
        *out = def;
        return false;
    }
    long configReadLong(const wxString& key, long def) override {
        long v;
        configReadLong(key, &v, def);
        return v;
    }
    int configReadInt(const wxString& key, int def) override {
        return static_cast<int>(configReadLong(key, def));
    }
    bool configReadBool(const wxString& key, bool def) override {
        long v;
        return configReadLong(key, &v, def ? 1 : 0) ? v != 0 : def;
    }
    wxString getConnectionIPAsString(uint16_t) override { return wxString(); }
    wxString getSSLPeerInfoString(uint16_t) override { return wxString(); }
    wxString getLogPath() override { return logPath; }
    bool hasCmdLineArg(const wxString& name) override { return cmdLineArgs.count(name) > 0; }
};
