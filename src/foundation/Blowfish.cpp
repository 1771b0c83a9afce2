#include "Blowfish.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <wx/log.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace blowfish {
namespace {

// OpenSSL 3 keeps Blowfish in its legacy provider. It is loaded into a
// library context of its own, so the default context, where every TLS
// session fetches its algorithms, keeps exactly the providers it had. The
// low-level Blowfish functions would need no provider, but they are
// deprecated since OpenSSL 3 and left out of builds without deprecated
// interfaces; the provider is the supported way to this cipher.
struct Legacy {
    OSSL_LIB_CTX* context = nullptr;
    OSSL_PROVIDER* provider = nullptr;
    EVP_CIPHER* cipher = nullptr;
    Legacy() {
        context = OSSL_LIB_CTX_new();
        if (context) provider = OSSL_PROVIDER_load(context, "legacy");
        if (provider) cipher = EVP_CIPHER_fetch(context, "BF-CFB", nullptr);
        if (!cipher) {
            char why[256] = "unknown";
            if (const unsigned long e = ERR_peek_last_error()) ERR_error_string_n(e, why, sizeof why);
            ERR_clear_error();
            wxLogError("Blowfish is not available: OpenSSL's legacy provider could not be loaded (%s)", why);
        }
    }
    ~Legacy() {
        EVP_CIPHER_free(cipher);
        OSSL_PROVIDER_unload(provider);
        OSSL_LIB_CTX_free(context);
    }
};

const EVP_CIPHER* cipher() {
    static Legacy legacy;
    return legacy.cipher;
}

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool cfb64(bool encrypt, const uint8_t* key, size_t keyBytes, const uint8_t (&iv)[8], const uint8_t* input,
           uint8_t* output, size_t length) {
    const EVP_CIPHER* bf = cipher();
    if (!bf || keyBytes < 4 || keyBytes > 56) return false;
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> ctx(EVP_CIPHER_CTX_new());
    const int mode = encrypt ? 1 : 0;
    bool ok = ctx && EVP_CipherInit_ex2(ctx.get(), bf, nullptr, nullptr, mode, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(keyBytes)) == 1 &&
              EVP_CipherInit_ex2(ctx.get(), nullptr, key, iv, mode, nullptr) == 1;
    // Only the key's set-up can fail: a stream mode takes any length.
    for (size_t done = 0; ok && done < length;) {
        const int chunk = static_cast<int>(std::min<size_t>(length - done, INT_MAX / 2));
        int n = 0;
        ok = EVP_CipherUpdate(ctx.get(), output + done, &n, input + done, chunk) == 1 && n == chunk;
        done += static_cast<size_t>(chunk);
    }
    ERR_clear_error();
    return ok;
}

}  // namespace blowfish
