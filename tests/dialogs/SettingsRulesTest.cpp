// The settings dialog's rules: typed numbers, the languages, what a save
// writes and in which order, the certificate pickers' filter.

#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "FakeApplication.h"
#include "SettingsRules.h"

namespace {

using settingsdialog::Values;

// Keeps every write in order, with the form it was written in.
class WriteLog : public FakeApplication {
public:
    // A list of pairs rather than a map, so that the order of the writes and a second write of the
    // same key both count in a comparison.
    std::vector<std::pair<wxString, wxString>> writes;  // key, "text:"/"bool:"/"int:"/"flushed int:" + value

protected:
    // Logs the write, then hands it on unchanged to FakeApplication and returns its answer, so a
    // save runs as it would without the log. The flush flag is noted for Int alone: a Bool or Text
    // write looks the same in the log with or without it.
    bool writeSetting(const wxString& key, settings::Type type, const wxString& text, bool flush) override {
        switch (type) {
            case settings::Type::Int:
                writes.emplace_back(key, (flush ? "flushed int:" : "int:") + text);
                break;
            case settings::Type::Bool:
                writes.emplace_back(key, "bool:" + text);
                break;
            case settings::Type::Text:
                writes.emplace_back(key, "text:" + text);
                break;
        }
        return FakeApplication::writeSetting(key, type, text, flush);
    }
};

// Blanks and one sign may stand before the digits, and reading ends at the first character that is
// no digit: "4.5" gives 4 and "1e3" gives 1. A text without digits at its start gives 0. Numbers
// outside the range of int are held at its ends, so "2147483648" gives INT_MAX and does not wrap
// round to a negative number.
TEST(SettingsRulesTest, TypedNumbers) {
    const std::pair<const char*, int> cases[] = {
        {"3", 3},         {"12 secs", 12},  {"  7", 7},           {"-3", -3},  {"+4", 4},          {"", 0},
        {"abc", 0},       {"x12", 0},       {"4.5", 4},           {"-", 0},    {"0012", 12},       {"1e3", 1},
        {"99999999999", INT_MAX},           {"-99999999999", INT_MIN},         {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},            {"-2147483648", INT_MIN},
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(settingsdialog::leadingNumber(text), number) << text;
}

// The place of a language in the table is its index, so the order of the table is part of the
// rule, not just its contents. Codes match exactly, case included: "de-de" is not found although
// "DE-DE" is, and gives -1 like an unknown or an empty code.
TEST(SettingsRulesTest, TheTenLanguagesAndAnUnknownOne) {
    const auto& all = settingsdialog::languages();
    const char* codes[] = {"EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR", "JP-JP", "KO-KO", "BG-BG"};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_STREQ(all[i].code, codes[i]);
        EXPECT_EQ(settingsdialog::languageIndex(codes[i]), static_cast<int>(i));
    }
    EXPECT_STREQ(all[4].nameKey, "GERMAN_LANGUAGE");
    EXPECT_EQ(settingsdialog::languageIndex("de-de"), -1);
    EXPECT_EQ(settingsdialog::languageIndex("PT-BR"), -1);
    EXPECT_EQ(settingsdialog::languageIndex(""), -1);

    // Nothing chosen keeps what the dialog opened with, also a language it
    // does not offer; never an empty one.
    EXPECT_EQ(settingsdialog::languageToSave("", "PT-BR"), "PT-BR");
    EXPECT_EQ(settingsdialog::languageToSave("DE-DE", "PT-BR"), "DE-DE");
    EXPECT_EQ(settingsdialog::languageToSave("EN-US", "EN-US"), "EN-US");
}

// The third argument of load is what arrives in qualifyByInterface; the other fields come from the
// settings, here with nothing put in them. load applies no minimums: a stored ping interval of 1
// stays 1, and it is save that would raise it to 2.
TEST(SettingsRulesTest, LoadedValuesAndTheirDefaults) {
    FakeApplication app;
    const Values defaults = settingsdialog::load(&app, false, true);
    EXPECT_EQ(defaults.clientCert, "");
    EXPECT_EQ(defaults.caFile, "");
    EXPECT_FALSE(defaults.qualifyByName);
    EXPECT_TRUE(defaults.qualifyByInterface) << "the flag the client runs with, not the setting";
    EXPECT_EQ(defaults.autoUseDelay, "0");
    EXPECT_EQ(defaults.autoUseRetryDelay, "2");
    EXPECT_EQ(defaults.pingInterval, 3);
    EXPECT_EQ(defaults.pingTimeout, 10);
    EXPECT_EQ(defaults.compressionLimit, 384);
    EXPECT_EQ(defaults.lookupPeriod, 30);
    EXPECT_EQ(defaults.lookupWait, 4);
    EXPECT_EQ(defaults.lookupResolution, 2);
    EXPECT_EQ(defaults.language, "EN-US");
    EXPECT_EQ(defaults.sslPort, "7574");

    // The delay is held as text and comes back with its words, while the ping interval is turned
    // into a number.
    app.values["/General/AutoUseDelaySec"] = "5 seconds";
    app.values["/Transport/PingInterval"] = "1";
    app.values["/General/Language"] = "PT-BR";
    const Values stored = settingsdialog::load(&app, false, false);
    EXPECT_EQ(stored.autoUseDelay, "5 seconds") << "texts as stored";
    EXPECT_EQ(stored.pingInterval, 1) << "below its minimum, as stored";
    EXPECT_EQ(stored.language, "PT-BR");
}

// The values are chosen to sit below their limits or to be odd text. Numbers are raised (ping
// interval 1 to 2, lookup period 5 to 10, resolution -4 to 2), while the texts "3x" and "" are
// written untouched. A compression limit of 0 stays 0.
TEST(SettingsRulesTest, SaveWritesEveryValueInItsOrderWithTheMinimums) {
    Values v;
    v.clientCert = "/etc/orv/client.pem";
    v.caFile = "/etc/orv/ca.pem";
    v.qualifyByName = true;
    v.qualifyByInterface = false;
    v.autoUseDelay = "3x";
    v.autoUseRetryDelay = "";
    v.pingInterval = 1;
    v.pingTimeout = 0;
    v.compressionLimit = 0;
    v.lookupPeriod = 5;
    v.lookupWait = 1;
    v.lookupResolution = -4;
    v.language = "FR-FR";
    v.sslPort = "7574,8000";
    WriteLog app;
    settingsdialog::save(&app, v);
    const std::vector<std::pair<wxString, wxString>> expected = {
        {"/General/SSLClientCert", "text:/etc/orv/client.pem"},
        {"/General/SSLCAFile", "text:/etc/orv/ca.pem"},
        {"/General/QualifyByName", "bool:1"},
        {"/General/QualifyByInterface", "bool:0"},
        {"/General/AutoUseDelaySec", "text:3x"},
        {"/General/RetryAutoUseDelaySec", "text:"},
        {"/Transport/PingInterval", "flushed int:2"},
        {"/Transport/PingTimeout", "flushed int:1"},
        {"/Transport/CompressionLimit", "flushed int:0"},
        {"/General/AutoRefreshLookupPeriod", "flushed int:10"},
        {"/General/BonjourLookupTimeout", "flushed int:2"},
        {"/General/BonjourResolverTimeout", "flushed int:2"},
        {"/General/Language", "text:FR-FR"},
        {"/General/SSLPort", "text:7574,8000"},
    };
    // One comparison of the whole lists covers keys, types, flushing and order, and also fails on
    // a write too many or too few.
    EXPECT_EQ(app.writes, expected);
}

// One typed number goes into all six fields, so a row shows their limits side by side. The lowest
// values are 2, 1, none, 10, 2 and 2 in the order of the struct, so -7 becomes 2, 1, -7, 10, 2, 2.
// Only the wait has an upper limit in these rows.
TEST(SettingsRulesTest, NumbersAtAndAboveTheirMinimumsStayAsTyped) {
    struct Case {
        int typed;
        int ping, timeout, compression, period, wait, resolution;
    };
    // typed value given to every number -> what each is stored as
    const Case cases[] = {
        {0, 2, 1, 0, 10, 2, 2},
        {1, 2, 1, 1, 10, 2, 2},
        {2, 2, 2, 2, 10, 2, 2},
        {10, 10, 10, 10, 10, 10, 10},
        {255, 255, 255, 255, 255, 255, 255},
        // Auto-find holds its wait in 8 bits: a longer one is the longest it can hold.
        {256, 256, 256, 256, 256, 255, 256},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 255, INT_MAX},
        {-7, 2, 1, -7, 10, 2, 2},
    };
    for (const Case& c : cases) {
        Values v;
        v.pingInterval = v.pingTimeout = v.compressionLimit = v.lookupPeriod = v.lookupWait = v.lookupResolution =
            c.typed;
        // A new application for each row, so that a value left by the row before cannot pass for
        // one written now.
        FakeApplication app;
        settingsdialog::save(&app, v);
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(app.values["/Transport/PingInterval"], wxString::Format("%d", c.ping));
        EXPECT_EQ(app.values["/Transport/PingTimeout"], wxString::Format("%d", c.timeout));
        EXPECT_EQ(app.values["/Transport/CompressionLimit"], wxString::Format("%d", c.compression));
        EXPECT_EQ(app.values["/General/AutoRefreshLookupPeriod"], wxString::Format("%d", c.period));
        EXPECT_EQ(app.values["/General/BonjourLookupTimeout"], wxString::Format("%d", c.wait));
        EXPECT_EQ(app.values["/General/BonjourResolverTimeout"], wxString::Format("%d", c.resolution));
    }
}

