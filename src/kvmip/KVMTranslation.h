#pragma once
// The KVM feature's own user-interface texts. They live apart from the
// program's main language table, in a small block compiled into the program
// (KVMIP_language.txt): sections separated by one empty line, each a line
// with the language code and then "KEY<tabs>=value" lines.
//
// Everything here reads constant text only and may be called from any thread.

#include <wx/string.h>

// The block as compiled into the program.
const wxString& kvmLanguageBlock();

// The value of `key` for `language` in `block`, or `key` itself when none is
// found. A plain text search, as the block has always been read: the first
// occurrence of the language code, then the first line after it that starts
// with the key and a tab. The search does not stop at the end of the
// language's section, so a key the section lacks is taken from a later
// section that has it. The value is everything between "=" and the line
// break, unchanged (blanks included), with each backslash-n made a line break.
wxString lookupKVMTranslation(const wxString& block, const wxString& language, const wxString& key);

// The text of `key` in the current language, else in "EN-US", else the key.
wxString translateKVM(const wxString& block, const wxString& key);
// The same on the compiled-in block.
wxString translateKVM(const wxString& key);

// A layout (XRC text) with the keys of `language`'s section replaced by their
// values, then the keys still left replaced by the "EN-US" values. Keys are
// replaced where they stand as whole words only, and values are escaped for
// XML, so a key inside a longer one or a value with "&" cannot spoil the
// layout. A language without a section changes nothing in the first pass.
wxString translateKVMLayout(const wxString& block, const wxString& layout, const wxString& language);
