#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "AppStandIns.h"
#include "SavedPasswords.h"
#include "SettingKeys.h"
#include "Utf8CaseMapping.h"
#include "Settings.h"

using namespace standins;

namespace {

// Runs with HOME and the working directory pointed at a temporary folder.
class ConfigurationTest : public AppTest {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        savedHome = home ? home : "";
        ::setenv("HOME", dir.path.c_str(), 1);
        savedCwd = wxGetCwd();
        wxSetWorkingDirectory(dir.path);
    }
    void TearDown() override {
        wxSetWorkingDirectory(savedCwd);
        ::setenv("HOME", savedHome.c_str(), 1);
        AppTest::TearDown();
    }
    TempDir dir;
    std::string savedHome;
    wxString savedCwd;
};

TEST_F(ConfigurationTest, LocationRules) {
    ASSERT_TRUE(wxFileName::Mkdir(dir.file("bin")));
    const std::string exe = dir.file("bin/orvclient");
    struct Case {
        const char* name;
        wxString option;
        bool besideExists;
        ConfigLocation::Kind kind;
        std::string path;
    } cases[] = {
        {"absolute option", dir.file("a.ini"), true, ConfigLocation::Given, dir.file("a.ini")},
        {"relative option: against the working directory", "sub/b.ini", false, ConfigLocation::Given,
         dir.file("sub/b.ini")},
        {"dots resolved", "sub/../c.ini", false, ConfigLocation::Given, dir.file("c.ini")},
        {"leading tilde", "~/d.ini", false, ConfigLocation::Given, dir.file("d.ini")},
        {"no environment expansion", "$HOME/e.ini", false, ConfigLocation::Given, dir.file("$HOME/e.ini")},
        {"file beside the executable wins over the per-user file", "", true, ConfigLocation::BesideExecutable,
         dir.file("bin/orvui.ini")},
        {"otherwise the per-user file", "", false, ConfigLocation::PerUser, dir.file(".orvui")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.besideExists)
            std::ofstream(dir.file("bin/orvui.ini")) << "[General]\n";
        else
            ::unlink(dir.file("bin/orvui.ini").c_str());
        const ConfigLocation location = locateConfigFile(c.option, exe);
        EXPECT_EQ(location.kind, c.kind);
        EXPECT_EQ(location.path.ToStdString(), c.path);
    }
}

TEST_F(ConfigurationTest, OpeningLogsWhereTheFileIs) {
    testbus::LogCapture log;
    {
        TestApplication app;
        app.options.configPath = "given.ini";
        app.initializeAndLoadConfig();
        EXPECT_EQ(app.options.configPath.ToStdString(), dir.file("given.ini"));
    }
    {
        TestApplication app;
        app.initializeAndLoadConfig();  // the test program has no orvui.ini beside it
        EXPECT_EQ(app.options.configPath.ToStdString(), dir.file(".orvui"));
        // The per-user file is created by the first write.
        EXPECT_TRUE(app.configWriteString(settings::ClientId.key, "x"));
        EXPECT_TRUE(wxFileExists(dir.file(".orvui")));
    }
    EXPECT_TRUE(log.contains("Using config at " + dir.file("given.ini")));
    EXPECT_TRUE(log.contains("Using config at " + dir.file(".orvui")));
}

