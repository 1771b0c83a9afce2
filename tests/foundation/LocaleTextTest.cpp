// Texts in the system's multibyte encoding, read and written under each
// locale a user's environment names (a UTF-8 one and the C locale): what
// the locale reads, what falls back to UTF-8, which bytes are shown marked,
// and what goes out for a character the locale cannot write.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "EnvironmentLocale.h"
#include "LocaleText.h"

namespace {

wxString u(const char* utf8) { return wxString::FromUTF8(utf8); }

// The text of `utf8` with each "#" made U+FFFD, the replacement character,
// which stands for a byte that could not be read.
wxString marked(const char* utf8) {
    wxString text = u(utf8);
    text.Replace("#", wxString(wxUniChar(0xFFFD)));
    return text;
}

const char* const kGerman = "Der Server wird in f\xC3\xBCnf Minuten neu gestartet. Bitte speichern Sie Ihre Arbeit.";
const char* const kHebrew = "\xD7\x94\xD7\xA9\xD7\xA8\xD7\xAA \xD7\x99\xD7\x95\xD7\xA4\xD7\xA2\xD7\x9C \xD7\x9E\xD7\x97"
                            "\xD7\x93\xD7\xA9";
// Hebrew, Latin and digits in one line: right-to-left around a left-to-right run.
const char* const kMixed = "\xD7\xA2\xD7\x93\xD7\x9B\xD7\x95\xD7\x9F Server-X 2.5 \xD7\x91\xD7\xA2\xD7\x95\xD7\x93 10 "
                           "\xD7\x93\xD7\xA7\xD7\x95\xD7\xAA";
const char* const kChinese = "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE5\xB0\x86\xE5\x9C\xA8\xE4\xBA\x94\xE5\x88\x86\xE9"
                             "\x92\x9F\xE5\x90\x8E\xE9\x87\x8D\xE5\x90\xAF";

TEST(LocaleTextTest, TheEncodingIsTakenFromTheEnvironmentAndNumbersStayAsTheyWere) {
    for (const std::string& name : environmentlocale::both()) {
        SCOPED_TRACE(name);
        environmentlocale::Scope locale(name);
        EXPECT_EQ(locale.codeset(), name == "C" ? "ANSI_X3.4-1968" : "UTF-8");
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
        char number[32];
        std::snprintf(number, sizeof number, "%.2f", 1234.5);
        EXPECT_STREQ(number, "1234.50");
    }
    {
        // A locale the machine does not have: the C locale stays, and a
        // server's UTF-8 is still read.
        SCOPED_TRACE("a locale that is not installed");
        environmentlocale::Scope locale("xx_YY.UTF-8");
        EXPECT_EQ(locale.codeset(), "ANSI_X3.4-1968");
        EXPECT_EQ(textFromLocale(kGerman), u(kGerman));
    }
}

TEST(LocaleTextTest, TextsAreReadInTheLocaleElseAsUtf8ElseWithTheirUnreadBytesMarked) {
    struct Case {
        const char* what;
        std::string bytes;
        wxString text;
    } cases[] = {
        {"nothing", "", ""},
        {"ASCII", "Server restarts at 10:00", "Server restarts at 10:00"},
        {"German", kGerman, u(kGerman)},
        {"Hebrew", kHebrew, u(kHebrew)},
        {"Hebrew, Latin and digits", kMixed, u(kMixed)},
        {"Chinese", kChinese, u(kChinese)},
        {"a letter beyond the first plane", "\xF0\x9F\x94\x8C plug", u("\xF0\x9F\x94\x8C plug")},
        {"a byte of Latin-1", "f\xFCnf", marked("f#nf")},
        {"valid UTF-8 beside a stray byte", "f\xC3\xBCnf \xFF!", marked("f\xC3\xBCnf #!")},
        {"a character cut short at the end", "abc\xE2\x82", marked("abc##")},
        {"a continuation byte alone", "a\x80z", marked("a#z")},
        {"an overlong slash", "\xC0\xAF", marked("##")},
        {"a surrogate", "x\xED\xA0\x80", marked("x###")},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", marked("####")},
        {"a replacement character of its own stays", "\xEF\xBF\xBD!", marked("#!")},
    };
    for (const std::string& name : environmentlocale::both()) {
        environmentlocale::Scope locale(name);
        for (const Case& c : cases) {
            SCOPED_TRACE(name + ": " + c.what);
            EXPECT_EQ(textFromLocale(c.bytes), c.text);
        }
    }
}

TEST(LocaleTextTest, TextsALibraryHandsOverInUtf8AreReadSoWithTheirUnreadBytesMarked) {
    struct Case {
        std::string bytes;
        wxString text;
    } cases[] = {
        {"CN=Ger\xC3\xA4t, O=Werk", u("CN=Ger\xC3\xA4t, O=Werk")},
        {kChinese, u(kChinese)},
        {"CN=G\xE4t", marked("CN=G#t")},
        {"", ""},
    };
    for (const std::string& name : environmentlocale::both()) {
        environmentlocale::Scope locale(name);
        for (const Case& c : cases) {
            SCOPED_TRACE(name + ": " + c.bytes);
            EXPECT_EQ(textFromUtf8Marked(c.bytes), c.text);
        }
    }
}

TEST(LocaleTextTest, TextsAreWrittenInTheLocaleElseInUtf8AndNeverEmpty) {
    struct Case {
        const char* what;
        wxString text;
        std::string bytes;  // the same under both locales: UTF-8 is one, and C falls back to it
    } cases[] = {
        {"ASCII", "touch /tmp/done", "touch /tmp/done"},
        {"German", u("touch /tmp/Ger\xC3\xA4t"), "touch /tmp/Ger\xC3\xA4t"},
        {"Chinese", u(kChinese), kChinese},
        {"Hebrew, Latin and digits", u(kMixed), kMixed},
        {"a lone surrogate", wxString("a") + wxUniChar(0xD800) + "b", "a\xEF\xBF\xBD" "b"},
        {"nothing", "", ""},
    };
    for (const std::string& name : environmentlocale::both()) {
        environmentlocale::Scope locale(name);
        for (const Case& c : cases) {
            SCOPED_TRACE(name + ": " + c.what);
            EXPECT_EQ(localeBytes(c.text), c.bytes);
        }
    }
}

}  // namespace
