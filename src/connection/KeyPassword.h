#pragma once
// Passwords of protected client-certificate keys: the request to the main
// thread (which asks the user) and the process-wide cache that spares the
// user a second prompt for the same key file. Passwords live only in this
// process's memory: never logged, never written to disk.

#include <wx/string.h>

#include <mbedtls/pk.h>

#include <cstddef>
#include <functional>
#include <string>

#include "Result.h"

// Size of the buffer a key password is handed over in (63 bytes and a zero).
constexpr std::size_t kKeyPasswordBufferSize = 64;

// Transport thread: ask the user for the key password and wait for the answer.
// The buffer receives the answer in the C library's multibyte encoding,
// zero-terminated, or all zeros when there is no answer, it cannot be
// converted or it does not fit in 63 bytes. False when nobody answered (the
// client is shutting down, or the time limit passed).
bool getSSLKeyPassword(char (&buffer)[kKeyPasswordBufferSize]);

// The prompt shown to the user.
wxString keyPasswordPrompt();

// Certificate path -> password, shared by every TLS transport of the process.
namespace keyPasswordCache {

// The cached password of `path`; false when there is none.
bool find(const wxString& path, std::string* password);
// Remembers (or replaces) the password of `path`.
void store(const wxString& path, const std::string& password);

}  // namespace keyPasswordCache

// Opens the private key file `path` into `key`: first with the cached password
// of that path (or none), then with what the user answers, at most four tries
// in all (a password that worked is cached); `otherError` words failures that
// are not about the password.
Result<> loadPrivateKeyAsking(mbedtls_pk_context* key, const wxString& path,
                              const std::function<wxString(int ret)>& otherError);