TEST_F(ConfigurationTest, WritesReachTheFileAtOnceExceptUnflushedInts) {
    TestApplication app;
    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();

    EXPECT_TRUE(app.configWriteInt(settings::PingInterval.key, 5, false));
    EXPECT_EQ(readFile(dir.file("orvui.ini")).find("PingInterval"), std::string::npos);
    EXPECT_EQ(app.configReadInt(settings::PingInterval.key, 3), 5);

    EXPECT_TRUE(app.configWriteString(settings::Language.key, "FR-FR"));
    const std::string text = readFile(dir.file("orvui.ini"));
    EXPECT_NE(text.find("[General]"), std::string::npos);
    EXPECT_NE(text.find("Language=FR-FR"), std::string::npos);
    EXPECT_NE(text.find("PingInterval=5"), std::string::npos);  // went out with the next flush

    EXPECT_TRUE(app.configWriteBool(settings::AutoFind.key, false));
    EXPECT_NE(readFile(dir.file("orvui.ini")).find("AutoFind=0"), std::string::npos);
    EXPECT_TRUE(app.configWriteInt(settings::PingTimeout.key, 12, true));
    EXPECT_NE(readFile(dir.file("orvui.ini")).find("PingTimeout=12"), std::string::npos);

    // Saved passwords and hook commands live here: owner only.
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("orvui.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigurationTest, AnExistingFileThatOthersCanReadIsOwnerOnlyAfterAWrite) {
    // A file the user made readable by all, and one reached through a link.
    std::ofstream(dir.file("plain.ini")) << "[General]\nLanguage=EN-US\n";
    std::ofstream(dir.file("target.ini")) << "[General]\nLanguage=EN-US\n";
    ASSERT_EQ(::chmod(dir.file("plain.ini").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.file("target.ini").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(dir.file("target.ini").c_str(), dir.file("linked.ini").c_str()), 0);
    for (const char* name : {"plain.ini", "linked.ini"}) {
        SCOPED_TRACE(name);
        TestApplication app;
        app.options.configPath = dir.file(name);
        app.initializeAndLoadConfig();
        ASSERT_TRUE(app.configWriteString("/General/PresavedPasswords", "secret"));
        struct stat st {};
        ASSERT_EQ(::lstat(dir.file(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(readFile(dir.file(name)).find("PresavedPasswords=secret"), std::string::npos);
    }
}

TEST_F(ConfigurationTest, ReadsGiveTheValueOrTheDefault) {
    std::ofstream(dir.file("orvui.ini")) << "[General]\nName=server one\nPath=$HOME/x\nFlag=1\nOff=0\n"
                                         << "Number=42\nWord=abc\n[Settings]\nServer|eth0.Key=v\n";
    TestApplication app;
    // Before the file is opened every read gives its default and writes fail.
    EXPECT_EQ(app.configReadString("/General/Name", "d"), "d");
    EXPECT_FALSE(app.configWriteString("/General/Name", "x"));

    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();

    wxString s = "untouched";
    EXPECT_TRUE(app.configReadString("/General/Name", &s));
    EXPECT_EQ(s, "server one");
    s = "untouched";
    EXPECT_FALSE(app.configReadString("/General/Missing", &s));
    EXPECT_EQ(s, "untouched");
    EXPECT_FALSE(app.configReadString("/General/Missing", &s, "dflt"));
    EXPECT_EQ(s, "dflt");
    EXPECT_EQ(app.configReadString("/General/Path", ""), "$HOME/x");  // values are not expanded
    EXPECT_EQ(app.configReadString("/Settings/Server|eth0.Key", ""), "v");

    long n = 0;
    EXPECT_TRUE(app.configReadLong("/General/Number", &n, 7));
    EXPECT_EQ(n, 42);
    EXPECT_FALSE(app.configReadLong("/General/Missing", &n, 7));
    EXPECT_EQ(n, 7);
    EXPECT_EQ(app.configReadLong("/General/Word", 9), 9);
    EXPECT_EQ(app.configReadInt("/General/Number", 0), 42);

    EXPECT_TRUE(app.configReadBool("/General/Flag", false));
    EXPECT_FALSE(app.configReadBool("/General/Off", true));
    EXPECT_TRUE(app.configReadBool("/General/Missing", true));
    EXPECT_TRUE(app.configReadBool("/General/Word", true));
}

TEST_F(ConfigurationTest, SwitchesReadAsNumbersOrWords) {
    const struct {
        const char* text;
        bool onWhenDefaultOff;
        bool onWhenDefaultOn;
    } cases[] = {
        {"1", true, true},        {"0", false, false},     {"2", true, true},          {" 1 ", true, true},
        {"true", true, true},     {"false", false, false}, {"FALSE", false, false},    {"True", true, true},
        {"yes", true, true},      {"No", false, false},    {"on", true, true},         {"OFF", false, false},
        {"", false, true},        {"maybe", false, true},  {"1x", false, true},        {"offline", false, true},
    };
    std::ofstream file(dir.file("orvui.ini"));
    file << "[General]\n";
    for (size_t i = 0; i < std::size(cases); ++i) file << "Switch" << i << "=" << cases[i].text << "\n";
    file.close();
    TestApplication app;
    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        const wxString key = wxString::Format("/General/Switch%zu", i);
        EXPECT_EQ(app.configReadBool(key, false), cases[i].onWhenDefaultOff);
        EXPECT_EQ(app.configReadBool(key, true), cases[i].onWhenDefaultOn);
    }
    // A word in the file reaches the switches the client reads.
    std::ofstream(dir.file("orvui.ini"), std::ios::app) << "AutoFind=false\n";
    TestApplication reread;
    reread.options.configPath = dir.file("orvui.ini");
    reread.initializeAndLoadConfig();
    EXPECT_FALSE(settings::read(&reread, settings::AutoFind));
    // Written back as a number, as before.
    ASSERT_TRUE(reread.configWriteBool(settings::AutoFind.key, true));
    EXPECT_NE(readFile(dir.file("orvui.ini")).find("AutoFind=1"), std::string::npos);
}

TEST_F(ConfigurationTest, ToggleConfigFlag) {
    TestApplication app;
    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "1"}, {"1", "0"}, {"0", "1"}, {"yes", "1"}, {"", "1"}, {"true", "1"}};
    int n = 0;
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before ? before : "(absent)");
        const wxString key = wxString::Format("/AutoShare/Key%d", n++);
        if (before) ASSERT_TRUE(app.configWriteString(key, before));
        EXPECT_EQ(app.toggleConfigFlag(key), after);
        EXPECT_EQ(app.configReadString(key, "?"), after);
    }
}

