#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <type_traits>
#include <sstream>
#include <thread>

#include "AppStandIns.h"
#include "EnvironmentLocale.h"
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
        EXPECT_TRUE(settings::write(&app, settings::ClientId, "x"));
        EXPECT_TRUE(wxFileExists(dir.file(".orvui")));
    }
    EXPECT_TRUE(log.contains("Using config at " + dir.file("given.ini")));
    EXPECT_TRUE(log.contains("Using config at " + dir.file(".orvui")));
}

TEST_F(ConfigurationTest, WritesReachTheFileAtOnceExceptUnflushedInts) {
    TestApplication app;
    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();

    EXPECT_TRUE(settings::write(&app, settings::PingInterval, 5));
    EXPECT_EQ(readFile(dir.file("orvui.ini")).find("PingInterval"), std::string::npos);
    EXPECT_EQ(settings::read(&app, settings::PingInterval), 5);

    EXPECT_TRUE(settings::write(&app, settings::Language, "FR-FR"));
    const std::string text = readFile(dir.file("orvui.ini"));
    EXPECT_NE(text.find("[General]"), std::string::npos);
    EXPECT_NE(text.find("Language=FR-FR"), std::string::npos);
    EXPECT_NE(text.find("PingInterval=5"), std::string::npos);  // went out with the next flush

    EXPECT_TRUE(settings::write(&app, settings::AutoFind, false));
    EXPECT_NE(readFile(dir.file("orvui.ini")).find("AutoFind=0"), std::string::npos);
    EXPECT_TRUE(settings::write(&app, settings::PingTimeout, 12, true));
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
        ASSERT_TRUE(settings::write(&app, settings::PresavedPasswords, "secret"));
        struct stat st {};
        ASSERT_EQ(::lstat(dir.file(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(readFile(dir.file(name)).find("PresavedPasswords=secret"), std::string::npos);
    }
}

// The file's side of every read: the value as its type, or the default the
// read brings where the key is missing or holds no value of the type.
TEST_F(ConfigurationTest, ReadsGiveTheValueOrTheDefault) {
    using settings::Type;
    std::ofstream(dir.file("orvui.ini")) << "[General]\nName=server one\nPath=$HOME/x\nFlag=1\nOff=0\n"
                                         << "Number=42\nWord=abc\nClientId=\n[Settings]\nServer|eth0.Key=v\n";
    TestApplication app;
    // Before the file is opened every read gives its default and writes fail.
    EXPECT_EQ(settings::readByKey(&app, "/General/Name", Type::Text, "d"), "d");
    EXPECT_EQ(settings::read(&app, settings::PingInterval), 3);
    EXPECT_FALSE(settings::writeByKey(&app, "/General/Name", Type::Text, "x", true));
    EXPECT_FALSE(settings::write(&app, settings::ClientId, "x"));

    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();

    const struct {
        const char* key;
        Type type;
        const char* defaultText;
        const char* read;
    } cases[] = {
        {"/General/Name", Type::Text, "d", "server one"},
        {"/General/Missing", Type::Text, "dflt", "dflt"},
        {"/General/Path", Type::Text, "", "$HOME/x"},  // values are not expanded
        {"/Settings/Server|eth0.Key", Type::Text, "", "v"},
        {"/General/Number", Type::Int, "7", "42"},
        {"/General/Missing", Type::Int, "7", "7"},
        {"/General/Word", Type::Int, "9", "9"},
        {"/General/Name", Type::Int, "9", "9"},
        {"/General/Flag", Type::Bool, "0", "1"},
        {"/General/Off", Type::Bool, "1", "0"},
        {"/General/Missing", Type::Bool, "1", "1"},
        {"/General/Word", Type::Bool, "1", "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings::readByKey(&app, c.key, c.type, c.defaultText), c.read) << c.key << " " << c.defaultText;

    // Set but empty is set; missing is not.
    EXPECT_EQ(settings::readIfSet(&app, settings::ClientId), wxString());
    EXPECT_EQ(settings::readIfSet(&app, settings::SSLCAFile), std::nullopt);
}

// Every setting the table lists, and a key of every family its builder
// makes, reads the table's default from a file that does not hold it.
TEST_F(ConfigurationTest, EverySettingReadsTheTablesDefaultFromAnEmptyFile) {
    TestApplication app;
    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();
    auto text = [](const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, int>)
            return wxString::Format("%d", value);
        else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>)
            return wxString(value ? "1" : "0");
        else
            return wxString(value);
    };
    std::map<std::string, wxString> read;
#define ORV_SETTING(name, key, type, def, readBy) read[#name] = text(settings::read(&app, settings::name));
#define ORV_SETTING_FAMILY(name, stem, type, def, readBy)
#include "Settings.def"
#undef ORV_SETTING_FAMILY
#undef ORV_SETTING
    const settings::AutoUseKeys autoUse("SRV", 1, 2, 3);
    const std::vector<std::pair<std::string, wxString>> familyReads = {
        {"AutoUse", text(settings::read(&app, autoUse.server))},
        {"AutoUse", text(settings::read(&app, autoUse.devicePort))},
        {"AutoUse", text(settings::read(&app, autoUse.device))},
        {"AutoUse", text(settings::read(&app, autoUse.port))},
        {"AutoUse", text(settings::read(&app, autoUse.all))},
        {"ShowHubs", text(settings::read(&app, settings::showHubsKey("SRV")))},
        {"KVMMouseMode", text(settings::read(&app, settings::mouseModeKey("SRV", "EMU")))},
        {"KVMVideoFormat", text(settings::read(&app, settings::videoFormatKey("SRV", "CAM")))},
        {"KVMJiggle", text(settings::read(&app, settings::jiggleKey("SRV", "EMU")))},
        {"KVMAudioMode", text(settings::read(&app, settings::audioModeKey("SRV", "CAM")))},
        {"KVMLockAspectRatio", text(settings::read(&app, settings::aspectRatioKey("SRV", "CAM")))},
        {"KVMFrameWidth", text(settings::read(&app, settings::frameWidthKey("CAM")))},
        {"KVMFrameHeight", text(settings::read(&app, settings::frameHeightKey("CAM")))},
        {"KVMFrameX", text(settings::read(&app, settings::frameXKey("CAM")))},
        {"KVMFrameY", text(settings::read(&app, settings::frameYKey("CAM")))},
    };
    std::set<std::string> familiesRead;
    for (const settings::Entry& e : settings::all()) {
        SCOPED_TRACE(e.name);
        if (!e.family) {
            ASSERT_EQ(read.count(e.name), 1u);
            EXPECT_EQ(read[e.name].ToStdString(), e.defaultText.ToStdString());
            continue;
        }
        for (const auto& [family, value] : familyReads) {
            if (family != e.name) continue;
            EXPECT_EQ(value.ToStdString(), e.defaultText.ToStdString());
            familiesRead.insert(family);
        }
    }
    // Hook commands are looked up by their exact key, with no default.
    EXPECT_EQ(familiesRead.size() + 1, static_cast<size_t>(std::count_if(
                                           settings::all().begin(), settings::all().end(),
                                           [](const settings::Entry& e) { return e.family; })));
    // A few written out, so that a table and a read that agree on the wrong
    // value do not pass unseen.
    EXPECT_EQ(read["PingInterval"], "3");
    EXPECT_EQ(read["AdminMode"], "1");
    EXPECT_EQ(read["Language"], "EN-US");
    EXPECT_EQ(settings::read(&app, settings::frameWidthKey("CAM")), 800);
    EXPECT_EQ(settings::read(&app, settings::frameHeightKey("CAM")), 600);
    EXPECT_EQ(readFile(dir.file("orvui.ini")), "") << "reads write nothing";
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
        EXPECT_EQ(settings::readByKey(&app, key, settings::Type::Bool, "0") == "1", cases[i].onWhenDefaultOff);
        EXPECT_EQ(settings::readByKey(&app, key, settings::Type::Bool, "1") == "1", cases[i].onWhenDefaultOn);
    }
    // A word in the file reaches the switches the client reads.
    std::ofstream(dir.file("orvui.ini"), std::ios::app) << "AutoFind=false\n";
    TestApplication reread;
    reread.options.configPath = dir.file("orvui.ini");
    reread.initializeAndLoadConfig();
    EXPECT_FALSE(settings::read(&reread, settings::AutoFind));
    // Written back as a number, as before.
    ASSERT_TRUE(settings::write(&reread, settings::AutoFind, true));
    EXPECT_NE(readFile(dir.file("orvui.ini")).find("AutoFind=1"), std::string::npos);
}

// Values in the file read as they always have, texts and numbers, whatever
// locale the user's environment names: under a UTF-8 locale's character
// classes the file's own reading would take an ideographic or em space
// around a value for a blank and drop it, and a number's reading would skip
// one before the digits.
TEST_F(ConfigurationTest, ValuesInTheFileReadAsBeforeUnderEveryLocale) {
    const wxString ideographic(wxUniChar(0x3000)), em(wxUniChar(0x2003));
    const struct {
        wxString text;
        const char* number;  // read as an Int, default 7
        const char* onWhenDefaultOff;  // read as a switch, default 0
    } cases[] = {
        {"42", "42", "1"},
        {"42 ", "42", "1"},
        {"-3", "-3", "1"},
        {"0", "0", "0"},
        {ideographic + "42", "7", "0"},
        {em + "1", "7", "0"},
        {"42" + ideographic, "7", "0"},
        {ideographic + "Lab" + em, "7", "0"},
    };
    std::ofstream file(dir.file("orvui.ini"));
    file << "[General]\n";
    for (size_t i = 0; i < std::size(cases); ++i) file << "Value" << i << "=" << cases[i].text.utf8_string() << "\n";
    file.close();
    for (const std::string& name : environmentlocale::both()) {
        environmentlocale::Scope locale(name);
        TestApplication app;
        app.options.configPath = dir.file("orvui.ini");
        app.initializeAndLoadConfig();
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(name + ": " + cases[i].text.utf8_string());
            const wxString key = wxString::Format("/General/Value%zu", i);
            EXPECT_EQ(settings::readByKey(&app, key, settings::Type::Int, "7"), cases[i].number);
            EXPECT_EQ(settings::readByKey(&app, key, settings::Type::Bool, "0"), cases[i].onWhenDefaultOff);
            EXPECT_EQ(settings::readByKey(&app, key, settings::Type::Text, ""), cases[i].text);
        }
    }
}

