/*
 * Edits a comma-separated list by splitting it and comparing whole entries as exact text, leaving
 * it to the caller to store the result.
 */
#include "ServerList.h"

namespace serverlist {

// The '\0' turns off wxSplit's escape character, so a backslash is ordinary text.
wxArrayString entriesOf(const wxString& list) { return wxSplit(list, ',', '\0'); }

std::optional<wxString> withEntryAdded(const wxString& list, const wxString& entry) {
    for (const wxString& e : entriesOf(list))
        if (e == entry) return std::nullopt;
    return list.empty() ? entry : list + "," + entry;
}

std::optional<wxString> withEntryRemoved(const wxString& list, const wxString& entry) {
    wxArrayString kept;
    bool removed = false;
    for (const wxString& e : entriesOf(list)) {
        if (e == entry)
            removed = true;
        else if (!e.empty())
            kept.push_back(e);
    }
    if (!removed) return std::nullopt;
    return wxJoin(kept, ',', '\0');
}

}  // namespace serverlist
