#include "AdminCipher.h"

#include <mbedtls/blowfish.h>

#include <algorithm>

namespace admin {

namespace {

bool crypt(int mode, const uint8_t* key, size_t keyBytes, const uint8_t* input, uint8_t* output, size_t length) {
    if (!isUsableAdminKey(keyBytes)) return false;
    mbedtls_blowfish_context ctx;
    mbedtls_blowfish_init(&ctx);
    bool ok = mbedtls_blowfish_setkey(&ctx, key, static_cast<unsigned>(keyBytes * 8)) == 0;
    if (ok && length > 0) {
        std::array<uint8_t, 8> iv = kCipherIv;
        size_t offset = 0;
        ok = mbedtls_blowfish_crypt_cfb64(&ctx, mode, length, &offset, iv.data(), input, output) == 0;
    }
    mbedtls_blowfish_free(&ctx);
    return ok;
}

std::optional<std::vector<uint8_t>> withPassword(int mode, const wxString& password, const std::vector<uint8_t>& input) {
    std::vector<uint8_t> key = adminKeyFromPassword(password);
    std::optional<std::vector<uint8_t>> output(std::in_place, input.size());
    if (!crypt(mode, key.data(), key.size(), input.data(), output->data(), input.size())) output.reset();
    std::fill(key.begin(), key.end(), 0);
    return output;
}

}  // namespace

std::vector<uint8_t> adminKeyFromPassword(const wxString& password) {
    const wxScopedCharBuffer utf8 = password.utf8_str();
    const size_t n = utf8.length();
    std::vector<uint8_t> key(std::max(kMinAdminKeyBytes, n), 0);
    std::copy_n(reinterpret_cast<const uint8_t*>(utf8.data()), n, key.begin());
    return key;
}

bool isUsableAdminKey(size_t keyBytes) { return keyBytes >= 4 && keyBytes <= kMaxAdminKeyBytes; }

bool encryptAdminPayload(const uint8_t* key, size_t keyBytes, const uint8_t* input, uint8_t* output, size_t length) {
    return crypt(MBEDTLS_BLOWFISH_ENCRYPT, key, keyBytes, input, output, length);
}

bool decryptAdminPayload(const uint8_t* key, size_t keyBytes, const uint8_t* input, uint8_t* output, size_t length) {
    return crypt(MBEDTLS_BLOWFISH_DECRYPT, key, keyBytes, input, output, length);
}

std::optional<std::vector<uint8_t>> encryptWithPassword(const wxString& password, const std::vector<uint8_t>& plaintext) {
    return withPassword(MBEDTLS_BLOWFISH_ENCRYPT, password, plaintext);
}

std::optional<std::vector<uint8_t>> decryptWithPassword(const wxString& password, const std::vector<uint8_t>& ciphertext) {
    return withPassword(MBEDTLS_BLOWFISH_DECRYPT, password, ciphertext);
}

}  // namespace admin