// An auto-use switch is on only as "1": a toggle turns that off and anything
// else on.
TEST_F(ConfigurationTest, ToggleOfAnAutoUseSwitch) {
    TestApplication app;
    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "1"}, {"1", "0"}, {"0", "1"}, {"yes", "1"}, {"", "1"}, {"true", "1"}};
    int n = 0;
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before ? before : "(absent)");
        const settings::AutoUseKey key = settings::autoUseServerKey(wxString::Format("Key%d", n++));
        if (before) {
            ASSERT_TRUE(stored::set(app, key, before));
        }
        EXPECT_EQ(settings::toggle(&app, key), after);
        EXPECT_EQ(stored::text(app, key), after);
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
                settings::writeByKey(&app, key, settings::Type::Int, wxString::Format("%d", i), i % 10 == 0);
                settings::readByKey(&app, key, settings::Type::Int, "-1");
                settings::read(&app, settings::Language);
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(settings::readByKey(&app, wxString::Format("/Settings/Thread%d", t), settings::Type::Int, "-1"), "49");
}

// Servers choose their names and serials. Texts the file once took for one
// name (letter case, a blank at the end, a leading "!", nothing at all, "ALL"
// beside the switch of every device), and the name of every setting of the
// table ("All", the switch of every device, beside a server's auto-use
// switch), each put into every family's key and written, then read by a
// client that opens the file again: every text finds its own value, and
// every setting its own. The saved passwords' names in their list too.
TEST_F(ConfigurationTest, KeysOfServerTextsStayApartAfterAReload) {
    Utf8CaseMapping locale;
    std::vector<wxString> texts = {
        "abc", "ABC", "aBc", "abc ", " abc", "!abc", "", "ALL", "all", wxString::FromUTF8("\xC3\x89"),
        wxString::FromUTF8("\xC3\xA9"), wxString::FromUTF8("\xE2\x84\xAA"), "K",
    };
    std::vector<const char*> plain;
    for (const settings::Entry& e : settings::all()) {
        if (e.family || e.key == wxString(settings::PresavedPasswords.key)) continue;
        plain.push_back(e.key);
        texts.push_back(wxString(e.key).AfterLast('/'));
    }
    using Build = std::function<wxString(const wxString&)>;
    const std::vector<std::pair<const char*, Build>> families = {
        {"auto-use server", [](const wxString& t) { return settings::autoUseServerKey(t).text; }},
        {"auto-use device", [](const wxString& t) { return settings::AutoUseKeys(t, 1, 2, 3).devicePort.text; }},
        {"auto-use port", [](const wxString& t) { return settings::AutoUseKeys(t, 1, 2, 3).port.text; }},
        {"show hubs", [](const wxString& t) { return settings::showHubsKey(t).text; }},
        {"hook of a device", [](const wxString& t) { return settings::hookKeys("onClientAfterBind", 1, 2, 3, t)[0]; }},
        {"hook of a server", [](const wxString& t) { return settings::hookKeys("onClientAfterBind", 1, 2, 3, t)[2]; }},
        {"mouse mode, server", [](const wxString& t) { return settings::mouseModeKey(t, "EMU").text; }},
        {"mouse mode, adapter", [](const wxString& t) { return settings::mouseModeKey("SRV", t).text; }},
        {"video format", [](const wxString& t) { return settings::videoFormatKey("SRV", t).text; }},
        {"jiggle", [](const wxString& t) { return settings::jiggleKey(t, "EMU").text; }},
        {"audio", [](const wxString& t) { return settings::audioModeKey("SRV", t).text; }},
        {"aspect", [](const wxString& t) { return settings::aspectRatioKey(t, t).text; }},
        {"window width", [](const wxString& t) { return settings::frameWidthKey(t).text; }},
        {"window place", [](const wxString& t) { return settings::frameYKey(t).text; }},
    };
    auto valueOf = [](size_t family, size_t text) { return wxString::Format("%zu/%zu", family, text); };
    {
        TestApplication app;
        app.options.configPath = dir.file("orvui.ini");
        app.initializeAndLoadConfig();
        for (const char* key : plain) ASSERT_TRUE(stored::set(app, key, wxString("setting ") + key));
        for (size_t f = 0; f < families.size(); ++f)
            for (size_t t = 0; t < texts.size(); ++t)
                EXPECT_TRUE(stored::set(app, families[f].second(texts[t]), valueOf(f, t)))
                    << families[f].first << " of '" << texts[t] << "'";
        savedpasswords::List passwords;
        for (size_t t = 0; t < texts.size(); ++t)
            passwords.add(savedpasswords::deviceName(texts[t], 3), "md5:" + valueOf(0, t));
        ASSERT_TRUE(settings::write(&app, settings::PresavedPasswords, passwords.text()));
    }
    TestApplication reread;
    reread.options.configPath = dir.file("orvui.ini");
    reread.initializeAndLoadConfig();
    for (const char* key : plain) EXPECT_EQ(stored::text(reread, key), wxString("setting ") + key);
    for (size_t f = 0; f < families.size(); ++f)
        for (size_t t = 0; t < texts.size(); ++t)
            EXPECT_EQ(stored::text(reread, families[f].second(texts[t])), valueOf(f, t))
                << families[f].first << " of '" << texts[t] << "'";
    const auto passwords = savedpasswords::List::parse(settings::read(&reread, settings::PresavedPasswords));
    for (size_t t = 0; t < texts.size(); ++t)
        EXPECT_EQ(passwords.find(savedpasswords::deviceName(texts[t], 3)), "md5:" + valueOf(0, t)) << texts[t];
}

