// Texts a peer sends, and texts in the system's multibyte encoding, read
// and written under each locale a user's environment names (a UTF-8 one,
// the C locale and an 8-bit one): UTF-8 read as UTF-8 first, what the
// locale reads, which bytes are shown marked, what a name keeps of them, and
// what goes out for a character the locale cannot write.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "EnvironmentLocale.h"
#include "LocaleText.h"
#include "ServerTextSamples.h"
#include "SettingKeys.h"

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
    for (const std::string& name : environmentlocale::all()) {
        environmentlocale::Scope locale(name);
        for (const Conversion<In, Out>& c : cases) {
            SCOPED_TRACE(name + ": " + c.what);
            EXPECT_EQ(convert(c.in), c.out);
        }
    }
}

// A text read under the UTF-8 and C locales, and under the 8-bit one.
struct Reading {
    const char* what;
    std::string bytes;
    wxString shown;
    wxString inLatin1;
};

void expectReadings(const std::vector<Reading>& cases, wxString (*read)(std::string_view)) {
    for (const std::string& name : environmentlocale::all()) {
        environmentlocale::Scope locale(name);
        for (const Reading& c : cases) {
            SCOPED_TRACE(name + ": " + c.what);
            EXPECT_EQ(read(c.bytes), name == environmentlocale::kEightBit ? c.inLatin1 : c.shown);
        }
    }
}

// The text of `latin1` read one character a byte.
wxString l(const std::string& latin1) { return wxString(latin1.data(), wxConvISO8859_1, latin1.size()); }

