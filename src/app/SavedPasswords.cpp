/*
 * Turns the saved-password text into pairs, edits them and writes them back. A change is made by
 * parse(), then add() or forget(), then text(), which gives back the same text except for one
 * final comma. deviceName() and protectedItem() build the two strings of an entry.
 */
#include "SavedPasswords.h"

#include <algorithm>

#include "SettingKeys.h"
#include "DevicePassword.h"

namespace savedpasswords {

List List::parse(const wxString& text) {
    List list;
    std::vector<wxString> items;
    wxString current;
    for (const wxUniChar c : text) {
        if (c == ',') {
            items.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) items.push_back(current);
    // With "a,b,c" this stores the pair a and b, and c stays unpaired. Comparing i + 1 with the
    // size also holds for an empty list, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < items.size(); i += 2) list.pairs.push_back(Entry{items[i], items[i + 1]});
    if (items.size() % 2 == 1) list.unpaired = items.back();
    return list;
}

wxString List::text() const {
    wxString out;
    bool first = true;
    auto append = [&](const wxString& item) {
        if (!first) out += ",";
        out += item;
        first = false;
    };
    for (const Entry& e : pairs) {
        append(e.name);
        append(e.item);
    }
    if (unpaired) append(*unpaired);
    return out;
}

std::optional<wxString> List::find(const wxString& name) const {
    for (const Entry& e : pairs)
        if (e.name == name) return e.item;
    return std::nullopt;
}

bool List::add(const wxString& name, const wxString& item) {
    for (const Entry& e : pairs)
        if (e.name == name && e.item == item) return false;
    // An older entry of the same name stays in front and is the one find() returns, so replacing
    // an item takes a forget() first.
    pairs.push_back(Entry{name, item});
    return true;
}

bool List::forget(const wxString& name) {
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const Entry& e) { return e.name == name; });
    if (it == pairs.end()) return false;
    pairs.erase(it);
    return true;
}

wxString deviceName(const wxString& serverKey, uint32_t address) {
    return wxString::Format("%s.%u", settings::serverListPart(serverKey), address);
}

wxString protectedItem(const wxString& typed) {
    wxString user;
    wxString password = typed;
    // The first backslash splits the text: "a\b\c" gives the user part "a\" and the password
    // "b\c".
    const int slash = typed.Find('\\');
    if (slash != wxNOT_FOUND) {
        user = typed.Left(slash + 1);
        password = typed.Mid(slash + 1);
    }
    // A password already in digest form is kept, since hashing it again would give a different
    // item.
    if (devicepassword::isSavedDigest(password)) return user + password;
    return user + devicepassword::kDigestMarker + devicepassword::md5Hex(password);
}

}  // namespace savedpasswords
