#include "Settings.h"

#include "Application.h"

namespace settings {

int read(Application* app, const Setting<Type::Int>& setting) {
    return app ? app->configReadInt(setting.key, setting.defaultValue) : setting.defaultValue;
}

bool read(Application* app, const Setting<Type::Bool>& setting) {
    return app ? app->configReadBool(setting.key, setting.defaultValue) : setting.defaultValue;
}

wxString read(Application* app, const Setting<Type::Text>& setting) {
    return app ? app->configReadString(setting.key, setting.defaultValue) : wxString(setting.defaultValue);
}

bool read(Application* app, const Setting<Type::Bool>& setting, bool runDefault) {
    return app ? app->configReadBool(setting.key, runDefault) : runDefault;
}

std::optional<wxString> readIfSet(Application* app, const Setting<Type::Text>& setting) {
    wxString value;
    if (!app || !app->configReadString(setting.key, &value)) return std::nullopt;
    return value;
}

bool write(Application* app, const Setting<Type::Int>& setting, int value, bool flush) {
    return app && app->configWriteInt(setting.key, value, flush);
}

bool write(Application* app, const Setting<Type::Bool>& setting, bool value) {
    return app && app->configWriteBool(setting.key, value);
}

bool write(Application* app, const Setting<Type::Text>& setting, const wxString& value) {
    return app && app->configWriteString(setting.key, value);
}

namespace {

wxString defaultText(int value) { return wxString::Format("%d", value); }
wxString defaultText(bool value) { return value ? "1" : "0"; }
wxString defaultText(const char* value) { return wxString::FromUTF8(value); }

}  // namespace

const std::vector<Entry>& all() {
    static const std::vector<Entry> table = {
#define ORV_SETTING(name, key, type, def, readBy) {#name, key, Type::type, defaultText(name.defaultValue), readBy},
#define ORV_SETTING_FAMILY(name, stem, type, def, readBy) \
    {#name, stem, Type::type, defaultText(name.defaultValue), readBy, true},
#include "Settings.def"
#undef ORV_SETTING_FAMILY
#undef ORV_SETTING
    };
    return table;
}

}  // namespace settings
