#pragma once
// What is done to a deciphered page's text before it is loaded: translation
// into the client's language by the administration-page language block, and
// three fixed patches of the page's script.
//
// The language block: a line holding only a language code starts that
// language's section; each following line is "key=translation" (the key is
// everything before the first "=", exactly as it stands in the page's XML
// text, markup still escaped; the translation is trimmed); a line without
// "=" ends the section. A later equal key wins.

#include <wx/string.h>

#include <memory>
#include <string>

namespace admin {

// The entries of one language's section of a language block.
class PageLanguage {
public:
    PageLanguage(const wxString& languageText, const wxString& languageCode);
    // The non-empty translation of `key`, or nothing (an empty text).
    wxString lookup(const std::wstring& key) const;
    bool empty() const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl;
};

// `input` with each key found between a start marker and the next end marker
// (searched from the start marker itself) replaced by its translation; the
// markers stay. The search for the next start marker goes on behind the end
// marker. A start marker with no end marker after it ends the pass.
wxString translateBetweenMarkers(const PageLanguage& language, const wxString& input, const wxString& start,
                                 const wxString& end);
// The same with the block's section of the current language.
wxString translateBetweenMarkers(const wxString& languageText, const wxString& input, const wxString& start,
                                 const wxString& end);

// The five passes over a page: label texts, CDATA texts, the arguments of
// calls ending in MsgBox, the first argument of GetTextInput, and the texts
// the script's choice tests compare with.
wxString translatePage(const PageLanguage& language, const wxString& page);

// The three patches of a page's script: the free-space computation in 64
// bits, and the firmware written with sysupgrade's -F (the server skips its
// own image check; pages were written against servers that need it).
wxString patchPageScript(const wxString& page);

// The title of a page's dialog: the translated "configuration for" text and
// the server's name. The language table trims its values, which takes the
// blank off the end of the English text; a blank goes back between the two
// unless the text ends in one or in full-width punctuation (Chinese).
wxString pageTitle(const wxString& prefix, const wxString& serverName);

// Texts cross between a page's script and the toolkit as UTF-8. A toolkit
// text that cannot be encoded reaches the script empty, and so does a script
// string that is not valid UTF-8 the toolkit.
std::string toScript(const wxString& text);
wxString fromScript(const std::string& text);
// The bytes when they are strict UTF-8, else an empty text: for a name the
// script looks up, which is no name when it is not.
std::string validUtf8OrEmpty(std::string bytes);
// A text the server answers a script with, for the script: read as every
// text a server sends (textFromLocale), in UTF-8. Never empty for bytes
// that are not.
std::string answerForScript(const std::string& bytes);

}  // namespace admin
