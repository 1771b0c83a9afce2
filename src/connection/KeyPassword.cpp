/*
 * Opens a client certificate's private key, asking the user for its password when the key is
 * protected. loadPrivateKeyAsking drives it: it starts from the cached password, lets
 * parsePrivateKey try it, and after a password failure refills the same buffer through
 * getSSLKeyPassword and tries again. PasswordSource carries the password into the library's
 * callback and brings back whether it was wanted, which decides between asking again and giving
 * up. A password that opened a key goes into a cache guarded by one mutex.
 */
#include "KeyPassword.h"

#include <wx/log.h>

#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <map>
#include <mutex>

#include "LocaleText.h"
#include "Translation.h"

wxString keyPasswordPrompt() { return translate("GET_SSL_PASSWORD"); }

bool getSSLKeyPassword(char (&buffer)[kKeyPasswordBufferSize], std::chrono::milliseconds limit) {
    // Zeroed before the request, so a false return leaves an empty password and not the previous
    // attempt's.
    std::memset(buffer, 0, sizeof buffer);
    wxString answer;
    if (!blocking::askKeyPassword(keyPasswordPrompt(), &answer, limit)) return false;
    std::string bytes = localeBytes(answer);
    // One that does not fit gives an empty buffer, which reads as "no password".
    if (bytes.size() < sizeof buffer) std::memcpy(buffer, bytes.data(), bytes.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return true;
}

namespace keyPasswordCache {
namespace {

struct Cache {
    std::mutex mutex;
    std::map<wxString, std::string> passwords;
    // Wipes the passwords before their memory is freed, when the static instance goes at exit.
    ~Cache() {
        for (auto& entry : passwords) OPENSSL_cleanse(entry.second.data(), entry.second.size());
    }
};

Cache& cache() {
    // Built on the first call; the language lets one thread build it while others that arrive
    // meanwhile wait.
    static Cache instance;
    return instance;
}

}  // namespace

bool find(const wxString& path, std::string* password) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.passwords.find(path);
    if (it == c.passwords.end()) return false;
    *password = it->second;
    return true;
}

void store(const wxString& path, const std::string& password) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::string& slot = c.passwords[path];
    // The old bytes go before the assignment, which may free them or overwrite only part; a new
    // slot is empty, so nothing is wiped.
    OPENSSL_cleanse(slot.data(), slot.size());
    slot = password;
}

}  // namespace keyPasswordCache

namespace {

// The library asks for the password only when the key is protected, so
// whether it asked tells a protected key from a damaged one.
struct PasswordSource {
    const char* password;
    bool asked = false;
};

// Returns the length, so the copy needs no terminating zero. An empty or oversized password gives
// -1, which fails the attempt, but asked is already set and the key still counts as protected.
int passwordCallback(char* buffer, int size, int, void* user) {
    auto* source = static_cast<PasswordSource*>(user);
    source->asked = true;
    const size_t length = source->password ? std::strlen(source->password) : 0;
    if (length == 0 || length > static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, source->password, length);
    return static_cast<int>(length);
}

}  // namespace

KeyParse parsePrivateKey(const std::vector<uint8_t>& bytes, size_t derOffset, const char* password,
                         EvpPkeyPtr* key) {
    PasswordSource source{password};
    EVP_PKEY* parsed = nullptr;
    ERR_clear_error();
    // PEM is looked for only at offset 0; without the marker the same bytes are tried as DER from
    // their start. An offset at or past the end parses nothing and ends as OtherError.
    if (derOffset == 0 && bytes.size() > 0 && memmem(bytes.data(), bytes.size(), "-----BEGIN", 10) != nullptr) {
        BIO* in = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        if (in) parsed = PEM_read_bio_PrivateKey(in, nullptr, passwordCallback, &source);
        BIO_free(in);
    } else if (derOffset < bytes.size()) {
        // DER: the key after the certificates, in any of its forms (PKCS#8,
        // protected or not, or the key type's own structure).
        OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&parsed, "DER", nullptr, nullptr,
                                                                  OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr, nullptr);
        if (decoder && OSSL_DECODER_CTX_set_pem_password_cb(decoder, passwordCallback, &source)) {
            const unsigned char* data = bytes.data() + derOffset;
            size_t left = bytes.size() - derOffset;
            OSSL_DECODER_from_data(decoder, &data, &left);
        }
        OSSL_DECODER_CTX_free(decoder);
    }
    if (parsed) {
        ERR_clear_error();
        key->reset(parsed);
        return KeyParse::Opened;
    }
    if (!source.asked) return KeyParse::OtherError;
    ERR_clear_error();
    return password && password[0] ? KeyParse::PasswordMismatch : KeyParse::PasswordRequired;
}

Result<EvpPkeyPtr> loadPrivateKeyAsking(const std::vector<uint8_t>& bytes, size_t derOffset, const wxString& path,
                                        std::chrono::milliseconds limit, const std::function<wxString()>& otherError) {
    char password[kKeyPasswordBufferSize] = {};
    std::string cached;
    if (keyPasswordCache::find(path, &cached)) {
        std::strncpy(password, cached.c_str(), sizeof password - 1);
        OPENSSL_cleanse(cached.data(), cached.size());
    }
    EvpPkeyPtr key;
    wxString error;
    // With nothing cached, a protected key fails attempt 1 as PasswordRequired, and up to three
    // answers serve attempts 2 to 4; the fourth failure ends the loop before another prompt.
    for (int attempt = 1;; ++attempt) {
        const KeyParse outcome = parsePrivateKey(bytes, derOffset, password, &key);
        if (outcome == KeyParse::Opened) {
            // An empty password here means the key was not protected, so there is nothing to
            // cache.
            if (password[0]) keyPasswordCache::store(path, password);
            break;
        }
        if (outcome == KeyParse::PasswordMismatch) {
            wxLogMessage("Invalid password for Client Certificate %s", path);
            if (attempt == 4) {
                error = wxString::Format("Error: Password incorrect for client certificate %s", path);
                break;
            }
        } else if (outcome == KeyParse::PasswordRequired) {
            wxLogMessage("Password is required for Client Certificate %s", path);
            if (attempt == 4) {
                error = wxString::Format("Error, password required for certificate %s, but none provided", path);
                break;
            }
        } else {
            error = otherError();
            break;
        }
        // Nobody answered in time (or the client is shutting down): asking
        // again would only keep the link's set-up waiting as long once more.
        if (!getSSLKeyPassword(password, limit)) {
            error = wxString::Format("Error, password required for certificate %s, but none provided", path);
            break;
        }
    }
    // Every break leads here, so the buffer is wiped after success and failure alike.
    OPENSSL_cleanse(password, sizeof password);
    if (!error.empty()) return Failure(error);
    return key;
}
