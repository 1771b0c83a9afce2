#pragma once
// Base58 with the Bitcoin alphabet, as rendezvous-service addresses write
// their id and PIN.

#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <vector>

// The big-endian value of `text` in exactly `width` bytes. Leading "1"
// characters are zero digits. Nothing for an empty text, a character outside
// the alphabet, or a value that does not fit the width.
std::optional<std::vector<uint8_t>> base58Decode(const wxString& text, std::size_t width);

// The text of `size` bytes read as one big-endian number; every leading zero
// byte becomes a "1". The inverse of base58Decode with the same width.
wxString base58Encode(const uint8_t* data, std::size_t size);
