#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FakeApplication.h"
#include "SettingKeys.h"
#include "Settings.h"

// Every key is written once, looks like a configuration key, and reads back
// its default through an application that has no value for it.
TEST(SettingsTest, TableKeysAreUniqueAndDefaultsReadBack) {
    std::set<std::string> keys;
    std::set<std::string> names;
    FakeApplication app;
    for (const settings::Entry& e : settings::all()) {
        SCOPED_TRACE(e.key);
        EXPECT_TRUE(keys.insert(e.key).second) << "key listed twice";
        EXPECT_TRUE(names.insert(e.name).second) << "name listed twice";
        ASSERT_EQ(e.key[0], '/');
        EXPECT_EQ(std::string(e.key).find("//"), std::string::npos);
        EXPECT_NE(std::string(e.readBy), "");
        wxString stored;
        EXPECT_FALSE(app.configReadString(e.key, &stored));
    }
    EXPECT_EQ(settings::read(&app, settings::PingInterval), 3);
    EXPECT_EQ(settings::read(&app, settings::AdminMode), true);
    EXPECT_EQ(settings::read(&app, settings::Language), "EN-US");
    EXPECT_EQ(settings::read(&app, settings::SSLCAFile), "");
}

// Reads and writes go to the key named in the table; without an application
// the defaults hold and writes report failure.
TEST(SettingsTest, ReadsAndWritesGoThroughTheKey) {
    FakeApplication app;
    EXPECT_TRUE(settings::write(&app, settings::PingTimeout, 12));
    EXPECT_TRUE(settings::write(&app, settings::RDPMode, true));
    EXPECT_TRUE(settings::write(&app, settings::ClientId, "desk-7"));
    EXPECT_EQ(app.values[settings::PingTimeout.key], "12");
    EXPECT_EQ(app.values[settings::RDPMode.key], "1");
    EXPECT_EQ(app.values[settings::ClientId.key], "desk-7");
    EXPECT_EQ(settings::read(&app, settings::PingTimeout), 12);
    EXPECT_TRUE(settings::read(&app, settings::RDPMode));
    EXPECT_EQ(settings::read(&app, settings::ClientId), "desk-7");

    EXPECT_EQ(settings::read(nullptr, settings::CompressionLimit), 384);
    EXPECT_EQ(settings::read(nullptr, settings::DownloadPage), "https://www.orvane.example/download");
    EXPECT_FALSE(settings::write(nullptr, settings::PingTimeout, 1));
}

// Every family is in the table with its stem, and each builder puts the
// server's texts into its key as one escaped part: an ordinary serial as it
// is, a hostile one unable to reach another key or split a list.
TEST(SettingsTest, KeyFamiliesEscapeWhatTheServerChose) {
    std::set<std::string> stems;
    for (const settings::Entry& e : settings::all())
        if (e.family) stems.insert(e.key);
    EXPECT_EQ(stems, (std::set<std::string>{"/AutoShare", "/General/ShowHubs", "/Events", "/KVM/Emulator_MouseMode",
                                           "/KVM/Video_ActiveFormatBySerial", "/KVM/Emulator_Jiggle", "/KVM/AudioMode",
                                           "/KVM/LockAspectRatio", "/KVM/FrameWidth", "/KVM/FrameHeight", "/KVM/FrameX",
                                           "/KVM/FrameY"}));

    const wxString hostile = "../General/x,y";
    const wxString escaped = "%2E%2E%2FGeneral%2Fx%2Cy";
    struct Case {
        const char* name;
        wxString built;
        wxString expected;
    } cases[] = {
        {"show hubs", settings::showHubsKey("SRV-1"), "/General/ShowHubs.SRV-1"},
        {"show hubs, hostile", settings::showHubsKey(hostile), "/General/ShowHubs." + escaped},
        {"mouse mode", settings::mouseModeKey("SRV-1", "KVM-7"), "/KVM/Emulator_MouseMode.SRV-1.KVM-7"},
        {"mouse mode, hostile", settings::mouseModeKey(hostile, "a/b"),
         "/KVM/Emulator_MouseMode." + escaped + ".a%2Fb"},
        {"video format", settings::videoFormatKey("SRV-1", "CAM-2"), "/KVM/Video_ActiveFormatBySerial.SRV-1.CAM-2"},
        {"video format, hostile", settings::videoFormatKey("S", hostile),
         "/KVM/Video_ActiveFormatBySerial.S." + escaped},
        {"viewer's jiggle", settings::jiggleKey("SRV-1", "KVM-7"), "/KVM/Emulator_Jiggle.SRV-1.KVM-7"},
        {"viewer's audio, hostile", settings::audioModeKey(hostile, "CAM"), "/KVM/AudioMode." + escaped + ".CAM"},
        {"viewer's aspect", settings::aspectRatioKey("S", "CAM-2"), "/KVM/LockAspectRatio.S.CAM-2"},
        {"viewer's frame, hostile", settings::frameXKey(hostile), "/KVM/FrameX." + escaped},
        {"viewer's size", settings::frameHeightKey("CAM-2"), "/KVM/FrameHeight.CAM-2"},
        {"auto-use server", settings::autoUseServerKey(hostile), "/AutoShare/" + escaped},
        {"auto-use device", settings::AutoUseKeys("SRV", 3, 4660, 9).devicePort, "/AutoShare/SRV.3.4660.9"},
        {"hook, most specific", settings::hookKeys("onClientAfterBind", 0x1234, 0xab, 7, "a=b")[0],
         "/Events/onClientAfterBind.1234.00ab.7.a%3Db"},
        {"hook, server only", settings::hookKeys("onClientAfterBind", 1, 2, 3, hostile)[2],
         "/Events/onClientAfterBind." + escaped},
        {"hook definition", settings::hookKey("onClientBeforeBind.SRV"), "/Events/onClientBeforeBind.SRV"},
        {"hot-key serial field", settings::hotKeySerialField("a,b%c"), "a%2Cb%25c"},
        {"hot-key field read back", settings::serialOfHotKeyField("a%2Cb%25c"), "a,b%c"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
    EXPECT_EQ(settings::AutoUseKeys("SRV", 1, 2, 3).all, settings::AutoUseAll.key);
}
