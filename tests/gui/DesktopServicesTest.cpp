// What the windows hand to a browser: an address is judged by its characters
// (code points), so blanks, controls and format characters of any script are
// refused like their ASCII kin.

#include <gtest/gtest.h>

#include "DesktopServices.h"

namespace {

TEST(DesktopServicesTest, AddressesAreCheckedByCharacterNotByByte) {
    struct Case {
        const char* what;
        wxUint32 code;
        bool taken;
    };
    const Case cases[] = {
        // Letters of other scripts and symbols make real addresses.
        {"e acute", 0x00E9, true},
        {"cyrillic letter", 0x0436, true},
        {"CJK ideograph", 0x4E2D, true},
        {"emoji (outside the basic plane)", 0x1F600, true},
        {"combining accent", 0x0301, true},
        {"tilde", 0x007E, true},
        // Blanks of every kind.
        {"space", 0x0020, false},
        {"no-break space", 0x00A0, false},
        {"ogham space mark", 0x1680, false},
        {"en quad", 0x2000, false},
        {"thin space", 0x2009, false},
        {"narrow no-break space", 0x202F, false},
        {"medium mathematical space", 0x205F, false},
        {"ideographic space", 0x3000, false},
        {"line separator", 0x2028, false},
        {"paragraph separator", 0x2029, false},
        // Control characters, C0 and C1.
        {"tab", 0x0009, false},
        {"delete", 0x007F, false},
        {"C1 padding character", 0x0080, false},
        {"next line", 0x0085, false},
        {"C1 control sequence introducer", 0x009B, false},
        {"C1 application program command", 0x009F, false},
        // Format characters: what shows is not what is.
        {"soft hyphen", 0x00AD, false},
        {"arabic letter mark", 0x061C, false},
        {"zero width space", 0x200B, false},
        {"zero width joiner", 0x200D, false},
        {"left-to-right mark", 0x200E, false},
        {"right-to-left embedding", 0x202B, false},
        {"right-to-left override", 0x202E, false},
        {"word joiner", 0x2060, false},
        {"right-to-left isolate", 0x2067, false},
        {"pop directional isolate", 0x2069, false},
        {"byte order mark", 0xFEFF, false},
        {"interlinear annotation anchor", 0xFFF9, false},
        {"tag letter", 0xE0041, false},
        // No characters at all.
        {"lone surrogate", 0xD800, false},
        {"private use", 0xE000, false},
        {"noncharacter", 0xFFFF, false},
        {"noncharacter of the FDD0 block", 0xFDD0, false},
        {"beyond Unicode", 0x110000, false},
    };
    for (const Case& c : cases) {
        const wxString what = wxString::Format("%s (U+%04X)", c.what, c.code);
        wxString path = "https://example.org/a";
        path << wxUniChar(c.code) << "b";
        EXPECT_EQ(isWebAddress(path), c.taken) << what << " in the path";
        wxString host = "https://exa";
        host << wxUniChar(c.code) << "mple.org/";
        EXPECT_EQ(isWebAddress(host), c.taken) << what << " in the host";
    }
}

}  // namespace
