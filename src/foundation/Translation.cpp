/*
 * Turns user-interface keys into text from a table split once into lines, with an index of first
 * occurrences and a precomputed block end for each line. A single lookup finds the language's line
 * and scans its block; replacing keys in a whole text maps that block first, then walks the text
 * word by word. The free lookup functions forward to one shared table. The current language can
 * change, so it is kept apart from the table, under its own lock.
 */
#include "Translation.h"

#include <mutex>

#include "EmbeddedFiles.h"

namespace {

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

std::wstring trimmed(const std::wstring& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Stepping past each new line feed keeps the search moving forward; backslash and n shrink to one
// character, so `a\nb` goes from four characters to three.
std::wstring withLineBreaks(std::wstring text) {
    std::size_t at = 0;
    while ((at = text.find(L"\\n", at)) != std::wstring::npos) {
        text.replace(at, 2, 1, L'\n');
        ++at;
    }
    return text;
}

bool isWordChar(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
           c == L'_';
}

void appendEscaped(std::wstring& out, const std::wstring& value) {
    for (wchar_t c : value) {
        switch (c) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            default: out += c;
        }
    }
}

// Guards `languageCode`; the getter builds its copy while the lock is held.
std::mutex languageMutex;
std::wstring languageCode;

}  // namespace

// Parsed once; lookups then give exactly what a scan of the text from its
// start would: the block begins after the first line equal to the language,
// ends at its first line without "=", and the first matching key wins.
LanguageTable::LanguageTable(const wxString& source) : text(source.ToStdWstring()) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos) end = text.size();
        addLine(text.substr(start, end - start));
        // Takes CR LF as one break; counted as two, it would put an empty line right after the
        // language code and leave the block empty.
        if (end + 1 < text.size() && text[end] == L'\r' && text[end + 1] == L'\n') ++end;
        start = end + 1;
    }
    // Filled from the back, so each entry inherits the end found below it: the lines EN-US, A=1
    // and an empty one give 0, 2, 2, 3. The extra last slot serves a language code on the final
    // line, whose block starts just past the end.
    blockEnd.assign(lines.size() + 1, lines.size());
    for (std::size_t i = lines.size(); i-- > 0;) blockEnd[i] = lines[i].isEntry ? blockEnd[i + 1] : i;
}

void LanguageTable::addLine(const std::wstring& raw) {
    Line line;
    std::size_t equals = raw.find(L'=');
    if (equals != std::wstring::npos) {
        line.isEntry = true;
        line.key = trimmed(raw.substr(0, equals));
        line.value = withLineBreaks(trimmed(raw.substr(equals + 1)));
    }
    // Must come before the push, while the size is still this line's index. The raw line is the
    // key, so a language code with spaces around it does not match the bare code.
    firstLineOf.emplace(raw, lines.size());  // keeps the first occurrence
    lines.push_back(std::move(line));
}

bool LanguageTable::findBlock(const wxString& language, Range& range) const {
    auto found = firstLineOf.find(language.ToStdWstring());
    if (found == firstLineOf.end()) return false;
    range.begin = found->second + 1;
    range.end = blockEnd[range.begin];
    return true;
}

const LanguageTable& LanguageTable::compiledIn() {
    static const LanguageTable table(getEmbeddedFile("language.txt"));
    return table;
}

wxString LanguageTable::lookup(const wxString& key, const wxString& language) const {
    Range block;
    if (!findBlock(language, block)) return wxString();
    const std::wstring wanted = key.ToStdWstring();
    for (std::size_t i = block.begin; i < block.end; ++i)
        if (lines[i].key == wanted) return wxString(lines[i].value);
    return wxString();
}

// An empty value counts as a missing one, since the lookup returns the same empty text for both;
// either leads on to the next fallback.
wxString LanguageTable::translate(const wxString& key, const wxString& language) const {
    wxString result = lookup(key, language);
    if (result.empty()) result = lookup(key, "EN-US");
    if (result.empty()) result = key;
    return result;
}

wxString LanguageTable::translateText(const wxString& source, const wxString& language) const {
    Range block;
    if (!findBlock(language, block)) return source;

    // Points into `lines`, which does not change while this method runs, so no value is copied.
    // Entries with an empty value are left out, so they do not blank a key in the output.
    std::unordered_map<std::wstring, const std::wstring*> values;
    for (std::size_t i = block.begin; i < block.end; ++i)
        if (!lines[i].value.empty()) values.emplace(lines[i].key, &lines[i].value);

    // Whole words only: a key inside a longer key (USE_MENU_ITEM inside
    // DEVICE_IN_USE_MENU_ITEM) is part of another word and stays untouched,
    // whatever order the table lists them in.
    const std::wstring input = source.ToStdWstring();
    std::wstring out;
    out.reserve(input.size());
    std::size_t i = 0;
    while (i < input.size()) {
        if (!isWordChar(input[i])) {
            out += input[i++];
            continue;
        }
        std::size_t end = i;
        while (end < input.size() && isWordChar(input[end])) ++end;
        std::wstring word = input.substr(i, end - i);
        auto found = values.find(word);
        if (found != values.end())
            appendEscaped(out, *found->second);
        else
            out += word;
        i = end;
    }
    return wxString(out);
}

wxString currentLanguage() {
    std::lock_guard<std::mutex> lock(languageMutex);
    return wxString(languageCode);
}

void setCurrentLanguage(const wxString& code) {
    std::lock_guard<std::mutex> lock(languageMutex);
    languageCode = code.ToStdWstring();
}

wxString lookupTranslation(const wxString& key, const wxString& language) {
    return LanguageTable::compiledIn().lookup(key, language);
}

wxString translate(const wxString& key) {
    return LanguageTable::compiledIn().translate(key, currentLanguage());
}

// Scans only the template, so a value holding %s is not filled again: "%s of %s" with the values
// "%s" and "b" gives "%s of b". Surplus values are dropped.
wxString fillPlaces(const wxString& text, const std::vector<wxString>& values) {
    wxString out;
    auto next = values.begin();
    for (size_t i = 0; i < text.length(); ++i) {
        if (text[i] == '%' && i + 1 < text.length() && text[i + 1] == 's' && next != values.end()) {
            out += *next++;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

wxString translateText(const wxString& text, const wxString& language) {
    return LanguageTable::compiledIn().translateText(text, language);
}

const std::vector<LanguageInfo>& supportedLanguages() {
    static const std::vector<LanguageInfo> languages = {
        {"EN-US", "ENGLISH_LANGUAGE"},  {"ZH-CN", "CHINESE_LANGUAGE"},
        {"FR-FR", "FRENCH_LANGUAGE"},   {"RU-RU", "RUSSIAN_LANGUAGE"},
        {"DE-DE", "GERMAN_LANGUAGE"},   {"IT-IT", "ITALIAN_LANGUAGE"},
        {"ES-AR", "SPANISH_LANGUAGE"},  {"JP-JP", "JAPANESE_LANGUAGE"},
        {"KO-KO", "KOREAN_LANGUAGE"},   {"BG-BG", "BULGARIAN_LANGUAGE"},
    };
    return languages;
}
