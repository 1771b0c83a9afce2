/*
 * Runs the administration messages through Blowfish in both directions. The raw-key functions and
 * the password functions all end in crypt, which refuses an unusable key length before the cipher
 * is called; withPassword adds the key built from the password and an output buffer as long as the
 * input. No state is kept between calls.
 */
#include "AdminCipher.h"

#include <algorithm>

#include "Blowfish.h"

namespace admin {

namespace {

constexpr bool kEncrypt = true;
constexpr bool kDecrypt = false;

bool crypt(bool encrypt, const uint8_t* key, size_t keyBytes, const uint8_t* input, uint8_t* output, size_t length) {
    if (!isUsableAdminKey(keyBytes)) return false;
    // Copied for each call, so a message starts from the same eight bytes whatever the cipher does
    // to its iv argument.
    uint8_t iv[8];
    std::copy(kCipherIv.begin(), kCipherIv.end(), iv);
    return blowfish::cfb64(encrypt, key, keyBytes, iv, input, output, length);
}

std::optional<std::vector<uint8_t>> withPassword(bool mode, const wxString& password, const std::vector<uint8_t>& input) {
    std::vector<uint8_t> key = adminKeyFromPassword(password);
    std::optional<std::vector<uint8_t>> output(std::in_place, input.size());
    // A refused key empties the optional, so the caller does not take the zero-filled buffer for a
    // result.
    if (!crypt(mode, key.data(), key.size(), input.data(), output->data(), input.size())) output.reset();
    std::fill(key.begin(), key.end(), 0);
    return output;
}

}  // namespace

std::vector<uint8_t> adminKeyFromPassword(const wxString& password) {
    const wxScopedCharBuffer utf8 = password.utf8_str();
    const size_t n = utf8.length();
    // "abc" gives its three bytes and five zeros; a password of 12 bytes is not padded.
    std::vector<uint8_t> key(std::max(kMinAdminKeyBytes, n), 0);
    std::copy_n(reinterpret_cast<const uint8_t*>(utf8.data()), n, key.begin());
    return key;
}

bool isUsableAdminKey(size_t keyBytes) { return keyBytes >= 4 && keyBytes <= kMaxAdminKeyBytes; }

bool encryptAdminPayload(const uint8_t* key, size_t keyBytes, const uint8_t* input, uint8_t* output, size_t length) {
    return crypt(kEncrypt, key, keyBytes, input, output, length);
}

bool decryptAdminPayload(const uint8_t* key, size_t keyBytes, const uint8_t* input, uint8_t* output, size_t length) {
    return crypt(kDecrypt, key, keyBytes, input, output, length);
}

std::optional<std::vector<uint8_t>> encryptWithPassword(const wxString& password, const std::vector<uint8_t>& plaintext) {
    return withPassword(kEncrypt, password, plaintext);
}

std::optional<std::vector<uint8_t>> decryptWithPassword(const wxString& password, const std::vector<uint8_t>& ciphertext) {
    return withPassword(kDecrypt, password, ciphertext);
}

}  // namespace admin