// With keys qualified by the interface, servers whose serial or name holds
// a "|": each server's keys of every family made of a server key written,
// then read by a client that opens the file again, under either qualify
// option: every server finds its own value.
TEST_F(ConfigurationTest, KeysOfServersOnInterfacesStayApartAfterAReload) {
    const std::vector<std::pair<wxString, wxString>> servers = {
        {"VICTIM", "eth0"}, {"VICTIM|eth0", ""}, {"VICTIM|eth0", "lo"}, {"VICTIM", "eth0|lo"},
        {"victim", "eth0"}, {"victim|eth0", ""}, {"A|B", "C"},          {"A", "B|C"},
        {"A|B|C", ""},      {"VICTIM%7Ceth0", ""}, {"All", ""},         {"All", "eth0"},
    };
    using Build = std::function<wxString(const wxString&)>;
    const std::vector<std::pair<const char*, Build>> families = {
        {"auto-use server", [](const wxString& k) { return settings::autoUseServerKey(k).text; }},
        {"auto-use device", [](const wxString& k) { return settings::AutoUseKeys(k, 1, 2, 3).devicePort.text; }},
        {"auto-use model", [](const wxString& k) { return settings::AutoUseKeys(k, 1, 2, 3).device.text; }},
        {"auto-use port", [](const wxString& k) { return settings::AutoUseKeys(k, 1, 2, 3).port.text; }},
        {"hook of a device", [](const wxString& k) { return settings::hookKeys("onClientAfterBind", 1, 2, 3, k)[0]; }},
        {"hook of a server", [](const wxString& k) { return settings::hookKeys("onClientAfterBind", 1, 2, 3, k)[2]; }},
    };
    for (const bool byName : {false, true}) {
        SCOPED_TRACE(byName ? "by name" : "by serial");
        const wxString file = dir.file(byName ? "by-name.ini" : "by-serial.ini");
        auto keyOf = [&](TestApplication& app, const std::pair<wxString, wxString>& s) {
            app.qualifyByName = byName;
            app.qualifyByInterface = true;
            return byName ? app.getServerKey(s.first, "SER-1", s.second) : app.getServerKey("N", s.first, s.second);
        };
        auto valueOf = [](size_t family, size_t server) { return wxString::Format("%zu/%zu", family, server); };
        {
            TestApplication app;
            app.options.configPath = file;
            app.initializeAndLoadConfig();
            ASSERT_TRUE(stored::set(app, settings::AutoUseAll.key, "every device"));
            savedpasswords::List passwords;
            for (size_t s = 0; s < servers.size(); ++s) {
                const wxString key = keyOf(app, servers[s]);
                for (size_t f = 0; f < families.size(); ++f)
                    EXPECT_TRUE(stored::set(app, families[f].second(key), valueOf(f, s)));
                passwords.add(savedpasswords::deviceName(key, 3), "md5:" + valueOf(0, s));
            }
            ASSERT_TRUE(settings::write(&app, settings::PresavedPasswords, passwords.text()));
        }
        TestApplication reread;
        reread.options.configPath = file;
        reread.initializeAndLoadConfig();
        EXPECT_EQ(stored::text(reread, settings::AutoUseAll.key), "every device");
        const auto passwords = savedpasswords::List::parse(settings::read(&reread, settings::PresavedPasswords));
        for (size_t s = 0; s < servers.size(); ++s) {
            const wxString key = keyOf(reread, servers[s]);
            SCOPED_TRACE(servers[s].first.ToStdString() + " on '" + servers[s].second.ToStdString() + "'");
            for (size_t f = 0; f < families.size(); ++f)
                EXPECT_EQ(stored::text(reread, families[f].second(key)), valueOf(f, s)) << families[f].first;
            EXPECT_EQ(passwords.find(savedpasswords::deviceName(key, 3)), "md5:" + valueOf(0, s));
        }
    }
}

