/*
 * Turns typed reads and writes of settings into the text form the application stores, and back. A
 * typed read renders the key's default as text, hands it to the application with the key and type,
 * then parses whatever text returns; a write runs the other way. Every call passes through Access,
 * where a null application is handled once, so the functions above it need no check. Nothing is
 * cached here except the table that all() builds.
 */
#include "Settings.h"

#include "Application.h"

namespace settings {

namespace {

// One overload per stored type, so the type of a value picks its text: 5 gives "5", true gives
// "1". Writes use these too, which keeps stored values and defaults in one form.
wxString defaultText(int value) { return wxString::Format("%d", value); }
wxString defaultText(bool value) { return value ? "1" : "0"; }
wxString defaultText(const char* value) { return wxString::FromUTF8(value); }

// Values in the text form the application keeps them in.
int numberOf(const wxString& text) {
    // ToCLong wants the whole text to be a decimal number, so "12px" gives 0 rather than 12, as
    // does an empty text.
    long value = 0;
    return text.ToCLong(&value) ? static_cast<int>(value) : 0;
}
bool switchOf(const wxString& text) { return text == "1"; }

}  // namespace

// The application's side of the settings, which only this file reaches.
struct Access {
    static wxString read(Application* app, const wxString& key, Type type, const wxString& defaultText) {
        return app ? app->readSetting(key, type, defaultText) : defaultText;
    }
    static std::optional<wxString> readIfSet(Application* app, const wxString& key) {
        return app ? app->readSettingIfSet(key) : std::nullopt;
    }
    static bool write(Application* app, const wxString& key, Type type, const wxString& text, bool flush) {
        // False stands both for no application and for a write the application reports as failed.
        return app && app->writeSetting(key, type, text, flush);
    }
};

int read(Application* app, const Key<Type::Int>& key) {
    return numberOf(Access::read(app, key.text, Type::Int, defaultText(key.defaultValue)));
}

bool read(Application* app, const Key<Type::Bool>& key) {
    return switchOf(Access::read(app, key.text, Type::Bool, defaultText(key.defaultValue)));
}

wxString read(Application* app, const Key<Type::Text>& key) {
    return Access::read(app, key.text, Type::Text, defaultText(key.defaultValue));
}

bool read(Application* app, const Setting<Type::Bool>& setting, bool runDefault) {
    return switchOf(Access::read(app, setting.key, Type::Bool, defaultText(runDefault)));
}

std::optional<wxString> readIfSet(Application* app, const Setting<Type::Int>& setting) {
    return Access::readIfSet(app, setting.key);
}

std::optional<wxString> readIfSet(Application* app, const Key<Type::Text>& key) {
    return Access::readIfSet(app, key.text);
}

bool write(Application* app, const Key<Type::Int>& key, int value, bool flush) {
    return Access::write(app, key.text, Type::Int, defaultText(value), flush);
}

bool write(Application* app, const Key<Type::Bool>& key, bool value) {
    return Access::write(app, key.text, Type::Bool, defaultText(value), true);
}

bool write(Application* app, const Key<Type::Text>& key, const wxString& value) {
    return Access::write(app, key.text, Type::Text, value, true);
}

wxString toggle(Application* app, const Key<Type::Text>& key) {
    const std::optional<wxString> current = Access::readIfSet(app, key.text);
    // An unset key is an empty optional, which never equals "1", so the first toggle switches on.
    const wxString next = current == wxString("1") ? "0" : "1";
    Access::write(app, key.text, Type::Text, next, true);
    return next;
}

wxString readByKey(Application* app, const wxString& key, Type type, const wxString& defaultText) {
    return Access::read(app, key, type, defaultText);
}

bool writeByKey(Application* app, const wxString& key, Type type, const wxString& text, bool flush) {
    return Access::write(app, key, type, text, flush);
}

const std::vector<Entry>& all() {
    // Built on the first call by including Settings.def again with macros that make rows.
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
