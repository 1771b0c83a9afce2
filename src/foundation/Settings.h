#pragma once
// The client's settings by name. Each one (key, type, default, reader) is
// listed once in Settings.def; code reads and writes through these functions
// so that a key's text and its default live in one place: a read names the
// setting, or a key its family's builder made (SettingKeys.h), and the
// default comes from the table. A null application reads as the defaults and
// ignores writes, as the engine's tests run without one.
//
// The application keeps the values (Application.h) and is reached for them
// only from here. The one way in by key text is for the control channel's
// CONFIG commands, whose key, type and default come from the user
// (readByKey, writeByKey at the end).

#include <wx/string.h>

#include <optional>
#include <utility>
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

// A key to read or write and the default its read gives: a setting of the
// table (taken as it is, so a read names the setting) or a key its family's
// builder in SettingKeys.h made, with the family's default.
template <Type T> struct Key {
    Key(const Setting<T>& setting) : text(setting.key), defaultValue(setting.defaultValue) {}
    Key(const Family<T>& family, wxString key) : text(std::move(key)), defaultValue(family.defaultValue) {}

    wxString text;
    typename Stored<T>::type defaultValue;
};

int read(Application* app, const Key<Type::Int>& key);
bool read(Application* app, const Key<Type::Bool>& key);
wxString read(Application* app, const Key<Type::Text>& key);
// The same with a default of this run's own in place of the table's (one the
// command line chose, say).
bool read(Application* app, const Setting<Type::Bool>& setting, bool runDefault);
// The stored text, or nothing while the key is not set at all.
std::optional<wxString> readIfSet(Application* app, const Setting<Type::Int>& setting);
std::optional<wxString> readIfSet(Application* app, const Key<Type::Text>& key);

// Writes of numbers reach the disk with the next flush unless `flush`; the
// others at once.
bool write(Application* app, const Key<Type::Int>& key, int value, bool flush = false);
bool write(Application* app, const Key<Type::Bool>& key, bool value);
bool write(Application* app, const Key<Type::Text>& key, const wxString& value);

// Flips a switch kept as text: "1" to "0", anything else (not set too) to
// "1"; the value written.
wxString toggle(Application* app, const Key<Type::Text>& key);

// --- by key text ---
//
// Only for the control channel's commands that name a key the user typed:
// the CONFIG commands and a custom command's settings entry.
// Values as text in the form the commands carry them: a number in decimal, a
// switch as "1" or "0". The read gives `defaultText` for a key that is not
// set (or, for a number or a switch, does not hold one); a switch reads the
// words people type ("true", "off", ...) as the table's switches do.
wxString readByKey(Application* app, const wxString& key, Type type, const wxString& defaultText);
bool writeByKey(Application* app, const wxString& key, Type type, const wxString& text, bool flush);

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
