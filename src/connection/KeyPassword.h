#pragma once
// Passwords of protected client-certificate keys: the request to the main
// thread (which asks the user) and the process-wide cache that spares the
// user a second prompt for the same key file. Passwords live only in this
// process's memory: never logged, never written to disk.

#include <wx/string.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BlockingRequests.h"
#include "Result.h"

// Size of the buffer a key password is handed over in (63 bytes and a zero).
constexpr std::size_t kKeyPasswordBufferSize = 64;

// Transport thread: ask the user for the key password and wait for the answer.
// The buffer receives the answer in the locale's encoding (in UTF-8 where
// the locale cannot write it, localeBytes), zero-terminated, or all zeros
// when there is no answer or it does not fit in 63 bytes. False when nobody
// answered (the client is shutting down, or the time limit passed).
bool getSSLKeyPassword(char (&buffer)[kKeyPasswordBufferSize],
                       std::chrono::milliseconds limit = blocking::kPasswordLimit);

// The prompt shown to the user.
wxString keyPasswordPrompt();

// Certificate path -> password, shared by every TLS transport of the process.
namespace keyPasswordCache {

// The cached password of `path`; false when there is none.
bool find(const wxString& path, std::string* password);
// Remembers (or replaces) the password of `path`.
void store(const wxString& path, const std::string& password);

}  // namespace keyPasswordCache

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// Why one attempt to open a key failed.
enum class KeyParse { Opened, PasswordRequired, PasswordMismatch, OtherError };

// Opens the private key in `bytes` (PEM: the first key block; DER: the
// bytes after `derOffset`, where the certificates end) with `password`
// (none when empty). A protected key opened without a password is
// PasswordRequired, with a wrong one PasswordMismatch; the library's error
// stays queued for OtherError.
KeyParse parsePrivateKey(const std::vector<uint8_t>& bytes, size_t derOffset, const char* password, EvpPkeyPtr* key);

// Opens the private key of the file `path` (whose bytes are `bytes`): first
// with the cached password of that path (or none), then with what the user
// answers, at most four tries in all (a password that worked is cached). A
// prompt nobody answers within `limit` ends the tries. `otherError` words
// failures that are not about the password (the library's error is queued).
Result<EvpPkeyPtr> loadPrivateKeyAsking(const std::vector<uint8_t>& bytes, size_t derOffset, const wxString& path,
                                        std::chrono::milliseconds limit, const std::function<wxString()>& otherError);
