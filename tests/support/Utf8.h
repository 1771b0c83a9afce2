#pragma once
// A toolkit string as the UTF-8 bytes tests compare with files and tables.

#include <wx/string.h>

#include <string>

inline std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }
