#pragma once
// Strict UTF-8 for text that comes from outside (control requests, a
// server's administration pages and their scripts): no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short. The toolkit's
// own UTF-8 reader lets surrogates and code points beyond U+10FFFF through,
// which then fail later, far from where the text came in.

#include <wx/string.h>

#include <string_view>

bool isValidUtf8(std::string_view bytes);

// The length of the strict UTF-8 character at `at` of `bytes`, its code point
// in `codePoint`; 0 when the bytes there are none (or `at` is at the end).
size_t strictUtf8Character(std::string_view bytes, size_t at, wxUint32* codePoint);

// The text of the bytes when they are strict UTF-8, else an empty text.
wxString textFromStrictUtf8(std::string_view bytes);

// Whether a code point is a character UTF-8 carries: no surrogate, nothing
// above U+10FFFF. A server's texts are read by the toolkit's reader, so they
// may hold others, which the toolkit then cannot write as UTF-8 again.
bool isUnicodeScalar(wxUint32 codePoint);
// Whether every character of the text is one.
bool carriesAsUtf8(const wxString& text);
