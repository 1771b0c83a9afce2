/*
 * Turns what the user typed for a device into a user name and a password digest: split cuts at the
 * backslash, and isSavedDigest decides whether the rest is already a digest or must go through
 * md5Hex.
 */
#include "DevicePassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace devicepassword {

wxString md5Hex(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    unsigned char digest[16] = {};
    // MD5 is in OpenSSL's default provider; the servers take nothing else.
    EVP_Digest(utf8.data(), utf8.length(), digest, nullptr, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    char out[kDigestHexLength];
    for (size_t i = 0; i < sizeof digest; ++i) {
        // Each byte gives two characters, high half first: 0x3A becomes "3a".
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    OPENSSL_cleanse(digest, sizeof digest);
    return wxString(out, kDigestHexLength);
}

bool isSavedDigest(const wxString& password) {
    const size_t markerLength = std::strlen(kDigestMarker);
    // Only 4 + 32 = 36 characters can pass; uppercase digits fail below, so split hashes such a
    // text as a password.
    if (password.length() != markerLength + kDigestHexLength || !password.StartsWith(kDigestMarker)) return false;
    for (size_t i = markerLength; i < password.length(); ++i) {
        const wxUniChar c = password[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Parts split(const wxString& text) {
    Parts parts;
    wxString password = text;
    const int slash = text.Find('\\');
    if (slash != wxNOT_FOUND) {
        parts.user = text.Left(slash);
        password = text.Mid(slash + 1);
    }
    parts.digestHex = isSavedDigest(password) ? password.Mid(std::strlen(kDigestMarker)) : md5Hex(password);
    return parts;
}

}  // namespace devicepassword
