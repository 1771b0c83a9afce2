#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Translation.h"

namespace {

// Sets the current language for one test and puts the previous one back.
class LanguageScope {
public:
    explicit LanguageScope(const wxString& code) : previous(currentLanguage()) {
        setCurrentLanguage(code);
    }
    ~LanguageScope() { setCurrentLanguage(previous); }

private:
    wxString previous;
};

TEST(TranslationTest, TranslateFallsBackToEnglishThenToTheKey) {
    const wxString english = lookupTranslation("SETTINGS_MENU_ITEM", "EN-US");
    ASSERT_EQ(english, "Advanced Settings...");
    const wxString german = lookupTranslation("SETTINGS_MENU_ITEM", "DE-DE");
    ASSERT_FALSE(german.empty());
    ASSERT_NE(german, english);

    struct Case {
        const char* language;
        const char* key;
        wxString expected;
    };
    const Case cases[] = {
        {"DE-DE", "SETTINGS_MENU_ITEM", german},
        // A stored code in lower case selects no block.
        {"de-de", "SETTINGS_MENU_ITEM", english},
        // Before start-up sets it the language is empty: the first empty
        // line is taken as a code line and the next line ends the block.
        {"", "SETTINGS_MENU_ITEM", english},
        {"XX-XX", "SETTINGS_MENU_ITEM", english},
        // Only the Chinese block has it.
        {"EN-US", "VIEW_VIDEO_MENU_ITEM", "VIEW_VIDEO_MENU_ITEM"},
        {"ZH-CN", "VIEW_VIDEO_MENU_ITEM", lookupTranslation("VIEW_VIDEO_MENU_ITEM", "ZH-CN")},
        // A server's plain message is no key and comes back as it is.
        {"FR-FR", "Device firmware 1.2 is out of date", "Device firmware 1.2 is out of date"},
        {"EN-US", "", ""},
        // Keys compare whole: neither a prefix nor a longer key matches.
        {"EN-US", "AUTO_USE_OFF", "Auto-use is now off"},
        {"EN-US", "AUTO_USE_OFF_FOR_HUB", "Auto-use is now off for this server"},
        {"EN-US", "AUTO_USE", "AUTO_USE"},
        // Blanks around stored values are not part of them.
        {"EN-US", "NIMBREL_CONFIG_FOR", "Nimbrel Configuration for"},
        {"EN-US", "QUIT_WHILE_USING_MSG",
         "You are currently using USB devices.\n\nAre you sure you want to quit?"},
        // Only backslash-n is an escape; the column separators stay for
        // their user to split.
        {"EN-US", "MANAGE_IGNORES_COLUMN_HEADINGS", "Vendor Id\\tProduct Id\\tSerial Number"},
    };
    for (const Case& c : cases) {
        LanguageScope scope(c.language);
        EXPECT_EQ(translate(c.key), c.expected) << c.language << " " << c.key;
    }
    EXPECT_FALSE(lookupTranslation("VIEW_VIDEO_MENU_ITEM", "ZH-CN").empty());
}

TEST(TranslationTest, EveryLanguageNameIsShownInEveryLanguage) {
    for (const LanguageInfo& shownIn : supportedLanguages()) {
        for (const LanguageInfo& named : supportedLanguages()) {
            EXPECT_FALSE(lookupTranslation(named.nameKey, shownIn.code).empty())
                << named.nameKey << " in " << shownIn.code;
        }
    }
}

TEST(TranslationTest, LookupFollowsTheTableFormat) {
    // A hand-made table: CR LF and CR line ends, a key repeated, a block that
    // lacks a key, a line without "=" that ends a block early.
    const LanguageTable table(
        "EN-US\r\n"
        "GREETING\t\t=  Hello \r\n"
        "FAREWELL\t=Bye\\nnow\n"
        "GREETING\t=Second\n"
        "ONLY_ENGLISH\t=English only\n"
        "\n"
        "FR-FR\r"
        "GREETING\t=Bonjour\n"
        "broken line\n"
        "FAREWELL\t=Au revoir\n"
        "\n"
        "IT-IT\n"
        "GREETING\t=\n");

    EXPECT_EQ(table.lookup("GREETING", "EN-US"), "Hello");
    EXPECT_EQ(table.lookup("FAREWELL", "EN-US"), "Bye\nnow");
    EXPECT_EQ(table.lookup("GREETING", "FR-FR"), "Bonjour");
    EXPECT_EQ(table.lookup("FAREWELL", "FR-FR"), "") << "the block ended at the broken line";
    EXPECT_EQ(table.lookup(" GREETING", "EN-US"), "") << "the requested key is not trimmed";
    EXPECT_EQ(table.lookup("GREETING", "FR-FR "), "") << "codes compare exactly";

    EXPECT_EQ(table.translate("FAREWELL", "FR-FR"), "Bye\nnow");
    EXPECT_EQ(table.translate("ONLY_ENGLISH", "FR-FR"), "English only");
    EXPECT_EQ(table.translate("GREETING", "IT-IT"), "Hello") << "an empty value counts as missing";
    EXPECT_EQ(table.translate("MISSING", "FR-FR"), "MISSING");

    const LanguageTable empty("");
    EXPECT_EQ(empty.translate("GREETING", "EN-US"), "GREETING");
}

TEST(TranslationTest, LayoutTranslationReplacesWholeKeysOnly) {
    // Shorter keys stand first here on purpose: replacement must not depend
    // on the order of the table.
    const LanguageTable table(
        "EN-US\n"
        "USE_MENU_ITEM\t=Use\n"
        "DEVICE_IN_USE_MENU_ITEM\t=Busy\n"
        "PORT_TEXT\t=Port\n"
        "USB_PORT_TEXT\t=USB Port\n"
        "TITLE\t=Latency (Low & Consistent <best>)\n"
        "MULTI\t=One\\nTwo\n"
        "\n"
        "DE-DE\n"
        "USE_MENU_ITEM\t=Verwenden\n");

    const wxString layout =
        "<label>USE_MENU_ITEM</label><label>DEVICE_IN_USE_MENU_ITEM</label>"
        "<label>USB_PORT_TEXT</label><label>PORT_TEXT</label>"
        "<title>TITLE</title><label>MULTI</label><label>UNKNOWN_KEY</label>";
    EXPECT_EQ(table.translateText(table.translateText(layout, "DE-DE"), "EN-US"),
              "<label>Verwenden</label><label>Busy</label>"
              "<label>USB Port</label><label>Port</label>"
              "<title>Latency (Low &amp; Consistent &lt;best&gt;)</title>"
              "<label>One\nTwo</label><label>UNKNOWN_KEY</label>");
    EXPECT_EQ(table.translateText(layout, "XX-XX"), layout);
}

TEST(TranslationTest, CompiledInLayoutTranslationKeepsOverlappingKeysApart) {
    const wxString layout =
        "<object class=\"wxMenuItem\" name=\"autoShareServerMenuItem\">"
        "<label>AUTO_USE_DEVICES_ON_HUB_MENU_ITEM</label></object>"
        "<object class=\"wxMenuItem\" name=\"shareServerMenuItem\">"
        "<label>USE_DEVICES_ON_HUB_MENU_ITEM</label></object>"
        "<label>UNINSTALL_SERVICE_TEXT</label><label>USB_PORT_TEXT</label>";
    for (const LanguageInfo& language : supportedLanguages()) {
        const wxString translated =
            translateText(translateText(layout, language.code), "EN-US");
        for (const char* key : {"AUTO_USE_DEVICES_ON_HUB_MENU_ITEM", "USE_DEVICES_ON_HUB_MENU_ITEM",
                                "UNINSTALL_SERVICE_TEXT", "USB_PORT_TEXT"}) {
            EXPECT_NE(translated.Find("<label>" + lookupTranslation(key, language.code) + "</label>"),
                      wxNOT_FOUND)
                << language.code << " " << key << " in " << translated;
        }
        EXPECT_NE(translated.Find("name=\"shareServerMenuItem\""), wxNOT_FOUND);
    }
}

TEST(TranslationTest, LookupsFromManyThreadsAgree) {
    LanguageScope scope("DE-DE");
    const wxString expected = translate("QUIT_WHILE_USING_MSG");
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (translate("QUIT_WHILE_USING_MSG") != expected) ++mismatches;
                if (std::string(translate("OK_BUTTON_LABEL").utf8_str()).empty()) ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
