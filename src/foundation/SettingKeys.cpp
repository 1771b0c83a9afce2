#include "SettingKeys.h"

#include <wx/config.h>
#include <wx/log.h>

#include <initializer_list>

namespace settings {

namespace {

wxString byteEscape(unsigned byte) { return wxString::Format("%%%02X", byte & 0xFF); }

bool isLower(wxUniChar c) { return c >= 'a' && c <= 'z'; }
bool isUpper(wxUniChar c) { return c >= 'A' && c <= 'Z'; }
bool isHexDigit(wxUniChar c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A character beyond ASCII as the bytes of its UTF-8 form, each escaped. Any
// value a string may hold has a form (surrogates and values past Unicode
// take the encoding's longer patterns), so no two characters share one.
wxString utf8Escapes(uint32_t v) {
    unsigned bytes[6];
    int count;
    if (v < 0x800) {
        count = 2;
    } else if (v < 0x10000) {
        count = 3;
    } else if (v < 0x200000) {
        count = 4;
    } else if (v < 0x4000000) {
        count = 5;
    } else {
        count = 6;
    }
    for (int i = count - 1; i > 0; --i) {
        bytes[i] = 0x80 | (v & 0x3F);
        v >>= 6;
    }
    static const unsigned lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    bytes[0] = lead[count] | v;
    wxString out;
    for (int i = 0; i < count; ++i) out += byteEscape(bytes[i]);
    return out;
}

// The value of the two hex digits after text[at], or -1.
int escapedByte(const wxString& text, size_t at) {
    if (at + 2 >= text.length()) return -1;
    const wxUniChar hi = text[at + 1], lo = text[at + 2];
    if (!isHexDigit(hi) || !isHexDigit(lo)) return -1;
    auto value = [](wxUniChar c) {
        const auto v = c.GetValue();
        return v <= '9' ? int(v - '0') : int((v | 0x20) - 'a' + 10);
    };
    return value(hi) * 16 + value(lo);
}

// The escaping of earlier versions, one token per character.
bool escapedBefore(const wxString& text, size_t i) {
    const size_t n = text.length();
    const wxUniChar c = text[i];
    const auto v = c.GetValue();
    // ".." is the parent and a lone "." the group itself as a path part.
    const bool dotRun = c == '.' && (n == 1 || (i > 0 && text[i - 1] == '.') || (i + 1 < n && text[i + 1] == '.'));
    return c == '%' || c == '/' || c == ',' || v < 0x20 || v == 0x7F || dotRun;
}

// Marks a stretch between two "." that holds a lower-case letter: "%l", and
// its upper-case letters escaped. Escapes already in it stay as they are.
wxString markCase(const wxString& stretch) {
    bool lower = false;
    for (size_t i = 0; i < stretch.length(); ++i) {
        if (stretch[i] == '%') {
            i += 2;
            continue;
        }
        if (isLower(stretch[i])) lower = true;
    }
    if (!lower) return stretch;
    wxString out = "%l";
    for (size_t i = 0; i < stretch.length(); ++i) {
        if (stretch[i] == '%') {
            out += stretch.Mid(i, 3);
            i += 2;
        } else if (isUpper(stretch[i])) {
            out += byteEscape(stretch[i].GetValue());
        } else {
            out += stretch[i];
        }
    }
    return out;
}

// Every stretch between two literal "." of an escaped text, marked.
wxString markCaseOfStretches(const wxString& escaped) {
    wxString out, stretch;
    for (size_t i = 0; i < escaped.length(); ++i) {
        if (escaped[i] == '.') {
            out += markCase(stretch) + ".";
            stretch.clear();
        } else {
            stretch += escaped[i];
        }
    }
    return out + markCase(stretch);
}

}  // namespace

wxString escapeListPart(const wxString& text) {
    wxString out;
    out.reserve(text.length());
    for (size_t i = 0; i < text.length(); ++i) {
        if (escapedBefore(text, i))
            out += byteEscape(text[i].GetValue());
        else
            out += text[i];
    }
    return out;
}

wxString escapeKeyPart(const wxString& text) {
    if (text.empty()) return "%_";
    const size_t n = text.length();
    wxString out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const wxUniChar c = text[i];
        const uint32_t v = c.GetValue();
        // The file drops blanks at either end of a name and refuses a name
        // starting with "!"; a part may end up at either end of one.
        const bool edgeBlank = c == ' ' && (i == 0 || i + 1 == n);
        if (escapedBefore(text, i) || edgeBlank || (c == '!' && i == 0))
            out += byteEscape(v);
        else if (v > 0x7F)
            // The file's comparison folds the letter case of these by the
            // locale's rules, some onto ASCII letters.
            out += utf8Escapes(v);
        else
            out += c;
    }
    return markCaseOfStretches(out);
}

namespace {

// "<stem>.<part>.<part>...", every part escaped.
template <Type T>
Key<T> familyKey(const Family<T>& family, std::initializer_list<wxString> parts) {
    wxString key(family.stem);
    for (const wxString& part : parts) key += "." + escapeKeyPart(part);
    return {family, key};
}

}  // namespace

wxString autoUseGroup() { return AutoUse.stem; }

AutoUseKey autoUseServerKey(const wxString& serverKey) {
    wxString part = escapeKeyPart(serverKey);
    // "ALL" (the only part the file would take for "All") must not be the
    // switch of every device.
    const wxString all = wxString(AutoUseAll.key).AfterLast('/');
    if (part.IsSameAs(all, false)) part = byteEscape(part[0].GetValue()) + part.Mid(1);
    return {AutoUse, autoUseGroup() + "/" + part};
}

AutoUseKey autoUseAllKey() { return {AutoUse, AutoUseAll.key}; }

// The numbers follow the server part: product before vendor, in decimal.
AutoUseKeys::AutoUseKeys(const wxString& serverKey, uint16_t idProduct, uint16_t idVendor, uint32_t address)
    : all(autoUseAllKey()),
      server(autoUseServerKey(serverKey)),
      devicePort(AutoUse, wxString::Format("%s.%d.%d.%u", server.text, idProduct, idVendor, address)),
      device(AutoUse, wxString::Format("%s.%d.%d", server.text, idProduct, idVendor)),
      port(AutoUse, wxString::Format("%s.%u", server.text, address)) {}

Key<Type::Bool> showHubsKey(const wxString& serverSerial) { return familyKey(ShowHubs, {serverSerial}); }

wxString hookServerPart(const wxString& serverKey) {
    wxString part = escapeKeyPart(serverKey);
    part.Replace("=", "%3D");
    return part;
}

wxString hookKey(const wxString& hook) { return wxString(Hooks.stem) + "/" + hook; }

std::vector<wxString> hookKeys(const wxString& hook, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                               const wxString& serverKey) {
    const wxString base = hookKey(hook);
    const wxString server = hookServerPart(serverKey);
    return {wxString::Format("%s.%04x.%04x.%u.%s", base, idVendor, idProduct, address, server),
            wxString::Format("%s.%04x.%04x", base, idVendor, idProduct), base + "." + server};
}

Key<Type::Int> mouseModeKey(const wxString& serverSerial, const wxString& adapterSerial) {
    return familyKey(KVMMouseMode, {serverSerial, adapterSerial});
}

Key<Type::Text> videoFormatKey(const wxString& serverSerial, const wxString& deviceSerial) {
    return familyKey(KVMVideoFormat, {serverSerial, deviceSerial});
}

Key<Type::Bool> jiggleKey(const wxString& serverSerial, const wxString& adapterSerial) {
    return familyKey(KVMJiggle, {serverSerial, adapterSerial});
}

Key<Type::Int> audioModeKey(const wxString& serverSerial, const wxString& deviceSerial) {
    return familyKey(KVMAudioMode, {serverSerial, deviceSerial});
}

Key<Type::Bool> aspectRatioKey(const wxString& serverSerial, const wxString& deviceSerial) {
    return familyKey(KVMLockAspectRatio, {serverSerial, deviceSerial});
}

Key<Type::Int> frameWidthKey(const wxString& deviceSerial) { return familyKey(KVMFrameWidth, {deviceSerial}); }
Key<Type::Int> frameHeightKey(const wxString& deviceSerial) { return familyKey(KVMFrameHeight, {deviceSerial}); }
Key<Type::Int> frameXKey(const wxString& deviceSerial) { return familyKey(KVMFrameX, {deviceSerial}); }
Key<Type::Int> frameYKey(const wxString& deviceSerial) { return familyKey(KVMFrameY, {deviceSerial}); }

wxString hotKeySerialField(const wxString& serverSerial) {
    wxString quoted = serverSerial;
    quoted.Replace("%", "%25");
    quoted.Replace(",", "%2C");
    return quoted;
}

wxString serialOfHotKeyField(const wxString& field) {
    if (field.Find('%') == wxNOT_FOUND) return field;
    wxString plain;
    for (size_t i = 0; i < field.length(); ++i) {
        if (field[i] == '%' && field.Mid(i + 1, 2).Upper() == "2C") {
            plain += ',';
            i += 2;
        } else if (field[i] == '%' && field.Mid(i + 1, 2) == "25") {
            plain += '%';
            i += 2;
        } else {
            plain += field[i];
        }
    }
    return plain;
}

// --- family keys in the configuration file ---

bool isFamilyKey(const wxString& key) {
    bool inFamily = false;
    for (const Entry& e : all()) {
        const wxString stem(e.key);
        if (!e.family) {
            if (key == stem) return false;
            continue;
        }
        if (key.length() > stem.length() && key.StartsWith(stem) &&
            (key[stem.length()] == '.' || key[stem.length()] == '/'))
            inFamily = true;
    }
    return inFamily;
}

wxString earlierFormOf(const wxString& key) {
    if (key.Find('%') == wxNOT_FOUND) return key;
    wxString out;
    for (size_t i = 0; i < key.length(); ++i) {
        if (key[i] != '%' || i + 1 >= key.length()) {
            out += key[i];
            continue;
        }
        if (key[i + 1] == 'l' || key[i + 1] == '_') {
            ++i;
            continue;
        }
        const int byte = escapedByte(key, i);
        if (byte == ' ' || byte == '!' || (byte >= 'A' && byte <= 'Z')) {
            out += wxUniChar(byte);
            i += 2;
        } else if (byte >= 0xC0) {
            // A character's UTF-8 bytes, as escapeKeyPart wrote them.
            const int count = byte >= 0xFC ? 6 : byte >= 0xF8 ? 5 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            uint32_t v = uint32_t(byte) & (0x7F >> count);
            bool whole = true;
            for (int k = 1; k < count && whole; ++k) {
                const size_t at = i + 3 * size_t(k);
                const int next = at < key.length() && key[at] == '%' ? escapedByte(key, at) : -1;
                whole = next >= 0x80 && next < 0xC0;
                v = v << 6 | uint32_t(next & 0x3F);
            }
            if (whole) {
                out += wxUniChar(v);
                i += 3 * count - 1;
            } else {
                out += key[i];
            }
        } else {
            out += key[i];
        }
    }
    return out;
}

namespace {

// What the file holds under the name of `key`: whether an entry is spelt
// exactly so, and the spelling of one it takes for the same name otherwise.
struct Spelling {
    bool exact = false;
    std::optional<wxString> otherwise;
};

Spelling storedAs(wxConfigBase& config, const wxString& key) {
    Spelling stored;
    const wxString group = key.BeforeLast('/'), name = key.AfterLast('/');
    if (name.empty() || (!group.empty() && !config.HasGroup(group))) return stored;
    const wxString previous = config.GetPath();
    config.SetPath(group.empty() ? wxString("/") : group);
    wxString entry;
    long index = 0;
    for (bool more = config.GetFirstEntry(entry, index); more; more = config.GetNextEntry(entry, index)) {
        if (entry == name)
            stored.exact = true;
        else if (entry.CmpNoCase(name) == 0)
            stored.otherwise = entry;
    }
    config.SetPath(previous);
    return stored;
}

// The form the builders give the text whose earlier key is `other`, when
// `other` differs from the builders' `key` in letter case only: the stretches
// that differ are that text's own, with lower-case letters. Nothing when a
// differing stretch of `key` has lower-case letters itself, as no builder
// leaves them unmarked: then `key` was typed, not built.
std::optional<wxString> ownFormOf(const wxString& other, const wxString& key) {
    wxArrayString mine = wxSplit(key, '.', '\0'), theirs = wxSplit(other, '.', '\0');
    if (mine.size() != theirs.size()) return std::nullopt;
    wxString out;
    for (size_t i = 0; i < mine.size(); ++i) {
        if (i > 0) out += '.';
        if (mine[i] == theirs[i]) {
            out += theirs[i];
            continue;
        }
        for (wxUniChar c : mine[i])
            if (isLower(c)) return std::nullopt;
        out += markCase(theirs[i]);
    }
    return out;
}

void removeEntry(wxConfigBase& config, const wxString& key) { config.DeleteEntry(key, false); }

}  // namespace

std::optional<wxString> familyEntry(wxConfigBase& config, const wxString& key) {
    if (storedAs(config, key).exact) return key;
    const wxString earlier = earlierFormOf(key);
    if (earlier != key && storedAs(config, earlier).exact) return earlier;
    return std::nullopt;
}

void makeRoomForFamilyKey(wxConfigBase& config, const wxString& key) {
    const Spelling stored = storedAs(config, key);
    if (stored.exact || !stored.otherwise) return;
    const wxString group = key.BeforeLast('/');
    const std::optional<wxString> own = ownFormOf(*stored.otherwise, key.AfterLast('/'));
    if (!own) return;
    const wxString from = group + "/" + *stored.otherwise, to = group + "/" + *own;
    const Spelling target = storedAs(config, to);
    if (target.exact || target.otherwise) {
        // That text has a key of the new form already, which counts over its
        // earlier one.
        removeEntry(config, from);
        return;
    }
    wxString value;
    config.Read(from, &value);
    removeEntry(config, from);
    config.Write(to, value);
    wxLogMessage("Setting %s moved to %s: %s is another text's", from, to, key);
}

void dropEarlierForm(wxConfigBase& config, const wxString& key) {
    const wxString earlier = earlierFormOf(key);
    if (earlier != key && storedAs(config, earlier).exact) removeEntry(config, earlier);
}

bool deleteFamilyKey(wxConfigBase& config, const wxString& key) {
    bool deleted = false;
    for (const wxString& form : {key, earlierFormOf(key)}) {
        if (!storedAs(config, form).exact) continue;
        removeEntry(config, form);
        deleted = true;
    }
    return deleted;
}

}  // namespace settings
