#pragma once
// User-interface text by key. Every label, title and message of the client
// is named by an UPPER_SNAKE_CASE key and looked up in the language table
// compiled into the program ("language.txt"): one block per language, a line
// with the language code, then "KEY<tabs>=value" lines, blocks separated by
// one empty line.
//
// The table is parsed once and never changes; the lookups below keep no state
// and may be called from any thread.

#include <wx/string.h>

#include <string>
#include <unordered_map>
#include <vector>

// The language the user interface is shown in: set once at start-up (from the
// `language` option or the Language setting); empty until then. A code selects
// a block only when it equals the block's code exactly.
wxString currentLanguage();
void setCurrentLanguage(const wxString& code);

// The value of `key` in the block of `language`, with "\n" (backslash, n)
// turned into a line feed; empty when the block or the key is missing.
wxString lookupTranslation(const wxString& key, const wxString& language);

// The text to show for `key`: the current language's value, else the
// "EN-US" value, else the key itself (so a plain text comes back unchanged).
wxString translate(const wxString& key);

// `text` (a value of the table) with its "%s" places filled with `values`, in
// order; a place beyond the values stays as it is. A translated text is never
// handed to a printf-style formatter for texts known only at run time: a
// stray conversion in a translation must not read arguments that are not
// there.
wxString fillPlaces(const wxString& text, const std::vector<wxString>& values);

// `text` (an XML layout) with every key of `language`'s block replaced by its
// value. A key is replaced only where it stands as a whole word, never inside
// a longer key, and values are escaped for XML. Other text is left alone.
wxString translateText(const wxString& text, const wxString& language);

// One language table in the block format above. The compiled-in table is one
// of these; tests build others from text.
class LanguageTable {
public:
    explicit LanguageTable(const wxString& text);

    // The table compiled into the program, parsed on first use.
    static const LanguageTable& compiledIn();

    // As lookupTranslation, translate and translateText below, on this table.
    wxString lookup(const wxString& key, const wxString& language) const;
    wxString translate(const wxString& key, const wxString& language) const;
    wxString translateText(const wxString& text, const wxString& language) const;

private:
    struct Line {
        bool isEntry = false;
        std::wstring key;
        std::wstring value;  // trimmed, line-break escapes turned into line feeds
    };
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    void addLine(const std::wstring& raw);
    bool findBlock(const wxString& language, Range& range) const;

    std::wstring text;
    std::vector<Line> lines;
    std::vector<std::size_t> blockEnd;                         // per line
    std::unordered_map<std::wstring, std::size_t> firstLineOf;  // line text -> index
};

// The languages the table offers, in table order, with the key of each
// language's name (for the settings dialog).
struct LanguageInfo {
    const char* code;
    const char* nameKey;
};
const std::vector<LanguageInfo>& supportedLanguages();
