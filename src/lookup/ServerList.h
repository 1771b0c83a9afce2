#pragma once
// Edits of the server list settings::ManualHubs, a ","-separated list that
// holds the manual "host:port" entries and the rendezvous addresses alike.

#include <wx/arrstr.h>
#include <wx/string.h>

#include <optional>

namespace serverlist {

wxArrayString entriesOf(const wxString& list);
// The list with `entry` appended, or nothing when an entry equals it already.
std::optional<wxString> withEntryAdded(const wxString& list, const wxString& entry);
// The list without the entries equal to `entry` (and without empty entries),
// or nothing when no entry equals it.
std::optional<wxString> withEntryRemoved(const wxString& list, const wxString& entry);

}  // namespace serverlist
