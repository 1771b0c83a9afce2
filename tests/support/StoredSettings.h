#pragma once
// Tests fill and inspect an application's settings by key text, as a person
// editing the file would: through the one way in by key text, which the
// control channel's CONFIG commands take.

#include "Application.h"
#include "Settings.h"

namespace stored {

// The stored text of `key`, or `missing` while it is not set.
inline wxString text(Application& app, const wxString& key, const wxString& missing = "<missing>") {
    return settings::readByKey(&app, key, settings::Type::Text, missing);
}
template <settings::Type T>
wxString text(Application& app, const settings::Key<T>& key, const wxString& missing = "<missing>") {
    return text(app, key.text, missing);
}

inline bool set(Application& app, const wxString& key, const wxString& value) {
    return settings::writeByKey(&app, key, settings::Type::Text, value, true);
}
template <settings::Type T>
bool set(Application& app, const settings::Key<T>& key, const wxString& value) {
    return set(app, key.text, value);
}

}  // namespace stored
