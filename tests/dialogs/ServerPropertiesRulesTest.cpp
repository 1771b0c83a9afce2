// The server properties dialog's rules: state, version, connected time,
// address forms, the ignored-devices gate and the rendezvous line.

#include <gtest/gtest.h>

#include "EnvironmentLocale.h"
#include "LanguageScope.h"
#include "ServerPropertiesRules.h"
#include "TreeItemData.h"

namespace {

// Checks the texts and decisions behind the dialog as plain function calls, with no window open.
// Most tests run a table of cases through serverprops functions and compare the returned strings
// or flags. Records come from server(), and a test then changes the few fields its case is about.
// Wording follows the language in force, so tests that need a certain language hold a
// LanguageScope around the calls, and the others expect English. Times are given together with a
// fixed "now" of 1'700'000'000, so no result depends on the clock.
ConnectionTreeItemData server(const wxString& host, bool secure = false) {
    ConnectionTreeItemData s;
    s.host = host;
    s.port = 7575;
    s.secure = secure;
    s.connectionId = 3;
    return s;
}

TEST(ServerPropertiesRulesTest, StateText) {
    struct Case {
        ConnectionState state;
        bool error;
        const char* text;
    };
    // kHelloAccepted and kCreated share the text "Logged in"; the error flag only appends "
    // (error)" to the state's own text.
    const Case cases[] = {
        {ConnectionEvent::kConnected, false, "Connected"},      {ConnectionEvent::kConnected, true, "Connected (error)"},
        {ConnectionEvent::kConnecting, false, "Connecting"},    {ConnectionEvent::kConnecting, true, "Connecting (error)"},
        {ConnectionEvent::kHelloAccepted, false, "Logged in"},  {ConnectionEvent::kCreated, true, "Logged in (error)"},
    };
    for (const Case& c : cases) EXPECT_EQ(connectionStateText(c.state, c.error), c.text) << toValue(c.state);
}

// The dialog shows the state in the user's language; in English as the
// control channel's server report words it.
TEST(ServerPropertiesRulesTest, StateTextInTheUsersLanguage) {
    struct Case {
        ConnectionState state;
        bool error;
        const char* german;
    };
    const Case cases[] = {
        {ConnectionEvent::kConnected, false, "Verbunden"},
        {ConnectionEvent::kConnecting, true, "Verbindung wird hergestellt (Fehler)"},
        {ConnectionEvent::kHelloAccepted, false, "Angemeldet"},
        {ConnectionEvent::kCreated, true, "Angemeldet (Fehler)"},
    };
    for (const Case& c : cases) {
        // Declared outside the inner block because the text made under English is compared again
        // once German is in force.
        wxString english;
        {
            LanguageScope scope("EN-US");
            english = serverprops::stateText(c.state, c.error);
            EXPECT_EQ(english, connectionStateText(c.state, c.error));
        }
        LanguageScope german("DE-DE");
        EXPECT_EQ(serverprops::stateText(c.state, c.error), wxString::FromUTF8(c.german)) << toValue(c.state);
        EXPECT_EQ(connectionStateText(c.state, c.error), english) << "the server report stays English";
    }
    // The scope inside the loop ended with its last pass, so German has to be set again here.
    LanguageScope german("DE-DE");
    EXPECT_EQ(serverprops::connectedForText(1'700'000'000 - 41, 1'700'000'000), "41 s");
    // The function gets only the text on show and no time, so it has to raise the number and keep
    // the unit: "41 s" becomes "42 s".
    EXPECT_EQ(serverprops::nextConnectedForText("41 s"), "42 s");
}

// The time connected counts on in every language, under a UTF-8 locale and
// the C locale: in those whose unit is not ASCII it stood at 1 under the C
// locale.
TEST(ServerPropertiesRulesTest, TheTimeConnectedCountsOnInEveryLanguageUnderEveryLocale) {
    for (const std::string& name : environmentlocale::both()) {
        environmentlocale::Scope locale(name);
        for (const LanguageInfo& language : supportedLanguages()) {
            // The comparison is the same in each pass, so a failure could not be placed without
            // the locale and language named here.
            SCOPED_TRACE(name + ", " + language.code);
            LanguageScope scope(language.code);
            const wxString shown = serverprops::connectedForText(1'700'000'000 - 41, 1'700'000'000);
            // Counting on from the text for 41 seconds must give what a fresh calculation gives
            // for 42, which spares a list of units per language.
            EXPECT_EQ(serverprops::nextConnectedForText(shown),
                      serverprops::connectedForText(1'700'000'000 - 42, 1'700'000'000));
        }
    }
}

TEST(ServerPropertiesRulesTest, AddressForms) {
    struct Case {
        ConnectionTreeItemData record;
        const char* text;
    };
    ConnectionTreeItemData viaZelvio = server("zelvio-peer");
    viaZelvio.zelvioAvailable = true;
    viaZelvio.zelvioId[0] = 7;
    // A transport id equal to the rendezvous id is what makes the address read "via Zelvio".
    viaZelvio.transportId = viaZelvio.zelvioId;
    ConnectionTreeItemData viaZelvioTls = viaZelvio;
    viaZelvioTls.secure = true;
    // The rendezvous address is on, but this link is a direct one.
    ConnectionTreeItemData directWithZelvio = viaZelvio;
    // The first byte is now 8 against 7 in zelvioId, so the ids differ and host and port are shown
    // again.
    directWithZelvio.transportId[0] = 8;
    const Case cases[] = {
        {server("10.0.0.5"), "10.0.0.5:7575"},
        {server("lab.local"), "lab.local:7575 (192.0.2.7:7575)"},
        {server("lab.local", true), "lab.local:7575 (192.0.2.7:7575) (CN=lab issuer=CA)"},
        {server("10.0.0.5", true), "10.0.0.5:7575 (CN=lab issuer=CA)"},
        {viaZelvio, "via Zelvio"},
        {viaZelvioTls, "via Zelvio (CN=lab issuer=CA)"},
        {directWithZelvio, "zelvio-peer:7575 (192.0.2.7:7575)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serverprops::addressText(c.record, "192.0.2.7", "CN=lab issuer=CA"), c.text);
}

TEST(ServerPropertiesRulesTest, VersionSerialAndConnectedTimeOnlyOnceConnected) {
    ConnectionTreeItemData s = server("lab");
    s.serverMajor = 4;
    s.serverMinor = 9;
    s.serverRevision = 12;
    // The version numbers are set already, but they stay hidden until the record has a connected
    // time above zero.
    EXPECT_EQ(serverprops::versionText(s), "");
    EXPECT_EQ(serverprops::connectedForText(0, 1'700'000'000), "");
    EXPECT_EQ(serverprops::connectedForText(-1, 1'700'000'000), "") << "a record that never had a time";
    s.connectedTime = -1;
    EXPECT_EQ(serverprops::versionText(s), "");
    s.connectedTime = 1'700'000'000 - 41;
    EXPECT_EQ(serverprops::versionText(s), "4.9.12");
    EXPECT_EQ(serverprops::connectedForText(s.connectedTime, 1'700'000'000), "41 sec");

    EXPECT_EQ(serverprops::nextConnectedForText("41 sec"), "42 sec");
    // The text may grow by a digit, from 99999 to 100000.
    EXPECT_EQ(serverprops::nextConnectedForText("99999 sec"), "100000 sec");
    // An empty text stays empty, so counting on never invents a time for a server that is not
    // connected.
    EXPECT_EQ(serverprops::nextConnectedForText(""), "");
}

TEST(ServerPropertiesRulesTest, IgnoredDevicesFromServerVersion39) {
    struct Case {
        ServerVersion version;
        bool shown;
    };
    // The major number decides first, then the minor as a number: 2.10 is too old although 10 is
    // above 9, and 3.10 counts as newer than 3.9. A high revision does not help, as 3.8.99 shows.
    const Case cases[] = {{{3, 8, 99}, false}, {{3, 9, 0}, true}, {{4, 0, 0}, true}, {{2, 10, 0}, false}, {{3, 10, 0}, true}};
    for (const Case& c : cases)
        EXPECT_EQ(serverprops::showsIgnoredDevices(c.version), c.shown)
            << int(c.version.major) << "." << int(c.version.minor) << "." << int(c.version.revision);
}

TEST(ServerPropertiesRulesTest, ZelvioLine) {
    struct Case {
        bool enabled;
        uint8_t state;
        const char* tooltip;
        const char* link;
        bool grey, watchdog;
    };
    // Only enabled with state 0 starts the watchdog, and that case offers no link. Only enabled
    // with state 1 is not grey. When disabled, the link reads "(Enable)" whatever the state.
    const Case cases[] = {
        {true, 1, "Send this Zelvio address to anyone and they can connect to this server", "(Disable)", false, false},
        {true, 0, "", "", true, true},
        {false, 0, "", "(Enable)", true, false},
        {false, 1, "Zelvio is disabled", "(Enable)", true, false},
    };
    for (const Case& c : cases) {
        const serverprops::ZelvioLine line = serverprops::zelvioLine(c.enabled, c.state);
        // The state is a uint8_t, which a stream would print as a character, hence the int().
        SCOPED_TRACE(testing::Message() << c.enabled << "/" << int(c.state));
        EXPECT_EQ(line.tooltip, c.tooltip);
        EXPECT_EQ(line.statusLabel, "");
        EXPECT_EQ(line.linkLabel, c.link);
        EXPECT_EQ(line.grey, c.grey);
        EXPECT_EQ(line.startWatchdog, c.watchdog);
    }
    EXPECT_EQ(serverprops::zelvioUnavailableText(), "Zelvio unavailable from this server");
    EXPECT_EQ(serverprops::zelvioServiceRefusal(true), "Cannot stop Zelvio when running the client as a service");
    EXPECT_EQ(serverprops::zelvioServiceRefusal(false), "Cannot start Zelvio when running the client as a service");

    std::array<uint8_t, 16> id{};
    // Leading zero bytes show as the character 1, and the 58 in the last byte needs two
    // characters, "21".
    id[15] = 58;
    EXPECT_EQ(serverprops::zelvioAddressText(id, serverprops::zelvioPinBytes(1)), "11111111111111121-1112");
    // The highest byte comes first, so a pin of 1 becomes 0, 0, 0, 1, the "1112" after the dash
    // above.
    EXPECT_EQ(serverprops::zelvioPinBytes(0x01020304), (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

}  // namespace
