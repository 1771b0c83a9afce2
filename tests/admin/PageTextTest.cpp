// What a deciphered page's text goes through before it is loaded: the five
// translation passes with the administration-page language block, and the
// three script patches.

#include <gtest/gtest.h>

#include "EmbeddedFiles.h"
#include "PageText.h"
#include "StrictUtf8.h"
#include "Translation.h"

namespace {

const wxString kBlock = wxString::FromUTF8("ZH-CN\n"
                        "Configure=配置\n"
                        "&amp;Apply= 应用 \n"
                        "Empty=\n"
                        "Twice=first\n"
                        "Twice=second\n"
                        "\"Do you want to reboot the server?\"=\"您确定要重启服务器吗？\"\n"
                        "\"Unable to open firmware file \" + firmwareFilename=\"无法打开固件文件 \" + firmwareFilename\n"
                        "\n"
                        "After=never\n");

wxString pass(const wxString& input, const wxString& start, const wxString& end, const wxString& code = "ZH-CN") {
    return admin::translateBetweenMarkers(admin::PageLanguage(kBlock, code), input, start, end);
}

TEST(PageText, TranslateBetweenMarkers) {
    struct Case {
        const char* input;
        const char* start;
        const char* end;
        const char* expected;
    };
    const Case cases[] = {
        {"<label>Configure</label>", "<label>", "</label>", "<label>配置</label>"},
        // The translation is trimmed; markers stay.
        {"<label>&amp;Apply</label>x<label>Configure</label>", "<label>", "</label>",
         "<label>应用</label>x<label>配置</label>"},
        // Keys are matched exactly, untrimmed.
        {"<label> Configure</label>", "<label>", "</label>", "<label> Configure</label>"},
        {"<label>Nope</label>", "<label>", "</label>", "<label>Nope</label>"},
        {"<label>Empty</label>", "<label>", "</label>", "<label>Empty</label>"},
        {"<label>Twice</label>", "<label>", "</label>", "<label>second</label>"},
        // The section ends at the first line without "=".
        {"<label>After</label>", "<label>", "</label>", "<label>After</label>"},
        // A start marker with no end marker after it ends the pass.
        {"<label>Configure</label><label>Configure", "<label>", "</label>", "<label>配置</label><label>Configure"},
        {"<label>Configure<label>Configure</label>", "<label>", "</label>", "<label>Configure<label>Configure</label>"},
        // Script strings keep their quotes and tails.
        {"if (YesNoMsgBox(\"Do you want to reboot the server?\")) {", "MsgBox(", ")",
         "if (YesNoMsgBox(\"您确定要重启服务器吗？\")) {"},
        {"ErrorMsgBox(\"Unable to open firmware file \" + firmwareFilename)", "MsgBox(", ")",
         "ErrorMsgBox(\"无法打开固件文件 \" + firmwareFilename)"},
        {"", "<label>", "</label>", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pass(wxString::FromUTF8(c.input), c.start, c.end), wxString::FromUTF8(c.expected)) << c.input;
    // A language without a section translates nothing.
    EXPECT_EQ(pass("<label>Configure</label>", "<label>", "</label>", "EN-US"), "<label>Configure</label>");
}

TEST(PageText, FivePassesWithTheCompiledInBlock) {
    const wxString page = wxString::FromUTF8(
        "<object class=\"wxButton\" name=\"apply\"><label>&amp;Apply</label></object>\n"
        "<object class=\"script\" name=\"script\"><![CDATA[Configure]]></object>\n"
        "if (YesNoMsgBox(\"Do you want to reboot the server?\")) { RemoteExec(\"reboot\") }\n"
        "var p = GetTextInput(\"Enter the admin password\", \"\")\n"
        "if (value == \"standalone\") { }\n");
    const admin::PageLanguage chinese(getEmbeddedFile("ServerAdmin_language.txt"), "ZH-CN");
    const wxString translated = admin::translatePage(chinese, page);
    EXPECT_NE(translated.Find(wxString::FromUTF8("<label>应用</label>")), wxNOT_FOUND) << translated;
    EXPECT_NE(translated.Find(wxString::FromUTF8("<![CDATA[配置]]>")), wxNOT_FOUND) << translated;
    EXPECT_NE(translated.Find(wxString::FromUTF8("YesNoMsgBox(\"您确定要重启服务器吗？\")")), wxNOT_FOUND) << translated;
    EXPECT_NE(translated.Find(wxString::FromUTF8("GetTextInput(\"请输入管理员密码\",")), wxNOT_FOUND) << translated;
    EXPECT_NE(translated.Find(wxString::FromUTF8("if (value == \"独立设备\")")), wxNOT_FOUND) << translated;
    // In EN-US the page reaches the loader as it came.
    EXPECT_EQ(admin::translatePage(admin::PageLanguage(getEmbeddedFile("ServerAdmin_language.txt"), "EN-US"), page),
              page);
}

TEST(PageText, LanguageBlockIsTheCurrentLanguage) {
    const wxString saved = currentLanguage();
    setCurrentLanguage("ZH-CN");
    EXPECT_EQ(admin::translateBetweenMarkers(kBlock, "<label>Configure</label>", "<label>", "</label>"),
              wxString::FromUTF8("<label>配置</label>"));
    setCurrentLanguage("EN-US");
    EXPECT_EQ(admin::translateBetweenMarkers(kBlock, "<label>Configure</label>", "<label>", "</label>"),
              "<label>Configure</label>");
    setCurrentLanguage(saved);
}

TEST(PageText, ScriptPatches) {
    const wxString script =
        "var freeSpace = to_int(result);\nfreeSpace *= 1024;\nRemoteExec(\"sysupgrade /tmp/firmware.bin\")\n"
        "RemoteExec(\"sysupgrade -F /tmp/firmware.bin\")\nRemoteExec(\"sysupgrade /tmp/firmware.bin\")";
    EXPECT_EQ(admin::patchPageScript(script),
              "var freeSpaceInt = to_int(result);\nvar freeSpace = freeSpaceInt * 1024ull;\n"
              "RemoteExec(\"sysupgrade -F /tmp/firmware.bin\")\nRemoteExec(\"sysupgrade -F /tmp/firmware.bin\")\n"
              "RemoteExec(\"sysupgrade -F /tmp/firmware.bin\")");
}

TEST(PageText, TitleKeepsTheServerNameApart) {
    EXPECT_EQ(admin::pageTitle("Nimbrel Configuration for", "Server"), "Nimbrel Configuration for Server");
    EXPECT_EQ(admin::pageTitle("Nimbrel Configuration for ", "Server"), "Nimbrel Configuration for Server");
    EXPECT_EQ(admin::pageTitle(wxString::FromUTF8("Nimbrel 配置："), "Server"), wxString::FromUTF8("Nimbrel 配置：Server"));
    EXPECT_EQ(admin::pageTitle("", "Server"), "Server");
    // The English text as the compiled-in table gives it.
    EXPECT_EQ(admin::pageTitle(LanguageTable::compiledIn().translate("NIMBREL_CONFIG_FOR", "EN-US"), "Simulated Server"),
              "Nimbrel Configuration for Simulated Server");
}

TEST(PageText, StrictUtf8) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\xe5\xba\x94\xe7\x94\xa8", true},          // 应用
        {"\xf0\x9f\x98\x80", true},                  // U+1F600
        {"\xc3", false},                             // cut short
        {"\xc0\xaf", false},                         // overlong
        {"\xe0\x80\xaf", false},                     // overlong
        {"\xed\xa0\x80", false},                     // a surrogate
        {"\xf4\x90\x80\x80", false},                 // above U+10FFFF
        {"\xf7\xbf\xbf\xbf", false},                 // far above U+10FFFF
        {"a\xed\xbf\xbf" "b", false},               // the last surrogate, among letters
        {"\xef\xbf\xbf", true},                      // U+FFFF
        {"\xf4\x8f\xbf\xbf", true},                 // U+10FFFF
        {"\xff", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& [bytes, valid] : cases) {
        EXPECT_EQ(isValidUtf8(bytes), valid) << bytes;
        EXPECT_EQ(admin::validUtf8OrEmpty(bytes), valid ? bytes : std::string());
        // A script's string reaches the toolkit only when it is strict UTF-8
        // (the toolkit's own reader lets surrogates and more through).
        EXPECT_EQ(admin::fromScript(bytes).empty(), !valid || bytes.empty()) << bytes;
        if (valid) {
            EXPECT_EQ(admin::toScript(admin::fromScript(bytes)), bytes);
        }
        // What a server answers a script with is read whole: as it is where
        // it is UTF-8, else with each byte no reading takes marked.
        const std::string answer = admin::answerForScript(bytes);
        EXPECT_TRUE(isValidUtf8(answer)) << bytes;
        EXPECT_EQ(answer.empty(), bytes.empty()) << bytes;
        if (valid) {
            EXPECT_EQ(answer, bytes);
        }
    }
    // Under the C locale, a file name in Latin-1 as a server's shell lists it.
    EXPECT_EQ(admin::answerForScript("/tmp/f\xfcnf.txt"), "/tmp/f\xef\xbf\xbdnf.txt");
}

}  // namespace
