#include "KeyPassword.h"

#include <wx/log.h>

#include <mbedtls/platform_util.h>

#include <cstring>
#include <map>
#include <mutex>

#include "BlockingRequests.h"
#include "Translation.h"

wxString keyPasswordPrompt() { return translate("GET_SSL_PASSWORD"); }

bool getSSLKeyPassword(char (&buffer)[kKeyPasswordBufferSize]) {
    std::memset(buffer, 0, sizeof buffer);
    wxString answer;
    if (!blocking::askKeyPassword(keyPasswordPrompt(), &answer)) return false;
    const wxCharBuffer bytes = answer.mb_str(wxConvLibc);
    // A failed conversion gives an empty buffer, which reads as "no password".
    if (bytes.length() < sizeof buffer) std::memcpy(buffer, bytes.data(), bytes.length());
    return true;
}

namespace keyPasswordCache {
namespace {

struct Cache {
    std::mutex mutex;
    std::map<wxString, std::string> passwords;
    ~Cache() {
        for (auto& entry : passwords) mbedtls_platform_zeroize(entry.second.data(), entry.second.size());
    }
};

Cache& cache() {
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
    mbedtls_platform_zeroize(slot.data(), slot.size());
    slot = password;
}

}  // namespace keyPasswordCache

Result<> loadPrivateKeyAsking(mbedtls_pk_context* key, const wxString& path,
                              const std::function<wxString(int ret)>& otherError) {
    char password[kKeyPasswordBufferSize] = {};
    std::string cached;
    if (keyPasswordCache::find(path, &cached)) {
        std::strncpy(password, cached.c_str(), sizeof password - 1);
        mbedtls_platform_zeroize(cached.data(), cached.size());
    }
    wxString error;
    for (int attempt = 1;; ++attempt) {
        const int ret = mbedtls_pk_parse_keyfile(key, path.fn_str(), password[0] ? password : nullptr);
        if (ret == 0) {
            if (password[0]) keyPasswordCache::store(path, password);
            break;
        }
        if (ret == MBEDTLS_ERR_PK_PASSWORD_MISMATCH) {
            wxLogMessage("Invalid password for Client Certificate %s", path);
            if (attempt == 4) {
                error = wxString::Format("Error: Password incorrect for client certificate %s", path);
                break;
            }
        } else if (ret == MBEDTLS_ERR_PK_PASSWORD_REQUIRED) {
            wxLogMessage("Password is required for Client Certificate %s", path);
            if (attempt == 4) {
                error = wxString::Format("Error, password required for certificate %s, but none provided", path);
                break;
            }
        } else {
            error = otherError(ret);
            break;
        }
        getSSLKeyPassword(password);
    }
    mbedtls_platform_zeroize(password, sizeof password);
    if (!error.empty()) return Failure(error);
    return {};
}
