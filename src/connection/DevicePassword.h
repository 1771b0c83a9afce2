#pragma once
// The text a user gives for a password-protected device, as the server
// wants it: the MD5 digest of the password in hexadecimal, followed by the
// user name when there is one. Servers expect exactly this unsalted form, so
// a captured or saved digest works like the password itself; TLS links keep
// it off the wire in clear.

#include <wx/string.h>

namespace devicepassword {

// "md5:" and 32 lowercase hexadecimal digits: a password saved as its digest.
inline constexpr const char* kDigestMarker = "md5:";
inline constexpr size_t kDigestHexLength = 32;

struct Parts {
    wxString user;       // empty when none was given
    wxString digestHex;  // 32 lowercase hexadecimal digits
};

// Splits "user\password" at the first backslash (no backslash: all of it is
// the password) and turns the password into its digest; a saved digest
// ("md5:" + 32 lowercase hex digits) is taken as it stands.
Parts split(const wxString& text);

// The MD5 digest of the UTF-8 bytes of text as 32 lowercase hex digits.
wxString md5Hex(const wxString& text);

// True for "md5:" followed by exactly 32 lowercase hexadecimal digits.
bool isSavedDigest(const wxString& password);

}  // namespace devicepassword