TEST(LocaleTextTest, TheEncodingIsTakenFromTheEnvironmentAndNumbersStayAsTheyWere) {
    for (const std::string& name : environmentlocale::all()) {
        SCOPED_TRACE(name);
        environmentlocale::Scope locale(name);
        EXPECT_EQ(locale.codeset(), name == "C" ? "ANSI_X3.4-1968" : name == "C.UTF-8" ? "UTF-8" : "ISO-8859-1");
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
    if (const std::string why = environmentlocale::withoutEightBit(); !why.empty()) GTEST_SKIP() << why;
}

// Valid UTF-8 is read as UTF-8 under every locale (an 8-bit one reads every
// byte, and read first it made "f\xC3\xBCnf" of every German message); what
// is not, in an 8-bit locale's encoding, else with its unread bytes marked.
TEST(LocaleTextTest, TextsAreReadAsUtf8ElseInTheLocaleElseWithTheirUnreadBytesMarked) {
    expectReadings({
        {"nothing", "", "", ""},
        {"ASCII", "Server restarts at 10:00", "Server restarts at 10:00", "Server restarts at 10:00"},
        {"German", kGerman, u(kGerman), u(kGerman)},
        {"Hebrew", kHebrew, u(kHebrew), u(kHebrew)},
        {"Hebrew, Latin and digits", kMixed, u(kMixed), u(kMixed)},
        {"Chinese", kChinese, u(kChinese), u(kChinese)},
        {"a letter beyond the first plane", "\xF0\x9F\x94\x8C plug", u("\xF0\x9F\x94\x8C plug"),
         u("\xF0\x9F\x94\x8C plug")},
        {"a byte of Latin-1", "f\xFCnf", marked("f#nf"), u("f\xC3\xBCnf")},
        {"valid UTF-8 beside a stray byte", "f\xC3\xBCnf \xFF!", marked("f\xC3\xBCnf #!"), l("f\xC3\xBCnf \xFF!")},
        {"a character cut short at the end", "abc\xE2\x82", marked("abc##"), l("abc\xE2\x82")},
        {"a continuation byte alone", "a\x80z", marked("a#z"), l("a\x80z")},
        {"an overlong slash", "\xC0\xAF", marked("##"), l("\xC0\xAF")},
        {"a surrogate", "x\xED\xA0\x80", marked("x###"), l("x\xED\xA0\x80")},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", marked("####"), l("\xF4\x90\x80\x80")},
        {"a replacement character of its own stays", "\xEF\xBF\xBD!", marked("#!"), marked("#!")},
    }, textFromLocale);
    if (const std::string why = environmentlocale::withoutEightBit(); !why.empty()) GTEST_SKIP() << why;
}

// A name keeps which byte each U+FFFD stands for, in a selector that shows
// nothing: two server names that differ only there are two names, and two
// keys in the settings.
TEST(LocaleTextTest, NamesKeepWhichBytesTheirMarksStandFor) {
    const auto keeping = [](const char* utf8, std::vector<wxUint32> selectors) {
        wxString text;
        for (const wxUniChar c : u(utf8)) {
            text += c;
            if (c == '#') {
                text.RemoveLast();
                text += wxUniChar(0xFFFD);
                text += wxUniChar(selectors.front());
                selectors.erase(selectors.begin());
            }
        }
        return text;
    };
    expectReadings({
        {"UTF-8", "Ger\xC3\xA4t-0001", u("Ger\xC3\xA4t-0001"), u("Ger\xC3\xA4t-0001")},
        {"0xFF", "Bad\xFFServer", keeping("Bad#Server", {0xE01EF}), l("Bad\xFFServer")},
        {"0xFE", "Bad\xFEServer", keeping("Bad#Server", {0xE01EE}), l("Bad\xFEServer")},
        {"0x80 and a character cut short", "\x80-\xC3", keeping("#-#", {0xE0170, 0xE01B3}), l("\x80-\xC3")},
        {"a replacement character of its own", "\xEF\xBF\xBD", marked("#"), marked("#")},
    }, nameFromLocale);

    for (const std::string& name : environmentlocale::all()) {
        SCOPED_TRACE(name);
        environmentlocale::Scope locale(name);
        const wxString names[] = {nameFromLocale("Bad\xFFServer"), nameFromLocale("Bad\xFEServer"),
                                  nameFromLocale("Bad\xEF\xBF\xBDServer")};
        for (size_t i = 0; i < std::size(names); ++i)
            for (size_t j = i + 1; j < std::size(names); ++j) {
                EXPECT_NE(names[i], names[j]) << i << " " << j;
                EXPECT_NE(settings::escapeKeyPart(names[i]), settings::escapeKeyPart(names[j])) << i << " " << j;
            }
        // Read as a text, the first two are one.
        EXPECT_EQ(textFromLocale("Bad\xFFServer"), name == environmentlocale::kEightBit ? l("Bad\xFFServer")
                                                                                        : marked("Bad#Server"));
    }
    if (const std::string why = environmentlocale::withoutEightBit(); !why.empty()) GTEST_SKIP() << why;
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
    // The same under the first two: UTF-8 is one, and C falls back to it.
    // The 8-bit one writes what it can, and a text it cannot whole in UTF-8.
    const struct {
        const char* what;
        wxString text;
        std::string written;
        std::string inLatin1;
    } cases[] = {
        {"ASCII", "touch /tmp/done", "touch /tmp/done", "touch /tmp/done"},
        {"German", u("touch /tmp/Ger\xC3\xA4t"), "touch /tmp/Ger\xC3\xA4t", "touch /tmp/Ger\xE4t"},
        {"Chinese", u(kChinese), kChinese, kChinese},
        {"Hebrew, Latin and digits", u(kMixed), kMixed, kMixed},
        {"a lone surrogate", wxString("a") + wxUniChar(0xD800) + "b", "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b"},
        {"nothing", "", "", ""},
    };
    for (const std::string& name : environmentlocale::all()) {
        environmentlocale::Scope locale(name);
        for (const auto& c : cases) {
            SCOPED_TRACE(name + ": " + c.what);
            EXPECT_EQ(localeBytes(c.text), name == environmentlocale::kEightBit ? c.inLatin1 : c.written);
        }
    }
    if (const std::string why = environmentlocale::withoutEightBit(); !why.empty()) GTEST_SKIP() << why;
}

}  // namespace
