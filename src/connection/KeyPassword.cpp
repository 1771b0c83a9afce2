#include "KeyPassword.h"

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
