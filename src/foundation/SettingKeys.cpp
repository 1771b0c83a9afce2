#include "SettingKeys.h"

#include <wx/config.h>
#include <wx/log.h>

#include <algorithm>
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

// A server key (serverKey) with the escapes of its parts undone: the text
// of its parts joined by "|", and which "|" of it are a part's own. A "%"
// not followed by "25" or "7C" stands for itself, as in a text serverKey
// did not make.
struct ServerText {
    wxString text;
    std::vector<bool> ownBar;
    bool isOwnBar(size_t i) const { return i < ownBar.size() && ownBar[i]; }
};

ServerText serverTextOf(const wxString& serverKey) {
    ServerText out;
    out.text.reserve(serverKey.length());
    for (size_t i = 0; i < serverKey.length(); ++i) {
        const bool escape = serverKey[i] == '%' && i + 2 < serverKey.length();
        if (escape && serverKey[i + 1] == '2' && serverKey[i + 2] == '5') {
            out.text += '%';
            out.ownBar.push_back(false);
            i += 2;
        } else if (escape && serverKey[i + 1] == '7' && serverKey[i + 2] == 'C') {
            out.text += '|';
            out.ownBar.push_back(true);
            i += 2;
        } else {
            out.text += serverKey[i];
            out.ownBar.push_back(false);
        }
    }
    return out;
}

const ServerText kPlainText{};

// escapeListPart of `text`, with the "|" that `parts` marks as a part's own
// escaped.
wxString escapeListText(const wxString& text, const ServerText& parts) {
    wxString out;
    out.reserve(text.length());
    for (size_t i = 0; i < text.length(); ++i) {
        if (escapedBefore(text, i) || parts.isOwnBar(i))
            out += byteEscape(text[i].GetValue());
        else
            out += text[i];
    }
    return out;
}

// escapeKeyPart of `text`, with the "|" that `parts` marks as a part's own
// escaped.
wxString escapeKeyText(const wxString& text, const ServerText& parts) {
    if (text.empty()) return "%_";
    const size_t n = text.length();
    wxString out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const wxUniChar c = text[i];
        const uint32_t v = c.GetValue();
        // The file drops blanks at either end of a name and refuses a name
        // starting with "!"; a part may end up at either end of one. A "."
        // would make the part two to whoever splits the key at its dots.
        const bool edgeBlank = c == ' ' && (i == 0 || i + 1 == n);
        if (escapedBefore(text, i) || c == '.' || edgeBlank || (c == '!' && i == 0) || parts.isOwnBar(i))
            out += byteEscape(v);
        else if (v > 0x7F)
            // The file's comparison folds the letter case of these by the
            // locale's rules, some onto ASCII letters.
            out += utf8Escapes(v);
        else
            out += c;
    }
    return markCase(out);
}

// A server key as one part of a key path.
wxString serverKeyPart(const wxString& serverKey) {
    const ServerText parts = serverTextOf(serverKey);
    return escapeKeyText(parts.text, parts);
}

// Whether the file takes `key` for a setting of the table that no family
// holds ("/AutoShare/All" in any letter case).
bool namesASetting(const wxString& key) {
    for (const Entry& e : all())
        if (!e.family && key.CmpNoCase(e.key) == 0) return true;
    return false;
}

}  // namespace

wxString escapeListPart(const wxString& text) { return escapeListText(text, kPlainText); }

wxString escapeKeyPart(const wxString& text) { return escapeKeyText(text, kPlainText); }

wxString serverKey(const wxString& text, const wxString& interfaceName) {
    auto part = [](wxString t) {
        t.Replace("%", "%25");
        t.Replace("|", "%7C");
        return t;
    };
    wxString key = part(text);
    if (!interfaceName.empty()) key += "|" + part(interfaceName);
    return key;
}

