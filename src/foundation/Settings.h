#pragma once
// The client's settings by name. Each one (key, type, default, reader) is
// listed once in Settings.def; code reads and writes through these functions
// so that a key's text and its default live in one place. A null application
// reads as the defaults and ignores writes, as the engine's tests run without one.

#include <wx/string.h>

#include <optional>
#include <vector>

class Application;

namespace settings {

enum class Type { Int, Bool, Text };

template <Type T> struct Stored;
template <> struct Stored<Type::Int> { using type = int; };
template <> struct Stored<Type::Bool> { using type = bool; };
template <> struct Stored<Type::Text> { using type = const char*; };

template <Type T> struct Setting {
    const char* key;
    typename Stored<T>::type defaultValue;
    const char* readBy;
};

// A family of keys: the stem its builder (SettingKeys.h) starts from, and
// what every key of it holds.
template <Type T> struct Family {
    const char* stem;
    typename Stored<T>::type defaultValue;
    const char* readBy;
};

#define ORV_SETTING(name, key, type, def, readBy) inline constexpr Setting<Type::type> name{key, def, readBy};
#define ORV_SETTING_FAMILY(name, stem, type, def, readBy) inline constexpr Family<Type::type> name{stem, def, readBy};
#include "Settings.def"
#undef ORV_SETTING_FAMILY
#undef ORV_SETTING

int read(Application* app, const Setting<Type::Int>& setting);
bool read(Application* app, const Setting<Type::Bool>& setting);
wxString read(Application* app, const Setting<Type::Text>& setting);
// The same with a default of this run's own in place of the table's (one the
// command line chose, say).
bool read(Application* app, const Setting<Type::Bool>& setting, bool runDefault);
// The stored text, or nothing while the key is not set at all.
std::optional<wxString> readIfSet(Application* app, const Setting<Type::Text>& setting);

bool write(Application* app, const Setting<Type::Int>& setting, int value, bool flush = false);
bool write(Application* app, const Setting<Type::Bool>& setting, bool value);
bool write(Application* app, const Setting<Type::Text>& setting, const wxString& value);

// The whole table, in the order of Settings.def, for listing and checking;
// a family's entry carries its stem as the key.
struct Entry {
    const char* name;
    const char* key;
    Type type;
    wxString defaultText;
    const char* readBy;
    bool family = false;
};
const std::vector<Entry>& all();

}  // namespace settings
