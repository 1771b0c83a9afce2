#pragma once
// The cipher of everything an administration page exchanges with its server:
// the page itself, the commands of its script, their answers and a new
// password. Blowfish in CFB mode with 64-bit feedback, keyed with the
// administrator password; each message is processed on its own with a fresh
// context and the fixed initialisation vector. The form is the servers' own
// and cannot change without them (no key derivation, one vector for all).

#include <wx/string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace admin {

// The initialisation vector of every administration message in both
// directions. It belongs to the servers' protocol: it must equal theirs.
inline constexpr std::array<uint8_t, 8> kCipherIv{0x4f, 0x72, 0x76, 0x61, 0x6e, 0x65, 0x21, 0x07};

// Blowfish takes keys of 4 to 56 bytes; a password gives at least 8.
inline constexpr size_t kMinAdminKeyBytes = 8;
inline constexpr size_t kMaxAdminKeyBytes = 56;

// The key of a password: its UTF-8 bytes, zero-padded to at least 8 bytes
// (an empty password gives eight zero bytes). A password of more than 56
// UTF-8 bytes gives a key the cipher refuses.
std::vector<uint8_t> adminKeyFromPassword(const wxString& password);

// Whether a key of that many bytes can be set up.
bool isUsableAdminKey(size_t keyBytes);

// Enciphers / deciphers `length` bytes of `input` into `output` (which may be
// `input` itself). False, with `output` untouched, when the key cannot be set
// up.
bool encryptAdminPayload(const uint8_t* key, size_t keyBytes, const uint8_t* input, uint8_t* output, size_t length);
bool decryptAdminPayload(const uint8_t* key, size_t keyBytes, const uint8_t* input, uint8_t* output, size_t length);

// The same on whole buffers with the key of a password; nothing when the
// password cannot be a key.
std::optional<std::vector<uint8_t>> encryptWithPassword(const wxString& password, const std::vector<uint8_t>& plaintext);
std::optional<std::vector<uint8_t>> decryptWithPassword(const wxString& password, const std::vector<uint8_t>& ciphertext);

}  // namespace admin
