// The KVM feature's texts: the lookup as the block has always been read
// (including its search running on into later sections), the fallback to
// English, and the layout pass of the KVM settings layout.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KVMTranslation.h"
#include "LanguageScope.h"
#include "Utf8.h"

namespace {

struct TextCase {
    const char* language;
    const char* key;
    const char* expected;  // UTF-8
};

TEST(KVMTranslation, CompiledInBlockWithEnglishFallback) {
    const std::vector<TextCase> cases = {
        {"EN-US", "VIEW_MENU_ITEM", "View"},
        {"EN-US", "NOT_SURE_VIDEO_STR",
         "Not sure what Video Adapter to use, please right click and select Use on the adapter"},
        {"ZH-CN", "VIEW_MENU_ITEM", "查看被控端屏幕"},
        {"ZH-CN", "STOP_VIEWING_MENU_ITEM", "停止查看"},
        {"ZH-CN", "RELATIVE_MOUSE_RELEASE_STR", "（相对模式 — 按 CTRL+ALT%s 释放）"},
        // Chinese has no ATX texts: English stands in.
        {"ZH-CN", "ATX_STR", "ATX"},
        {"ZH-CN", "ATX_SHORT_PRESS_RESET_STR", "Short Press Reset Button"},
        {"ZH-CN", "ATX_SHORT_PRESS_POWER_STR", "Short Press Power Button"},
        {"ZH-CN", "ATX_LONG_PRESS_POWER_STR", "Long Press Power Button"},
        {"FR-FR", "GROUPING_MENU_ITEM", "Regroupement"},
        // A language the block has no section for: English throughout.
        {"PT-BR", "VIEW_MENU_ITEM", "View"},
        {"PT-BR", "ATX_STR", "ATX"},
        {"PT-BR", "SLEEPING_MOVE_MOUSE_STR", "Sleeping (move the mouse to wake up...)"},
        {"", "EMULATOR_MENU_ITEM", "Emulator"},
        // A key no section has comes back as it is.
        {"ZH-CN", "NO_SUCH_KVM_KEY", "NO_SUCH_KVM_KEY"},
        {"EN-US", "NO_SUCH_KVM_KEY", "NO_SUCH_KVM_KEY"},
        // Whole keys only: a key's beginning or end is not a key.
        {"EN-US", "VIEW_MENU", "VIEW_MENU"},
        {"EN-US", "MENU_ITEM", "MENU_ITEM"},
    };
    for (const TextCase& c : cases) {
        LanguageScope language(c.language);
        EXPECT_EQ(utf8(translateKVM(c.key)), c.expected) << c.language << " " << c.key;
    }
}

TEST(KVMTranslation, LookupIsATextSearchThatRunsOnIntoLaterSections) {
    const wxString block =
        "EN-US\nVIEW\t\t=View\nMODE\t=Mode\nMENU\t=Menu\nSPACED\t=  two\\nlines\t\n\n"
        "FR-FR\nVIEW\t=Vue\n\n"
        "DE-DE\nVIEW\t=Ansicht\nMODE\t=Modus\n";
    const std::vector<TextCase> cases = {
        {"EN-US", "VIEW", "View"},
        {"FR-FR", "VIEW", "Vue"},
        // French lacks MODE; the search finds German's line after it.
        {"FR-FR", "MODE", "Modus"},
        // ...and a key only English has is found by nobody after English.
        {"FR-FR", "MENU", "MENU"},
        {"DE-DE", "MENU", "MENU"},
        {"XX-XX", "VIEW", "VIEW"},
        // The value is kept as stored, blanks included; backslash-n breaks the line.
        {"EN-US", "SPACED", "  two\nlines\t"},
        // The first line feed, key, tab after the code: "MENU" does not match
        // the end of a longer key, and "VIE" not the beginning of "VIEW".
        {"EN-US", "VIE", "VIE"},
        {"EN-US", "ENU", "ENU"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(utf8(lookupKVMTranslation(block, c.language, c.key)), c.expected) << c.language << " " << c.key;

    // The cross-section match reaches translateKVM too: it is no miss, so no
    // English fallback.
    LanguageScope french("FR-FR");
    EXPECT_EQ(utf8(translateKVM(block, "MODE")), "Modus");
    EXPECT_EQ(utf8(translateKVM(block, "MENU")), "Menu");
}

TEST(KVMTranslation, LookupOfADamagedBlockGivesTheKey) {
    for (const char* block : {"EN-US\nKEY\tValue without equals\n", "EN-US\nKEY\t=no line break at the end",
                              "EN-US\nKEY =space, not tab\n", ""})
        EXPECT_EQ(utf8(lookupKVMTranslation(block, "EN-US", "KEY")), "KEY") << block;
}

TEST(KVMTranslation, SettingsLayoutPassTranslatesThenFillsInEnglish) {
    const wxString layout =
        "<object class=\"wxStaticText\"><label>IMAGE_FORMAT_LABEL</label></object>\n"
        "<object class=\"wxCheckBox\"><label>REMEMBER_LABEL</label></object>\n"
        "<object class=\"wxButton\"><label>ATX_STR</label></object>\n"
        "<object class=\"wxStaticText\"><label>NOT_A_KEY</label></object>\n";
    struct LayoutCase {
        const char* language;
        std::vector<const char*> labels;
    };
    const std::vector<LayoutCase> cases = {
        {"EN-US", {"Image Format", "Remember", "ATX", "NOT_A_KEY"}},
        {"ZH-CN", {"视频参数", "记住", "ATX", "NOT_A_KEY"}},
        {"DE-DE", {"Bildformat", "Merken", "ATX", "NOT_A_KEY"}},
        {"PT-BR", {"Image Format", "Remember", "ATX", "NOT_A_KEY"}},
    };
    for (const LayoutCase& c : cases) {
        const std::string out = utf8(translateKVMLayout(kvmLanguageBlock(), layout, c.language));
        std::string expected;
        const char* const classes[] = {"wxStaticText", "wxCheckBox", "wxButton", "wxStaticText"};
        for (size_t i = 0; i < c.labels.size(); ++i)
            expected += std::string("<object class=\"") + classes[i] + "\"><label>" + c.labels[i] + "</label></object>\n";
        EXPECT_EQ(out, expected) << c.language;
    }
}

TEST(KVMTranslation, LayoutPassReplacesWholeKeysAndEscapesValues) {
    const wxString block = "EN-US\nLABEL\t=Size & <Rate>\nSHORT\t=short\n\nFR-FR\nSHORT\t  =  court  \n";
    const wxString layout = "<label>LABEL</label><label>SHORT_LABEL</label><label>SHORT</label>";
    EXPECT_EQ(utf8(translateKVMLayout(block, layout, "FR-FR")),
              "<label>Size &amp; &lt;Rate&gt;</label><label>SHORT_LABEL</label><label>court</label>");
}

}  // namespace
