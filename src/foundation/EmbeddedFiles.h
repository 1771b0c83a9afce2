#pragma once
// Files compiled into the program: layouts, language tables, icons and the
// licence notice. Nothing is read from an installation directory.
//
// Every function here reads constant data only and is safe from any thread.

#include <wx/string.h>

#include <cstddef>
#include <string_view>
#include <vector>

// The content of a served file by its exact, case-sensitive name: text files
// decoded from UTF-8, images one character per byte (ISO-8859-1), so the
// exact bytes come back when the text is encoded as ISO-8859-1. Any other
// name, or a served name whose file is not part of this build, gives an
// empty text.
wxString getEmbeddedFile(const wxString& name);

// A text with one character per byte of `bytes` (ISO-8859-1), NUL included.
wxString embeddedBytesToString(const unsigned char* bytes, std::size_t length);

// The raw bytes of any compiled-in file, served or not; empty when absent.
std::string_view getEmbeddedBytes(std::string_view name);

// The names getEmbeddedFile serves, in lookup order.
const std::vector<wxString>& servedEmbeddedFileNames();

// The two files the KVM viewer reads directly instead of through
// getEmbeddedFile: its settings dialog layout and its own language block.
wxString getKVMSettingsLayout();
wxString getKVMLanguageBlock();