// b is set back to a before each change, so each inequality rests on a single field: a text, then
// a flag, then a number. "5" and "5 " differ although both would read as the number 5.
TEST(SettingsRulesTest, ValuesCompareExactly) {
    Values a;
    a.autoUseDelay = "5";
    Values b = a;
    EXPECT_EQ(a, b);
    b.autoUseDelay = "5 ";
    EXPECT_NE(a, b) << "texts are compared as typed";
    b = a;
    b.qualifyByInterface = true;
    EXPECT_NE(a, b);
    b = a;
    b.lookupResolution = 1;
    EXPECT_NE(a, b);
}

// The two labels come from the caller and are put in as they are. The string is made of pairs, a
// label and its patterns, split by "|". The list in parentheses is there to be read; the bracketed
// patterns do the matching, taking each letter in either case.
TEST(SettingsRulesTest, CertificatePickersOfferPemAndDerFilesInAnyCaseAndAnyFile) {
    EXPECT_EQ(settingsdialog::certificateWildcard("Zertifikatsdateien", "Alle Dateien"),
              "Zertifikatsdateien (*.pem, *.crt, *.cer, *.der)|"
              "*.[pP][eE][mM];*.[cC][rR][tT];*.[cC][eE][rR];*.[dD][eE][rR]|Alle Dateien (*)|*");
}

}  // namespace
