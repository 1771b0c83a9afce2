// Texts in the system's multibyte encoding, read and written under each
// locale a user's environment names (a UTF-8 one and the C locale): what
// the locale reads, what falls back to UTF-8, which bytes are shown marked,
// and what goes out for a character the locale cannot write.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "EnvironmentLocale.h"
#include "LocaleText.h"
#include "ServerTextSamples.h"

namespace {

wxString u(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

// The text of `utf8` with each "#" made U+FFFD, the replacement character,
// which stands for a byte that could not be read.
wxString marked(const char* utf8) {
    wxString text = u(utf8);
    text.Replace("#", wxString(wxUniChar(0xFFFD)));
    return text;
}

using namespace servertextsamples;

// One case of a conversion: what goes in and what must come out.
template <class In, class Out>
struct Conversion {
    const char* what;
    In in;
    Out out;
};

// Each case through `convert` under each locale the tests run under.
template <class In, class Out, class Convert>
void expectUnderEveryLocale(const std::vector<Conversion<In, Out>>& cases, Convert convert) {
    for (const std::string& name : environmentlocale::both()) {
        environmentlocale::Scope locale(name);
        for (const Conversion<In, Out>& c : cases) {
            SCOPED_TRACE(name + ": " + c.what);
            EXPECT_EQ(convert(c.in), c.out);
        }
    }
}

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
    expectUnderEveryLocale<std::string, wxString>({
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
    }, textFromLocale);
}

TEST(LocaleTextTest, TextsALibraryHandsOverInUtf8AreReadSoWithTheirUnreadBytesMarked) {
    expectUnderEveryLocale<std::string, wxString>({
        {"a name in German", "CN=Ger\xC3\xA4t, O=Werk", u("CN=Ger\xC3\xA4t, O=Werk")},
        {"Chinese", kChinese, u(kChinese)},
        {"a byte of Latin-1", "CN=G\xE4t", marked("CN=G#t")},
        {"nothing", "", ""},
    }, textFromUtf8Marked);
}

TEST(LocaleTextTest, TextsAreWrittenInTheLocaleElseInUtf8AndNeverEmpty) {
    // The same under both locales: UTF-8 is one, and C falls back to it.
    expectUnderEveryLocale<wxString, std::string>({
        {"ASCII", "touch /tmp/done", "touch /tmp/done"},
        {"German", u("touch /tmp/Ger\xC3\xA4t"), "touch /tmp/Ger\xC3\xA4t"},
        {"Chinese", u(kChinese), kChinese},
        {"Hebrew, Latin and digits", u(kMixed), kMixed},
        {"a lone surrogate", wxString("a") + wxUniChar(0xD800) + "b", "a\xEF\xBF\xBD" "b"},
        {"nothing", "", ""},
    }, localeBytes);
}

}  // namespace
