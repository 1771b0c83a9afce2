#pragma once
// A map-backed stand-in for the application, for tests of components that
// read settings through the Application interface. Values are kept as the
// text the settings functions hand over ("12", "1", ...); tests fill and
// inspect `values` by key text.

#include <map>
#include <mutex>
#include <set>

#include "Application.h"
#include "StoredSettings.h"

class FakeApplication : public Application {
public:
    std::map<wxString, wxString> values;
    std::set<wxString> cmdLineArgs;
    wxString logPath;
    mutable std::mutex mutex;

    wxString getConnectionIPAsString(uint16_t) override { return wxString(); }
    wxString getSSLPeerInfoString(uint16_t) override { return wxString(); }
    wxString getLogPath() override { return logPath; }
    bool hasCmdLineArg(const wxString& name) override { return cmdLineArgs.count(name) > 0; }

protected:
    wxString readSetting(const wxString& key, settings::Type type, const wxString& defaultText) override {
        const std::optional<wxString> text = readSettingIfSet(key);
        if (!text) return defaultText;
        long number = 0;
        switch (type) {
            case settings::Type::Int:
                return text->ToLong(&number) ? wxString::Format("%ld", number) : defaultText;
            case settings::Type::Bool:
                return text->ToLong(&number) ? wxString(number != 0 ? "1" : "0") : defaultText;
            case settings::Type::Text: break;
        }
        return *text;
    }
    std::optional<wxString> readSettingIfSet(const wxString& key) override {
        std::lock_guard<std::mutex> l(mutex);
        const auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool writeSetting(const wxString& key, settings::Type, const wxString& text, bool) override {
        std::lock_guard<std::mutex> l(mutex);
        values[key] = text;
        return true;
    }
};