wxString serverListPart(const wxString& serverKey) {
    const ServerText parts = serverTextOf(serverKey);
    return escapeListText(parts.text, parts);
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
    wxString part = serverKeyPart(serverKey);
    // A part the file would take for a setting beside it ("ALL" for "All",
    // the switch of every device) must not be that setting.
    if (namesASetting(autoUseGroup() + "/" + part)) part = byteEscape(part[0].GetValue()) + part.Mid(1);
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
    wxString part = serverKeyPart(serverKey);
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

namespace {

// `key` with every escape the first versions did not make read back as its
// character, "%l" and "%_" dropped.
wxString withoutLaterEscapes(const wxString& key) {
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

// One part of a key (no "." in it) as tokens: "%l", "%_", "%XX" or one
// character.
std::vector<wxString> tokensOf(const wxString& part) {
    std::vector<wxString> tokens;
    for (size_t i = 0; i < part.length();) {
        size_t length = 1;
        if (part[i] == '%' && i + 1 < part.length()) {
            if (part[i + 1] == 'l' || part[i + 1] == '_')
                length = 2;
            else if (escapedByte(part, i) >= 0)
                length = 3;
        }
        tokens.push_back(part.Mid(i, length));
        i += length;
    }
    return tokens;
}

// A part as the version before this escaping wrote it: a "." of the text
// that is not in a run of them as it is, and the letter case marked per
// stretch between two "." (escapeKeyPart then). The part itself when its
// text has no such "."; a part the builders did not make may come out as
// anything, and is only ever looked for spelt exactly.
wxString withLiteralDots(const wxString& part) {
    const std::vector<wxString> tokens = tokensOf(part);
    const bool marked = !tokens.empty() && tokens[0] == "%l";
    auto isDot = [&](size_t k) { return k < tokens.size() && tokens[k] == "%2E"; };
    wxString plain;
    bool lone = false;
    for (size_t k = marked ? 1 : 0; k < tokens.size(); ++k) {
        const wxString& t = tokens[k];
        const int byte = t.length() == 3 ? escapedByte(t, 0) : -1;
        if (t == "%2E" && tokens.size() > 1 && !(k > 0 && isDot(k - 1)) && !isDot(k + 1)) {
            plain += '.';
            lone = true;
        } else if (marked && byte >= 'A' && byte <= 'Z') {
            plain += wxUniChar(byte);
        } else {
            plain += t;
        }
    }
    return lone ? markCaseOfStretches(plain) : part;
}

std::vector<wxString> splitAtDots(const wxString& name) {
    std::vector<wxString> parts(1);
    for (wxUniChar c : name) {
        if (c == '.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// What each part of a family's key is, after the stem: the fixed name after
// the stem's "." (a hook's name), a text, or a number the builder wrote (in
// decimal, or as four lowercase hex digits).
enum class Field { Fixed, Text, Decimal, Hex };
using Shape = std::vector<Field>;

// The shapes of the keys a family's builder makes; none for a key of no family.
const std::vector<Shape>* shapesOf(const wxString& key) {
    using enum Field;
    static const std::vector<Shape> autoUse = {{Text}, {Text, Decimal}, {Text, Decimal, Decimal},
                                               {Text, Decimal, Decimal, Decimal}};
    static const std::vector<Shape> hooks = {{Fixed, Hex, Hex, Decimal, Text}, {Fixed, Hex, Hex}, {Fixed, Text}};
    static const std::vector<Shape> oneText = {{Fixed, Text}};
    static const std::vector<Shape> twoTexts = {{Fixed, Text, Text}};
    if (key.StartsWith(wxString(AutoUse.stem) + "/")) return &autoUse;
    if (key.StartsWith(wxString(Hooks.stem) + "/")) return &hooks;
    for (const char* stem : {ShowHubs.stem, KVMFrameWidth.stem, KVMFrameHeight.stem, KVMFrameX.stem, KVMFrameY.stem})
        if (key.StartsWith(wxString(stem) + ".")) return &oneText;
    for (const char* stem : {KVMMouseMode.stem, KVMVideoFormat.stem, KVMJiggle.stem, KVMAudioMode.stem,
                             KVMLockAspectRatio.stem})
        if (key.StartsWith(wxString(stem) + ".")) return &twoTexts;
    return nullptr;
}

bool fits(Field field, const wxString& part) {
    switch (field) {
        case Field::Fixed:
        case Field::Text: return true;
        case Field::Decimal:
            if (part.empty()) return false;
            for (wxUniChar c : part)
                if (c < '0' || c > '9') return false;
            return true;
        case Field::Hex:
            if (part.length() != 4) return false;
            for (wxUniChar c : part)
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
            return true;
    }
    return false;
}

int numbersIn(const Shape& shape) {
    int n = 0;
    for (Field f : shape) n += f == Field::Decimal || f == Field::Hex;
    return n;
}

// The ways `parts` from `at` on read as `shape` from `field` on: a text
// takes one part or more (its own "." kept), every other field one.
int readings(const std::vector<wxString>& parts, size_t at, const Shape& shape, size_t field) {
    if (field == shape.size()) return at == parts.size() ? 1 : 0;
    if (at == parts.size() || !fits(shape[field], parts[at])) return 0;
    if (shape[field] != Field::Text) return readings(parts, at + 1, shape, field + 1);
    int ways = 0;
    for (size_t end = at + 1; end <= parts.size(); ++end) ways += readings(parts, end, shape, field + 1);
    return ways;
}

// The numbers in the key the builders made that is spelt `name`, parts
// split at its "."; nothing when no builder makes a key so.
std::optional<int> numbersOfBuiltKey(const std::vector<wxString>& parts, const std::vector<Shape>& shapes) {
    for (const Shape& shape : shapes) {
        if (shape.size() != parts.size()) continue;
        bool all = true;
        for (size_t i = 0; i < parts.size() && all; ++i) all = fits(shape[i], parts[i]);
        if (all) return numbersIn(shape);
    }
    return std::nullopt;
}

// Whether an entry spelt `earlier`, written when texts kept their ".", is
// the key that has `numbers` numbers: of every way to read it as a key of
// the family, the one with the most numbers and the only one with that many.
// A "." the builder wrote counts over one a server may have put in its text;
// an entry two keys with as many numbers could have written is neither's.
bool readsAsKeyWith(const std::vector<wxString>& earlier, const std::vector<Shape>& shapes, int numbers) {
    int most = -1, ways = 0;
    for (const Shape& shape : shapes) {
        const int n = readings(earlier, 0, shape, 0);
        if (n == 0) continue;
        const int inShape = numbersIn(shape);
        if (inShape > most) {
            most = inShape;
            ways = n;
        } else if (inShape == most) {
            ways += n;
        }
    }
    return most == numbers && ways == 1;
}

}  // namespace

std::vector<wxString> earlierFormsOf(const wxString& key) {
    std::vector<wxString> forms;
    if (key.Find('%') == wxNOT_FOUND) return forms;
    const wxString group = key.BeforeLast('/'), name = key.AfterLast('/');
    const std::vector<wxString> parts = splitAtDots(name);
    // Earlier versions wrote a "|" of a server's text as it was, where the
    // join of a server key has one: their entry is that joined key's.
    for (const wxString& part : parts) {
        const std::vector<wxString> tokens = tokensOf(part);
        if (std::find(tokens.begin(), tokens.end(), "%7C") != tokens.end()) return forms;
    }
    wxString dotted;
    for (size_t i = 0; i < parts.size(); ++i) dotted += (i > 0 ? "." : "") + withLiteralDots(parts[i]);
    const std::vector<Shape>* shapes = shapesOf(key);
    const std::optional<int> numbers = shapes ? numbersOfBuiltKey(parts, *shapes) : std::nullopt;
    for (const wxString& form : {dotted, withoutLaterEscapes(dotted)}) {
        const wxString earlier = group + "/" + form;
        if (form == name || std::find(forms.begin(), forms.end(), earlier) != forms.end()) continue;
        // An entry the file takes for a setting beside the family's keys
        // ("/AutoShare/All", which the first versions also wrote for a server
        // "All") is that setting's.
        if (namesASetting(earlier)) continue;
        const std::vector<wxString> earlierParts = splitAtDots(form);
        // As many parts as the key: each is the key's part, so the entry
        // reads only as the key does.
        if (earlierParts.size() == parts.size() || (numbers && readsAsKeyWith(earlierParts, *shapes, *numbers)))
            forms.push_back(earlier);
    }
    return forms;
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
    for (const wxString& earlier : earlierFormsOf(key))
        if (storedAs(config, earlier).exact) return earlier;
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

void dropEarlierForms(wxConfigBase& config, const wxString& key) {
    for (const wxString& earlier : earlierFormsOf(key))
        if (storedAs(config, earlier).exact) removeEntry(config, earlier);
}

bool deleteFamilyKey(wxConfigBase& config, const wxString& key) {
    bool deleted = false;
    std::vector<wxString> forms = earlierFormsOf(key);
    forms.insert(forms.begin(), key);
    for (const wxString& form : forms) {
        if (!storedAs(config, form).exact) continue;
        removeEntry(config, form);
        deleted = true;
    }
    return deleted;
}

}  // namespace settings
