// The device-password text: split into user and password, and the password
// sent as its MD5 digest (or a saved digest as it stands).

#include <gtest/gtest.h>

#include "DevicePassword.h"

namespace {

TEST(DevicePassword, DigestVectors) {
    EXPECT_EQ(devicepassword::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(devicepassword::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(devicepassword::md5Hex("password"), "5f4dcc3b5aa765d61d8327deb882cf99");
    // The digest is of the UTF-8 bytes.
    EXPECT_EQ(devicepassword::md5Hex(wxString::FromUTF8("p\xC3\xA4ssw\xC3\xB6rd")), "12841e4ba5e37d2fbfc78458c6714ade");
}

TEST(DevicePassword, SplitCases) {
    const wxString saved = "md5:0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        wxString text;
        wxString user;
        wxString digest;
    };
    const Case cases[] = {
        {"password only", "password", "", "5f4dcc3b5aa765d61d8327deb882cf99"},
        {"user and password", "alice\\password", "alice", "5f4dcc3b5aa765d61d8327deb882cf99"},
        {"leading backslash: no user", "\\password", "", "5f4dcc3b5aa765d61d8327deb882cf99"},
        {"second backslash belongs to the password", "bob\\pass\\word", "bob", "e5d109cb493874ff48b8d312996f6d24"},
        {"empty password", "carol\\", "carol", "d41d8cd98f00b204e9800998ecf8427e"},
        {"saved digest", saved, "", "0123456789abcdef0123456789abcdef"},
        {"saved digest with user", "dave\\" + saved, "dave", "0123456789abcdef0123456789abcdef"},
        // Anything not exactly a saved digest is a password like any other.
        {"uppercase digits", "md5:0123456789ABCDEF0123456789abcdef", "",
         devicepassword::md5Hex("md5:0123456789ABCDEF0123456789abcdef")},
        {"too short", "md5:0123", "", devicepassword::md5Hex("md5:0123")},
        {"too long", saved + "0", "", devicepassword::md5Hex(saved + "0")},
        {"marker only", "md5:", "", devicepassword::md5Hex("md5:")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = devicepassword::split(c.text);
        EXPECT_EQ(parts.user, c.user);
        EXPECT_EQ(parts.digestHex, c.digest);
        EXPECT_EQ(parts.digestHex.length(), 32u);
    }
}

}  // namespace