TEST_F(ConfigurationTest, AccessFromSeveralThreads) {
    TestApplication app;
    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&app, t] {
            for (int i = 0; i < 50; ++i) {
                const wxString key = wxString::Format("/Settings/Thread%d", t);
                app.configWriteInt(key, i, i % 10 == 0);
                app.configReadInt(key, -1);
                app.configReadString(settings::Language.key, "EN-US");
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(app.configReadInt(wxString::Format("/Settings/Thread%d", t), -1), 49);
}

// Servers choose their names and serials. Texts the file once took for one
// name (letter case, a blank at the end, a leading "!", nothing at all, "ALL"
// beside the switch of every device), each put into every family's key and
// written, then read by a client that opens the file again: every text finds
// its own value. The saved passwords' names in their list too.
TEST_F(ConfigurationTest, KeysOfServerTextsStayApartAfterAReload) {
    Utf8CaseMapping locale;
    const std::vector<wxString> texts = {
        "abc", "ABC", "aBc", "abc ", " abc", "!abc", "", "ALL", "all", wxString::FromUTF8("\xC3\x89"),
        wxString::FromUTF8("\xC3\xA9"), wxString::FromUTF8("\xE2\x84\xAA"), "K",
    };
    using Build = std::function<wxString(const wxString&)>;
    const std::vector<std::pair<const char*, Build>> families = {
        {"auto-use server", settings::autoUseServerKey},
        {"auto-use device", [](const wxString& t) { return settings::AutoUseKeys(t, 1, 2, 3).devicePort; }},
        {"auto-use port", [](const wxString& t) { return settings::AutoUseKeys(t, 1, 2, 3).port; }},
        {"show hubs", settings::showHubsKey},
        {"hook of a device", [](const wxString& t) { return settings::hookKeys("onClientAfterBind", 1, 2, 3, t)[0]; }},
        {"hook of a server", [](const wxString& t) { return settings::hookKeys("onClientAfterBind", 1, 2, 3, t)[2]; }},
        {"mouse mode, server", [](const wxString& t) { return settings::mouseModeKey(t, "EMU"); }},
        {"mouse mode, adapter", [](const wxString& t) { return settings::mouseModeKey("SRV", t); }},
        {"video format", [](const wxString& t) { return settings::videoFormatKey("SRV", t); }},
        {"jiggle", [](const wxString& t) { return settings::jiggleKey(t, "EMU"); }},
        {"audio", [](const wxString& t) { return settings::audioModeKey("SRV", t); }},
        {"aspect", [](const wxString& t) { return settings::aspectRatioKey(t, t); }},
        {"window width", settings::frameWidthKey},
        {"window place", settings::frameYKey},
    };
    auto valueOf = [](size_t family, size_t text) { return wxString::Format("%zu/%zu", family, text); };
    {
        TestApplication app;
        app.options.configPath = dir.file("orvui.ini");
        app.initializeAndLoadConfig();
        ASSERT_TRUE(app.configWriteString(settings::AutoUseAll.key, "every device"));
        for (size_t f = 0; f < families.size(); ++f)
            for (size_t t = 0; t < texts.size(); ++t)
                EXPECT_TRUE(app.configWriteString(families[f].second(texts[t]), valueOf(f, t)))
                    << families[f].first << " of '" << texts[t] << "'";
        savedpasswords::List passwords;
        for (size_t t = 0; t < texts.size(); ++t)
            passwords.add(savedpasswords::deviceName(texts[t], 3), "md5:" + valueOf(0, t));
        ASSERT_TRUE(settings::write(&app, settings::PresavedPasswords, passwords.text()));
    }
    TestApplication reread;
    reread.options.configPath = dir.file("orvui.ini");
    reread.initializeAndLoadConfig();
    EXPECT_EQ(reread.configReadString(settings::AutoUseAll.key, ""), "every device");
    for (size_t f = 0; f < families.size(); ++f)
        for (size_t t = 0; t < texts.size(); ++t)
            EXPECT_EQ(reread.configReadString(families[f].second(texts[t]), "<missing>"), valueOf(f, t))
                << families[f].first << " of '" << texts[t] << "'";
    const auto passwords = savedpasswords::List::parse(settings::read(&reread, settings::PresavedPasswords));
    for (size_t t = 0; t < texts.size(); ++t)
        EXPECT_EQ(passwords.find(savedpasswords::deviceName(texts[t], 3)), "md5:" + valueOf(0, t)) << texts[t];
}

// A file written by earlier versions, whose keys had none of the escapes for
// letter case and the like: each key is still found, spelt exactly, and never
// by another text the file would take for the same name. Writing a key moves
// it to its new form, and a text differing only in letter case takes nothing
// from the earlier key of another.
TEST_F(ConfigurationTest, KeysEarlierVersionsWroteAreStillFound) {
    std::ofstream(dir.file("orvui.ini")) << "[AutoShare]\nAll=0\nabc=1\nSRV-01.3.4660=1\n"
                                         << "[General]\nShowHubs.myhost.local=1\n"
                                         << "[KVM]\nEmulator_MouseMode.srv.emu=1\nAudioMode.SRV.CAM=2\n"
                                         << "[Events]\nonClientBeforeBind.abc=echo abc\n";
    TestApplication app;
    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();
    struct Case {
        const char* what;
        wxString key;
        const char* value;  // nullptr: not set
    };
    const std::vector<Case> found = {
        {"server abc's switch", settings::autoUseServerKey("abc"), "1"},
        {"not ABC's", settings::autoUseServerKey("ABC"), nullptr},
        {"a device's switch, unchanged", settings::AutoUseKeys("SRV-01", 3, 4660, 0).device, "1"},
        {"a host name's hubs", settings::showHubsKey("myhost.local"), "1"},
        {"not MYHOST.LOCAL's", settings::showHubsKey("MYHOST.LOCAL"), nullptr},
        {"an adapter's mode", settings::mouseModeKey("srv", "emu"), "1"},
        {"not SRV's", settings::mouseModeKey("SRV", "EMU"), nullptr},
        {"audio, unchanged", settings::audioModeKey("SRV", "CAM"), "2"},
        {"a hook of server abc", settings::hookKeys("onClientBeforeBind", 1, 2, 3, "abc")[2], "echo abc"},
        {"not of ABC", settings::hookKeys("onClientBeforeBind", 1, 2, 3, "ABC")[2], nullptr},
    };
    for (const Case& c : found) {
        SCOPED_TRACE(c.what);
        wxString value;
        EXPECT_EQ(app.configReadString(c.key, &value), c.value != nullptr) << c.key;
        if (c.value) EXPECT_EQ(value, c.value) << c.key;
        value.clear();
        EXPECT_EQ(app.configReadExactString(c.key, &value), c.value != nullptr) << c.key;
    }

    // ABC's own switch and mode take nothing from abc and srv.
    ASSERT_TRUE(app.configWriteString(settings::autoUseServerKey("ABC"), "0"));
    ASSERT_TRUE(app.configWriteInt(settings::mouseModeKey("SRV", "EMU"), 0, true));
    // abc's switch written again: in its new form, the earlier one gone.
    ASSERT_EQ(app.toggleConfigFlag(settings::autoUseServerKey("abc")), "0");
    ASSERT_EQ(app.toggleConfigFlag(settings::autoUseServerKey("abc")), "1");

    TestApplication reread;
    reread.options.configPath = dir.file("orvui.ini");
    reread.initializeAndLoadConfig();
    EXPECT_EQ(reread.configReadString(settings::autoUseServerKey("abc"), ""), "1");
    EXPECT_EQ(reread.configReadString(settings::autoUseServerKey("ABC"), ""), "0");
    EXPECT_EQ(reread.configReadInt(settings::mouseModeKey("srv", "emu"), -1), 1);
    EXPECT_EQ(reread.configReadInt(settings::mouseModeKey("SRV", "EMU"), -1), 0);
    EXPECT_EQ(reread.configReadString(settings::AutoUseAll.key, ""), "0");
    const std::string text = readFile(dir.file("orvui.ini"));
    EXPECT_EQ(text.find("\nabc="), std::string::npos) << text;
    EXPECT_NE(text.find("\n%labc=1"), std::string::npos) << text;
    EXPECT_NE(text.find("\nABC=0"), std::string::npos) << text;
}

}  // namespace