// Entries earlier versions wrote beside a server's keys: the switch of
// every device, and the keys of a server on an interface, whose "|" joined
// the serial and the interface name as they were. A server whose serial or
// name is "All" neither reads the switch as its own auto-use nor drops it
// when its own is written; a server whose serial is "VICTIM|eth0" reads none
// of server "VICTIM" on "eth0"'s entries, and writing its own leaves them;
// they are still found by the server they were written for.
TEST_F(ConfigurationTest, AnEarlierEntryOfTheSwitchOrOfAServerOnAnInterfaceIsOnlyItsOwn) {
    std::ofstream(dir.file("orvui.ini")) << "[AutoShare]\nAll=1\nVICTIM|eth0=1\nVICTIM|eth0.1=1\nlab|eth0=1\n"
                                         << "[Events]\nonClientBeforeBind.VICTIM|eth0=echo victim\n"
                                         << "[General]\nPresavedPasswords=VICTIM|eth0.3,md5:0123\n";
    TestApplication app;
    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();
    app.qualifyByInterface = true;
    const wxString victim = app.getServerKey("N", "VICTIM", "eth0");
    const wxString lab = app.getServerKey("N", "lab", "eth0");
    const wxString mimic = app.getServerKey("N", "VICTIM|eth0", "");
    const wxString labMimic = app.getServerKey("N", "lab|eth0", "");
    const wxString all = app.getServerKey("N", "All", "");
    const wxString allOnEth0 = app.getServerKey("N", "All", "eth0");
    app.qualifyByName = true;
    const wxString namedAll = app.getServerKey("All", "SER-1", "");
    const wxString namedALL = app.getServerKey("ALL", "SER-1", "");
    app.qualifyByName = false;
    auto hook = [](const wxString& server) { return settings::hookKeys("onClientBeforeBind", 1, 2, 3, server)[2]; };
    struct Case {
        const char* what;
        wxString key;
        const char* value;  // nullptr: not set
    };
    const std::vector<Case> cases = {
        {"VICTIM on eth0", settings::autoUseServerKey(victim).text, "1"},
        {"port 1 of VICTIM on eth0", settings::AutoUseKeys(victim, 2, 3, 1).port.text, "1"},
        {"VICTIM on eth0's hook", hook(victim), "echo victim"},
        {"lab on eth0, in the first versions' form", settings::autoUseServerKey(lab).text, "1"},
        {"not serial VICTIM|eth0's", settings::autoUseServerKey(mimic).text, nullptr},
        {"not serial VICTIM|eth0's port 1", settings::AutoUseKeys(mimic, 2, 3, 1).port.text, nullptr},
        {"not serial VICTIM|eth0's hook", hook(mimic), nullptr},
        {"not serial lab|eth0's", settings::autoUseServerKey(labMimic).text, nullptr},
        {"not serial All's", settings::autoUseServerKey(all).text, nullptr},
        {"not All on eth0's", settings::autoUseServerKey(allOnEth0).text, nullptr},
        {"not server All's", settings::autoUseServerKey(namedAll).text, nullptr},
        {"not server ALL's", settings::autoUseServerKey(namedALL).text, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stored::text(app, c.key), c.value ? c.value : "<missing>") << c.key;
    }
    const auto saved = savedpasswords::List::parse(settings::read(&app, settings::PresavedPasswords));
    EXPECT_EQ(saved.find(savedpasswords::deviceName(victim, 3)), "md5:0123");
    EXPECT_FALSE(saved.find(savedpasswords::deviceName(mimic, 3)).has_value());

    // The other servers' own keys written (a server named "All" has the key
    // of a server whose serial is "All").
    ASSERT_EQ(all, namedAll);
    ASSERT_EQ(settings::toggle(&app, settings::autoUseServerKey(namedAll)), "1");
    ASSERT_TRUE(settings::write(&app, settings::autoUseServerKey(allOnEth0), "0"));
    ASSERT_TRUE(settings::write(&app, settings::autoUseServerKey(namedALL), "0"));
    ASSERT_EQ(settings::toggle(&app, settings::autoUseServerKey(mimic)), "1");
    ASSERT_TRUE(settings::write(&app, settings::AutoUseKeys(mimic, 2, 3, 1).port, "0"));
    ASSERT_TRUE(stored::set(app, hook(mimic), "echo mimic"));

    TestApplication reread;
    reread.options.configPath = dir.file("orvui.ini");
    reread.initializeAndLoadConfig();
    EXPECT_EQ(stored::text(reread, settings::AutoUseAll.key), "1");
    for (const Case& c : cases) {
        if (!c.value) continue;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stored::text(reread, c.key), c.value) << c.key;
    }
    EXPECT_EQ(stored::text(reread, settings::autoUseServerKey(mimic)), "1");
    EXPECT_EQ(stored::text(reread, settings::autoUseServerKey(all)), "1");
    EXPECT_EQ(stored::text(reread, settings::autoUseServerKey(allOnEth0)), "0");
    EXPECT_EQ(stored::text(reread, settings::autoUseServerKey(namedALL)), "0");
    EXPECT_EQ(stored::text(reread, hook(mimic)), "echo mimic");
    const std::string text = readFile(dir.file("orvui.ini"));
    EXPECT_NE(text.find("\nAll=1"), std::string::npos) << text;
    EXPECT_NE(text.find("\nVICTIM|eth0=1"), std::string::npos) << text;
    EXPECT_NE(text.find("\nVICTIM|eth0.1=1"), std::string::npos) << text;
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
        {"server abc's switch", settings::autoUseServerKey("abc").text, "1"},
        {"not ABC's", settings::autoUseServerKey("ABC").text, nullptr},
        {"a device's switch, unchanged", settings::AutoUseKeys("SRV-01", 3, 4660, 0).device.text, "1"},
        {"a host name's hubs", settings::showHubsKey("myhost.local").text, "1"},
        {"not MYHOST.LOCAL's", settings::showHubsKey("MYHOST.LOCAL").text, nullptr},
        {"an adapter's mode", settings::mouseModeKey("srv", "emu").text, "1"},
        {"not SRV's", settings::mouseModeKey("SRV", "EMU").text, nullptr},
        {"audio, unchanged", settings::audioModeKey("SRV", "CAM").text, "2"},
        {"a hook of server abc", settings::hookKeys("onClientBeforeBind", 1, 2, 3, "abc")[2], "echo abc"},
        {"not of ABC", settings::hookKeys("onClientBeforeBind", 1, 2, 3, "ABC")[2], nullptr},
    };
    for (const Case& c : found) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stored::text(app, c.key), c.value ? c.value : "<missing>") << c.key;
        // As a hook's command is looked for: set or not, by the key's text.
        EXPECT_EQ(settings::readIfSet(&app, settings::Key(settings::Hooks, c.key)).has_value(), c.value != nullptr)
            << c.key;
    }

    // ABC's own switch and mode take nothing from abc and srv.
    ASSERT_TRUE(settings::write(&app, settings::autoUseServerKey("ABC"), "0"));
    ASSERT_TRUE(settings::write(&app, settings::mouseModeKey("SRV", "EMU"), 0, true));
    // abc's switch written again: in its new form, the earlier one gone.
    ASSERT_EQ(settings::toggle(&app, settings::autoUseServerKey("abc")), "0");
    ASSERT_EQ(settings::toggle(&app, settings::autoUseServerKey("abc")), "1");

    TestApplication reread;
    reread.options.configPath = dir.file("orvui.ini");
    reread.initializeAndLoadConfig();
    EXPECT_EQ(stored::text(reread, settings::autoUseServerKey("abc")), "1");
    EXPECT_EQ(stored::text(reread, settings::autoUseServerKey("ABC")), "0");
    EXPECT_EQ(stored::text(reread, settings::mouseModeKey("srv", "emu")), "1");
    EXPECT_EQ(stored::text(reread, settings::mouseModeKey("SRV", "EMU")), "0");
    EXPECT_EQ(stored::text(reread, settings::AutoUseAll.key), "0");
    const std::string text = readFile(dir.file("orvui.ini"));
    EXPECT_EQ(text.find("\nabc="), std::string::npos) << text;
    EXPECT_NE(text.find("\n%labc=1"), std::string::npos) << text;
    EXPECT_NE(text.find("\nABC=0"), std::string::npos) << text;
}

