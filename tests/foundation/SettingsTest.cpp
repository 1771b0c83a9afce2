#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FakeApplication.h"
#include "SettingKeys.h"
#include "Utf8CaseMapping.h"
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
        EXPECT_EQ(app.values.count(e.key), 0u);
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
    const wxString escaped = "%l%2E%2E%2F%47eneral%2Fx%2Cy";
    struct Case {
        const char* name;
        wxString built;
        wxString expected;
    } cases[] = {
        {"show hubs", settings::showHubsKey("SRV-1").text, "/General/ShowHubs.SRV-1"},
        {"show hubs, hostile", settings::showHubsKey(hostile).text, "/General/ShowHubs." + escaped},
        {"mouse mode", settings::mouseModeKey("SRV-1", "KVM-7").text, "/KVM/Emulator_MouseMode.SRV-1.KVM-7"},
        {"mouse mode, hostile", settings::mouseModeKey(hostile, "a/b").text,
         "/KVM/Emulator_MouseMode." + escaped + ".%la%2Fb"},
        {"video format", settings::videoFormatKey("SRV-1", "CAM-2").text,
         "/KVM/Video_ActiveFormatBySerial.SRV-1.CAM-2"},
        {"video format, hostile", settings::videoFormatKey("S", hostile).text,
         "/KVM/Video_ActiveFormatBySerial.S." + escaped},
        {"viewer's jiggle", settings::jiggleKey("SRV-1", "KVM-7").text, "/KVM/Emulator_Jiggle.SRV-1.KVM-7"},
        {"viewer's audio, hostile", settings::audioModeKey(hostile, "CAM").text,
         "/KVM/AudioMode." + escaped + ".CAM"},
        {"viewer's aspect", settings::aspectRatioKey("S", "CAM-2").text, "/KVM/LockAspectRatio.S.CAM-2"},
        {"viewer's frame, hostile", settings::frameXKey(hostile).text, "/KVM/FrameX." + escaped},
        {"viewer's size", settings::frameHeightKey("CAM-2").text, "/KVM/FrameHeight.CAM-2"},
        {"auto-use server", settings::autoUseServerKey(hostile).text, "/AutoShare/" + escaped},
        {"auto-use device", settings::AutoUseKeys("SRV", 3, 4660, 9).devicePort.text, "/AutoShare/SRV.3.4660.9"},
        {"hook, most specific", settings::hookKeys("onClientAfterBind", 0x1234, 0xab, 7, "a=b")[0],
         "/Events/onClientAfterBind.1234.00ab.7.%la%3Db"},
        {"hook, server only", settings::hookKeys("onClientAfterBind", 1, 2, 3, hostile)[2],
         "/Events/onClientAfterBind." + escaped},
        {"hook definition", settings::hookKey("onClientBeforeBind.SRV"), "/Events/onClientBeforeBind.SRV"},
        {"hot-key serial field", settings::hotKeySerialField("a,b%c"), "a%2Cb%25c"},
        {"hot-key field read back", settings::serialOfHotKeyField("a%2Cb%25c"), "a,b%c"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
    EXPECT_EQ(settings::AutoUseKeys("SRV", 1, 2, 3).all.text, settings::AutoUseAll.key);
}

namespace {

// Texts a server may choose whose keys the file once took for one another.
const std::vector<wxString>& collidingTexts() {
    static const std::vector<wxString> texts = {
        "abc", "ABC", "Abc", "abc ", " abc", "!abc", "", "ALL", "All", "all", "a.b", "A.b",
        wxString::FromUTF8("\xC3\x89"),      // É
        wxString::FromUTF8("\xC3\xA9"),      // é
        wxString::FromUTF8("\xE2\x84\xAA"),  // the Kelvin sign
        "K", "k",
    };
    return texts;
}

}  // namespace

// Each builder gives every text a key of its own under the file's rules: no
// two the file takes for one name, none empty, none starting with "!" or a
// blank or ending with a blank. What earlier versions wrote for a text is
// the same key with the earlier escaping.
TEST(SettingsTest, KeysOfDifferentTextsStayApartUnderTheFilesRules) {
    Utf8CaseMapping locale;
    ASSERT_EQ(wxString("ABC").CmpNoCase("abc"), 0);
    ASSERT_EQ(wxString::FromUTF8("\xC3\x89").CmpNoCase(wxString::FromUTF8("\xC3\xA9")), 0)
        << "the C.UTF-8 locale maps letter case beyond ASCII";
    using settings::escapeListPart;
    struct Family {
        const char* name;
        std::function<wxString(const wxString&)> build;
        std::function<wxString(const wxString&)> earlier;
        // Two texts: an earlier key whose texts hold a "." reads as two keys.
        bool twoTexts = false;
    };
    const std::vector<Family> families = {
        {"auto-use server", [](const wxString& t) { return settings::autoUseServerKey(t).text; }, [](const wxString& t) { return "/AutoShare/" + escapeListPart(t); }},
        {"auto-use device", [](const wxString& t) { return settings::AutoUseKeys(t, 1, 2, 3).devicePort.text; },
         [](const wxString& t) { return "/AutoShare/" + escapeListPart(t) + ".1.2.3"; }},
        {"show hubs", [](const wxString& t) { return settings::showHubsKey(t).text; }, [](const wxString& t) { return "/General/ShowHubs." + escapeListPart(t); }},
        {"hook of a server", [](const wxString& t) { return settings::hookKeys("onClientBeforeBind", 1, 2, 3, t)[2]; },
         [](const wxString& t) { return "/Events/onClientBeforeBind." + escapeListPart(t); }},
        {"mouse mode by server", [](const wxString& t) { return settings::mouseModeKey(t, "EMU").text; },
         [](const wxString& t) { return "/KVM/Emulator_MouseMode." + escapeListPart(t) + ".EMU"; }, true},
        {"video format by device", [](const wxString& t) { return settings::videoFormatKey("SRV", t).text; },
         [](const wxString& t) { return "/KVM/Video_ActiveFormatBySerial.SRV." + escapeListPart(t); }, true},
        {"window place", [](const wxString& t) { return settings::frameXKey(t).text; }, [](const wxString& t) { return "/KVM/FrameX." + escapeListPart(t); }},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        std::vector<wxString> names;
        for (const wxString& text : collidingTexts()) {
            const wxString key = f.build(text);
            ASSERT_TRUE(settings::isFamilyKey(key)) << key;
            const wxString name = key.AfterLast('/');
            EXPECT_FALSE(name.empty() || name[0] == '!' || name[0] == ' ' || name.Last() == ' ') << key;
            for (const wxString& other : names) EXPECT_NE(name.CmpNoCase(other), 0) << name << " and " << other;
            names.push_back(name);
            if (text.empty()) continue;
            // The first versions' form comes last; none when it is the key,
            // nor when it is the switch of every device ("All").
            const std::vector<wxString> forms = settings::earlierFormsOf(key);
            if ((f.twoTexts && text.Contains(".")) || f.earlier(text).CmpNoCase(settings::AutoUseAll.key) == 0)
                EXPECT_TRUE(forms.empty()) << key;
            else
                EXPECT_EQ(forms.empty() ? key : forms.back(), f.earlier(text)) << key;
        }
    }
    // Upper-case serials, the usual case, keep the key they always had.
    EXPECT_EQ(settings::mouseModeKey("SRV-01", "A1B2C3D4E5F60708").text, "/KVM/Emulator_MouseMode.SRV-01.A1B2C3D4E5F60708");
    EXPECT_EQ(settings::autoUseServerKey("ALL").text, "/AutoShare/%41LL");
    EXPECT_FALSE(settings::isFamilyKey(settings::AutoUseAll.key));
    EXPECT_FALSE(settings::isFamilyKey("/KVM/MouseAlwaysRelative"));
}

// Keys of two texts, or of two kinds, that were one key while a "." of a
// text stayed as it was: auto-use of port 1 of server "VICTIM" and of every
// device of a server whose serial is "VICTIM.1", say. They differ now; the
// entry earlier versions wrote for both is read only as the key with the most
// numbers the builder wrote (the narrower one, which a server cannot choose
// by putting a "." in its serial), and as neither of two keys with as many.
// A text with a "." whose earlier key reads one way only keeps it.
TEST(SettingsTest, KeysThatOnceMetAtADotDifferAndTheirEarlierEntryIsTheNarrowerOnes) {
    using settings::AutoUseKeys;
    using settings::autoUseServerKey;
    auto hook = [](const wxString& server, int form) {
        return settings::hookKeys("onClientBeforeBind", 0x0403, 0x6001, 5, server)[form];
    };
    auto reads = [](const wxString& key, const wxString& entry) {
        const std::vector<wxString> forms = settings::earlierFormsOf(key);
        return key == entry || std::find(forms.begin(), forms.end(), entry) != forms.end();
    };
    struct Case {
        const char* what;
        wxString one, other;
        // What earlier versions wrote for both; `one` reads it unless
        // `neither` does.
        wxString earlier;
        bool neither = false;
    };
    const std::vector<Case> cases = {
        {"auto-use: port 1 of VICTIM, server VICTIM.1", AutoUseKeys("VICTIM", 4660, 1, 1).port.text,
         autoUseServerKey("VICTIM.1").text, "/AutoShare/VICTIM.1"},
        {"auto-use: a model of VICTIM, server VICTIM.4660.1", AutoUseKeys("VICTIM", 4660, 1, 9).device.text,
         autoUseServerKey("VICTIM.4660.1").text, "/AutoShare/VICTIM.4660.1"},
        {"auto-use: a model on a port of VICTIM, server VICTIM.4660.1.9",
         AutoUseKeys("VICTIM", 4660, 1, 9).devicePort.text, autoUseServerKey("VICTIM.4660.1.9").text,
         "/AutoShare/VICTIM.4660.1.9"},
        {"auto-use: a model on a port of VICTIM, port 9 of VICTIM.4660.1",
         AutoUseKeys("VICTIM", 4660, 1, 9).devicePort.text, AutoUseKeys("VICTIM.4660.1", 2, 3, 9).port.text,
         "/AutoShare/VICTIM.4660.1.9"},
        {"auto-use: a model on a port of VICTIM, a model of VICTIM.4660",
         AutoUseKeys("VICTIM", 4660, 1, 9).devicePort.text, AutoUseKeys("VICTIM.4660", 1, 9, 7).device.text,
         "/AutoShare/VICTIM.4660.1.9"},
        {"auto-use: a model of VICTIM, port 1 of VICTIM.4660", AutoUseKeys("VICTIM", 4660, 1, 9).device.text,
         AutoUseKeys("VICTIM.4660", 2, 3, 1).port.text, "/AutoShare/VICTIM.4660.1"},
        {"auto-use: port 1 of victim, server victim.1", AutoUseKeys("victim", 2, 3, 1).port.text,
         autoUseServerKey("victim.1").text, "/AutoShare/victim.1"},
        {"auto-use, as the versions before this one wrote it", AutoUseKeys("victim", 2, 3, 1).port.text,
         autoUseServerKey("victim.1").text, "/AutoShare/%lvictim.1"},
        {"hook: a device of LABSERVER, server 0403.6001.5.LABSERVER", hook("LABSERVER", 0),
         hook("0403.6001.5.LABSERVER", 2), "/Events/onClientBeforeBind.0403.6001.5.LABSERVER"},
        {"hook: a model, server 0403.6001", hook("LABSERVER", 1), hook("0403.6001", 2),
         "/Events/onClientBeforeBind.0403.6001"},
        {"hook: a device of lab, server 0403.6001.5.lab", hook("lab", 0), hook("0403.6001.5.lab", 2),
         "/Events/onClientBeforeBind.0403.6001.5.%llab"},
        {"hook: a model in lower-case hex, server abcd.ef01",
         settings::hookKeys("onClientBeforeBind", 0xabcd, 0xef01, 5, "LABSERVER")[1], hook("abcd.ef01", 2),
         "/Events/onClientBeforeBind.abcd.ef01"},
        {"mouse mode", settings::mouseModeKey("LAB.HOST", "KVM1").text, settings::mouseModeKey("LAB", "HOST.KVM1").text,
         "/KVM/Emulator_MouseMode.LAB.HOST.KVM1", true},
        {"video format", settings::videoFormatKey("LAB.HOST", "KVM1").text,
         settings::videoFormatKey("LAB", "HOST.KVM1").text, "/KVM/Video_ActiveFormatBySerial.LAB.HOST.KVM1", true},
        {"jiggle", settings::jiggleKey("LAB.HOST", "KVM1").text, settings::jiggleKey("LAB", "HOST.KVM1").text,
         "/KVM/Emulator_Jiggle.LAB.HOST.KVM1", true},
        {"audio", settings::audioModeKey("LAB.HOST", "KVM1").text, settings::audioModeKey("LAB", "HOST.KVM1").text,
         "/KVM/AudioMode.LAB.HOST.KVM1", true},
        {"aspect", settings::aspectRatioKey("lab.host", "kvm1").text,
         settings::aspectRatioKey("lab", "host.kvm1").text, "/KVM/LockAspectRatio.lab.host.kvm1", true},
        {"aspect, as the versions before this one wrote it", settings::aspectRatioKey("lab.host", "kvm1").text,
         settings::aspectRatioKey("lab", "host.kvm1").text, "/KVM/LockAspectRatio.%llab.%lhost.%lkvm1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.one.CmpNoCase(c.other), 0) << c.one << " and " << c.other;
        EXPECT_EQ(reads(c.one, c.earlier), !c.neither) << c.one;
        EXPECT_FALSE(reads(c.other, c.earlier)) << c.other;
    }

    // Read one way only: still found, in both earlier forms.
    const struct {
        wxString key;
        std::vector<wxString> earlier;
    } kept[] = {
        {autoUseServerKey("lab.example.com").text,
         {"/AutoShare/%llab.%lexample.%lcom", "/AutoShare/lab.example.com"}},
        {AutoUseKeys("LAB.HOST", 4660, 1, 9).port.text, {"/AutoShare/LAB.HOST.9"}},
        {hook("lab.example.com", 0),
         {"/Events/onClientBeforeBind.0403.6001.5.%llab.%lexample.%lcom",
          "/Events/onClientBeforeBind.0403.6001.5.lab.example.com"}},
        {hook("LAB.HOST", 2), {"/Events/onClientBeforeBind.LAB.HOST"}},
        {settings::showHubsKey("myhost.local").text,
         {"/General/ShowHubs.%lmyhost.%llocal", "/General/ShowHubs.myhost.local"}},
        {settings::frameWidthKey("CAM.1").text, {"/KVM/FrameWidth.CAM.1"}},
        {settings::mouseModeKey("srv", "emu").text, {"/KVM/Emulator_MouseMode.srv.emu"}},
    };
    for (const auto& k : kept) EXPECT_EQ(settings::earlierFormsOf(k.key), k.earlier) << k.key;
}

// A server may choose a text that spells the name of a setting beside its
// keys: the switch of every device is "/AutoShare/All", where a server's
// auto-use entry is "/AutoShare/<server>". No key a builder makes of such a
// text, in any letter case, nor any entry of the forms earlier versions
// wrote for it, is one the file takes for a setting of the table: reading it
// would give the server that setting's value, and writing its key would
// drop the setting as the key's earlier form.
TEST(SettingsTest, NoKeyOfATextNorItsEarlierEntryIsASettingOfTheTable) {
    std::vector<wxString> plain;
    for (const settings::Entry& e : settings::all())
        if (!e.family) plain.push_back(e.key);
    auto namesASetting = [&](const wxString& key) {
        return std::any_of(plain.begin(), plain.end(), [&](const wxString& p) { return p.CmpNoCase(key) == 0; });
    };
    // Every setting's name, as it is, in capitals and in small letters.
    std::vector<wxString> texts;
    for (const wxString& p : plain)
        for (const wxString& t : {p.AfterLast('/'), p.AfterLast('/').Upper(), p.AfterLast('/').Lower()}) texts.push_back(t);
    ASSERT_NE(std::find(texts.begin(), texts.end(), "All"), texts.end());
    using Build = std::function<std::vector<wxString>(const wxString&)>;
    const std::vector<std::pair<const char*, Build>> families = {
        {"auto-use",
         [](const wxString& t) {
             const settings::AutoUseKeys k(t, 1, 2, 3);
             return std::vector<wxString>{k.server.text, k.devicePort.text, k.device.text, k.port.text};
         }},
        {"hooks", [](const wxString& t) { return settings::hookKeys("onClientBeforeBind", 1, 2, 3, t); }},
        {"show hubs", [](const wxString& t) { return std::vector<wxString>{settings::showHubsKey(t).text}; }},
        {"KVM by server and device",
         [](const wxString& t) {
             return std::vector<wxString>{settings::mouseModeKey(t, t).text, settings::videoFormatKey(t, t).text,
                                          settings::jiggleKey(t, t).text, settings::audioModeKey(t, t).text,
                                          settings::aspectRatioKey(t, t).text};
         }},
        {"KVM window",
         [](const wxString& t) {
             return std::vector<wxString>{settings::frameWidthKey(t).text, settings::frameHeightKey(t).text,
                                          settings::frameXKey(t).text, settings::frameYKey(t).text};
         }},
    };
    for (const auto& [family, build] : families) {
        for (const wxString& text : texts) {
            for (const wxString& key : build(text)) {
                SCOPED_TRACE(std::string(family) + " of '" + text.ToStdString() + "'");
                EXPECT_TRUE(settings::isFamilyKey(key)) << key;
                EXPECT_FALSE(namesASetting(key)) << key;
                for (const wxString& earlier : settings::earlierFormsOf(key))
                    EXPECT_FALSE(namesASetting(earlier)) << key << " reads " << earlier;
            }
        }
    }
}
