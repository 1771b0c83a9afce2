#pragma once
// The saved device passwords of settings::PresavedPasswords: one text in
// which every saved device takes two comma-separated items in a row, its name
// ("<server key>.<address>") and its password item. The client writes the
// password item as the user-name part (with its backslash) followed by "md5:"
// and the digest of the password; a plain item someone wrote by hand is used
// as it stands.
//
// The text is parsed into pairs and edited as pairs: adding, replacing or
// forgetting one device never touches its neighbours, whatever the names look
// like (one name may end another: "S.7" and "XS.7").

#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace savedpasswords {

struct Entry {
    wxString name;
    wxString item;
};

class List {
public:
    // Items split at every ","; a trailing empty item after a final comma
    // does not count; an unpaired last item is kept as it stands.
    static List parse(const wxString& text);
    wxString text() const;

    // The item of the first entry with this name.
    std::optional<wxString> find(const wxString& name) const;
    // Appends the entry unless exactly this pair is there already; false when
    // nothing changed.
    bool add(const wxString& name, const wxString& item);
    // Drops the first entry with this name; false when there was none.
    bool forget(const wxString& name);

    const std::vector<Entry>& entries() const { return pairs; }

private:
    std::vector<Entry> pairs;
    std::optional<wxString> unpaired;
};

// The name of a device: the server key made safe as a list part
// (settings::serverListPart: "," and the like escaped, so it cannot split
// the list, and a "|" of the server's texts kept apart from the one that
// joins them; a value keeps letter case and blanks), ".", the address in
// decimal.
wxString deviceName(const wxString& serverKey, uint32_t address);

// The item the client saves for a typed text ("password" or "user\password"):
// the user part with its backslash kept, then "md5:" and the password's digest.
wxString protectedItem(const wxString& typed);

}  // namespace savedpasswords