// Entries earlier versions wrote, when a "." of a server's text stayed as
// it was, that read as two keys: each is only the key with the most numbers
// the builder wrote, and neither's where two keys have as many. The other
// key finds nothing, and writing it leaves the entry as it is (removing it
// too, in ClientHooksTest). An entry of a text with a "." that reads one way
// only is still found, and moves to the new form when written.
TEST_F(ConfigurationTest, AnEarlierEntryThatReadsAsTwoKeysIsOnlyTheOneWithMoreNumbers) {
    std::ofstream(dir.file("orvui.ini")) << "[AutoShare]\nVICTIM.1=1\nVICTIM.4660.1=1\n%lvictim.2=1\n"
                                         << "lab.example.com=1\n"
                                         << "[Events]\nonClientBeforeBind.0403.6001.5.LABSERVER=echo device\n"
                                         << "onClientBeforeBind.0403.6001=echo model\n"
                                         << "[KVM]\nEmulator_MouseMode.LAB.HOST.KVM1=1\n";
    TestApplication app;
    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();
    using settings::AutoUseKeys;
    using settings::autoUseServerKey;
    auto hook = [](const wxString& server, int form) {
        return settings::hookKeys("onClientBeforeBind", 0x0403, 0x6001, 5, server)[form];
    };
    struct Case {
        const char* what;
        wxString key;
        const char* value;  // nullptr: not set
    };
    const std::vector<Case> cases = {
        {"port 1 of VICTIM", AutoUseKeys("VICTIM", 4660, 1, 1).port.text, "1"},
        {"not server VICTIM.1's", autoUseServerKey("VICTIM.1").text, nullptr},
        {"a model of VICTIM", AutoUseKeys("VICTIM", 4660, 1, 9).device.text, "1"},
        {"not port 1 of VICTIM.4660", AutoUseKeys("VICTIM.4660", 1, 2, 1).port.text, nullptr},
        {"not server VICTIM.4660.1's", autoUseServerKey("VICTIM.4660.1").text, nullptr},
        {"port 2 of victim", AutoUseKeys("victim", 1, 2, 2).port.text, "1"},
        {"not server victim.2's", autoUseServerKey("victim.2").text, nullptr},
        {"server lab.example.com", autoUseServerKey("lab.example.com").text, "1"},
        {"a device's hook", hook("LABSERVER", 0), "echo device"},
        {"not server 0403.6001.5.LABSERVER's hook", hook("0403.6001.5.LABSERVER", 2), nullptr},
        {"a model's hook", hook("LABSERVER", 1), "echo model"},
        {"not server 0403.6001's hook", hook("0403.6001", 2), nullptr},
        {"not LAB.HOST's KVM1", settings::mouseModeKey("LAB.HOST", "KVM1").text, nullptr},
        {"not LAB's HOST.KVM1", settings::mouseModeKey("LAB", "HOST.KVM1").text, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stored::text(app, c.key), c.value ? c.value : "<missing>") << c.key;
    }

    // The other keys written, and lab.example.com's written again.
    ASSERT_TRUE(settings::write(&app, autoUseServerKey("VICTIM.1"), "0"));
    ASSERT_TRUE(settings::write(&app, autoUseServerKey("victim.2"), "0"));
    ASSERT_TRUE(stored::set(app, hook("0403.6001.5.LABSERVER", 2), "echo server"));
    ASSERT_TRUE(settings::write(&app, settings::mouseModeKey("LAB", "HOST.KVM1"), 1, true));
    ASSERT_EQ(settings::toggle(&app, autoUseServerKey("lab.example.com")), "0");

    TestApplication reread;
    reread.options.configPath = dir.file("orvui.ini");
    reread.initializeAndLoadConfig();
    for (const Case& c : cases) {
        if (!c.value || c.key == autoUseServerKey("lab.example.com").text) continue;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stored::text(reread, c.key), c.value) << c.key;
    }
    EXPECT_EQ(stored::text(reread, autoUseServerKey("VICTIM.1")), "0");
    EXPECT_EQ(stored::text(reread, autoUseServerKey("lab.example.com")), "0");
    const std::string text = readFile(dir.file("orvui.ini"));
    EXPECT_NE(text.find("\nVICTIM.1=1"), std::string::npos) << text;
    EXPECT_NE(text.find("\nVICTIM%2E1=0"), std::string::npos) << text;
    EXPECT_NE(text.find("\nEmulator_MouseMode.LAB.HOST.KVM1=1"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nlab.example.com="), std::string::npos) << text;
    EXPECT_NE(text.find("\n%llab%2Eexample%2Ecom=0"), std::string::npos) << text;
}

}  // namespace
