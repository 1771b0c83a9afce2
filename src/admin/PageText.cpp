/*
 * Parses one language's section of a block into a hash map, then rewrites a page by swapping the
 * keys between fixed marker pairs for their translations. The passes run one after another, each
 * on the output of the one before. PageLanguage fills its map in the constructor and holds it as
 * const, so copies share the same entries. The rest of the code builds the dialog's title, applies
 * literal script replacements and converts between toolkit text and UTF-8 bytes.
 */
#include "PageText.h"

#include <string>
#include <unordered_map>

#include <wx/crt.h>

#include "LocaleText.h"
#include "StrictUtf8.h"
#include "Translation.h"

namespace admin {

namespace {

std::wstring trimmed(const std::wstring& s) {
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

struct PageLanguage::Impl {
    std::unordered_map<std::wstring, std::wstring> entries;
};

PageLanguage::PageLanguage(const wxString& languageText, const wxString& languageCode) {
    auto impl = std::make_shared<Impl>();
    const std::wstring text = languageText.ToStdWstring();
    const std::wstring code = languageCode.ToStdWstring();
    bool inSection = false;
    size_t at = 0;
    // Equality is let in so that an empty text still makes one pass; the step below then puts `at`
    // past the size, which ends the loop.
    while (at <= text.size()) {
        // Lines end in LF, CR LF or CR.
        size_t end = text.find_first_of(L"\r\n", at);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = text.substr(at, end - at);
        at = end + (end < text.size() && text[end] == L'\r' && end + 1 < text.size() && text[end + 1] == L'\n' ? 2 : 1);
        if (!inSection) {
            // The line must equal the code exactly, with no trimming. An empty code is ruled out
            // first, as it would match the first blank line and open a section there.
            inSection = !code.empty() && line == code;
            continue;
        }
        const size_t eq = line.find(L'=');
        // A blank line has no "=" either, so it ends the section too.
        if (eq == std::wstring::npos) break;
        std::wstring value = trimmed(line.substr(eq + 1));
        // An empty translation leaves the key as it is; it also undoes an
        // earlier entry of the same key, as a later entry wins.
        impl->entries[line.substr(0, eq)] = std::move(value);
    }
    this->impl = std::move(impl);
}

// A missing key and an empty translation look the same to the caller, which leaves the key in
// place for both.
wxString PageLanguage::lookup(const std::wstring& key) const {
    auto it = impl->entries.find(key);
    return it == impl->entries.end() ? wxString() : wxString(it->second);
}

bool PageLanguage::empty() const { return impl->entries.empty(); }

// With "<label>Name</label>" the start marker is at 0, the key runs from 7 to 11, and the next
// search begins at 19. `copied` marks how far the input has been carried into `out`.
wxString translateBetweenMarkers(const PageLanguage& language, const wxString& input, const wxString& start,
                                 const wxString& end) {
    const std::wstring in = input.ToStdWstring();
    const std::wstring s = start.ToStdWstring();
    const std::wstring e = end.ToStdWstring();
    if (s.empty()) return input;
    // Built piece by piece: a page with many keys must not cost a copy each.
    std::wstring out;
    out.reserve(in.size());
    size_t copied = 0;
    size_t p = in.find(s);
    while (p != std::wstring::npos) {
        const size_t endAt = in.find(e, p);
        if (endAt == std::wstring::npos) break;
        const size_t keyAt = p + s.size();
        // The end marker may be found inside the start marker, ahead of the key. The key is then
        // empty; without the max the length below would wrap around to a huge number.
        const size_t keyEnd = std::max(endAt, keyAt);
        const wxString translation = language.lookup(in.substr(keyAt, keyEnd - keyAt));
        if (!translation.empty()) {
            out.append(in, copied, keyAt - copied);
            out += translation.ToStdWstring();
            copied = keyEnd;
        }
        p = in.find(s, keyEnd + e.size());
    }
    // Carries over the tail, or the whole input when nothing was translated.
    out.append(in, copied, std::wstring::npos);
    return wxString(out);
}

wxString translateBetweenMarkers(const wxString& languageText, const wxString& input, const wxString& start,
                                 const wxString& end) {
    // Parses the block anew on each call, so several passes are cheaper with one PageLanguage.
    return translateBetweenMarkers(PageLanguage(languageText, currentLanguage()), input, start, end);
}

wxString translatePage(const PageLanguage& language, const wxString& page) {
    // A key is all that stands between the markers: for MsgBox("Done") it includes the quotes,
    // while in the last pair the quotes belong to the markers.
    static const std::pair<const char*, const char*> kMarkers[] = {
        {"<label>", "</label>"}, {"<![CDATA[", "]]>"}, {"MsgBox(", ")"}, {"GetTextInput(", ","},
        {"if (value == \"", "\")"}};
    wxString text = page;
    if (language.empty()) return text;
    for (const auto& [start, end] : kMarkers) text = translateBetweenMarkers(language, text, start, end);
    return text;
}

wxString pageTitle(const wxString& prefix, const wxString& serverName) {
    if (prefix.empty()) return serverName;
    const wxUniChar last = prefix.Last();
    // The two ranges hold the ideographic full stop (U+3002) and the full-width colon (U+FF1A),
    // after which no blank is wanted.
    const bool joined = wxIsspace(last) || (last.GetValue() >= 0x3000 && last.GetValue() <= 0x303F) ||
                        (last.GetValue() >= 0xFF00 && last.GetValue() <= 0xFFEF);
    return joined ? prefix + serverName : prefix + " " + serverName;
}

std::string toScript(const wxString& text) {
    // The length is passed along so that a NUL inside the text does not cut it short.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

wxString fromScript(const std::string& text) { return textFromStrictUtf8(text); }

std::string validUtf8OrEmpty(std::string bytes) { return isValidUtf8(bytes) ? bytes : std::string(); }

std::string answerForScript(const std::string& bytes) {
    if (isValidUtf8(bytes)) return bytes;
    return toScript(textFromLocale(bytes));
}

wxString patchPageScript(const wxString& page) {
    // The first two belong together: the second reads the variable the first introduces. The
    // 1024ull matters from 4,194,304 on, where the product reaches 2^32. No replacement contains
    // the text it replaces, so a second run changes nothing.
    static const std::pair<const char*, const char*> kPatches[] = {
        {"var freeSpace = to_int(result);", "var freeSpaceInt = to_int(result);"},
        {"freeSpace *= 1024;", "var freeSpace = freeSpaceInt * 1024ull;"},
        {"sysupgrade /tmp/firmware.bin", "sysupgrade -F /tmp/firmware.bin"}};
    wxString text = page;
    for (const auto& [from, to] : kPatches) text.Replace(from, to, true);
    return text;
}

}  // namespace admin
