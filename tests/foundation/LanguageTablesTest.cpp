// Lint of the language tables compiled into the program: the main table, the
// KVM viewer's block and the administration pages' table. Every language has
// every key, no value is empty and every translation keeps the placeholders
// and escapes of its English text, so a format call can never read past its
// arguments.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "EmbeddedFiles.h"
#include "TableText.h"
#include "Translation.h"
#include "Utf8.h"

using tabletext::Block;
using tabletext::Entry;

namespace {

// Parses the table as UTF-8 bytes, so lengths and positions in the checks below count bytes, not
// characters. Faults go to the caller's vector; a test that does not look at them leaves that to
// the one that asserts the same table parses without faults.
std::vector<Block> parse(const wxString& text, std::vector<std::string>& faults) {
    return tabletext::parseBlocks(utf8(text), faults);
}

// Puts each fault on its own line, so one failure message shows them all.
std::string joined(const std::vector<std::string>& items) {
    std::string all;
    for (const std::string& item : items) all += item + "\n";
    return all;
}

// Keys of `block` that `reference` lacks are extras; keys `reference` has and
// `block` lacks are missing; shared keys must keep the reference's order.
void expectSameKeys(const Block& reference, const Block& block,
                    const std::set<std::string>& allowedExtras = {},
                    const std::set<std::string>& allowedMissing = {}) {
    // Holds the shared keys as `block` lists them, while `expected` holds them as the reference
    // does. With reference A, B, C and block A, X, C both become A, C; X is reported as an extra
    // and B as missing unless they are allowed. A key repeated in the block enters here twice but
    // there once, so it breaks the comparison too.
    std::vector<std::string> order;
    for (const Entry& entry : block.entries) {
        if (reference.find(entry.key) == nullptr) {
            EXPECT_TRUE(allowedExtras.count(entry.key))
                << block.code << " has a key English lacks: " << entry.key;
            // Even an allowed extra stays out of the order, so it may stand anywhere in the block.
            continue;
        }
        order.push_back(entry.key);
    }
    std::vector<std::string> expected;
    for (const Entry& entry : reference.entries) {
        if (block.find(entry.key) != nullptr) {
            expected.push_back(entry.key);
        } else {
            EXPECT_TRUE(allowedMissing.count(entry.key)) << block.code << " lacks " << entry.key;
        }
    }
    EXPECT_EQ(order, expected) << block.code << " lists its keys in another order";
}

void expectSameFormatting(const Block& reference, const Block& block) {
    for (const Entry& entry : block.entries) {
        const Entry* english = reference.find(entry.key);
        // Extra keys have no English text to compare with; expectSameKeys decides whether they may
        // exist.
        if (english == nullptr) continue;
        EXPECT_EQ(tabletext::placeholders(entry.value), tabletext::placeholders(english->value))
            << block.code << " " << entry.key << ": " << entry.value;
        // The table spells these escapes as two characters, a backslash and a letter, so that pair
        // is counted and not real line feeds or tabs.
        for (const char* escape : {"\\n", "\\t"}) {
            EXPECT_EQ(tabletext::countOf(entry.value, escape),
                      tabletext::countOf(english->value, escape))
                << block.code << " " << entry.key << " has another number of " << escape;
        }
    }
}

void expectNoDuplicatesOrEmptyValues(const Block& block) {
    std::set<std::string> seen;
    for (const Entry& entry : block.entries) {
        // The second member of insert's result is false when the key is already in the set, so the
        // repeated line is reported and not the first one.
        EXPECT_TRUE(seen.insert(entry.key).second) << block.code << " repeats " << entry.key;
        // With no key to name the entry by, the message shows its whole line.
        EXPECT_FALSE(entry.key.empty()) << block.code << ": " << entry.line;
        EXPECT_FALSE(entry.value.empty()) << block.code << " " << entry.key << " is empty";
    }
}

TEST(LanguageTablesTest, MainTableHasTheTenLanguagesInOrder) {
    std::vector<std::string> faults;
    std::vector<Block> blocks = parse(getEmbeddedFile("language.txt"), faults);
    EXPECT_TRUE(faults.empty()) << joined(faults);
    std::vector<std::string> codes;
    for (const Block& block : blocks) codes.push_back(block.code);
    // The expected codes come from the program's own list, so a language added there without a
    // block here, or in another place, fails the test.
    std::vector<std::string> expected;
    for (const LanguageInfo& language : supportedLanguages()) expected.push_back(language.code);
    EXPECT_EQ(codes, expected);
}

TEST(LanguageTablesTest, MainTableIsCompleteInEveryLanguage) {
    std::vector<std::string> faults;
    std::vector<Block> blocks = parse(getEmbeddedFile("language.txt"), faults);
    // Must stop the test, since front() on an empty vector is undefined.
    ASSERT_FALSE(blocks.empty());
    const Block& english = blocks.front();
    ASSERT_EQ(english.code, "EN-US");
    // A lower bound, so new keys can be added without touching this line; the comparison with each
    // block then demands them in the other languages.
    EXPECT_GE(english.entries.size(), 201u);

    // Keys that only the Chinese block may hold. They are passed as allowed extras for ZH-CN,
    // while the other blocks get an empty set.
    const std::set<std::string> chineseOnly = {"IMAGE_FORMAT_LABEL", "STOP_VIEWING_VIDEO_MENU_ITEM",
                                               "VIEW_VIDEO_MENU_ITEM"};
    for (const Block& block : blocks) {
        SCOPED_TRACE(block.code);
        expectNoDuplicatesOrEmptyValues(block);
        expectSameKeys(english, block, block.code == "ZH-CN" ? chineseOnly : std::set<std::string>{});
        expectSameFormatting(english, block);
        for (const Entry& entry : block.entries) {
            // Key, then tabs (spaces may follow them), then "=".
            std::size_t afterKey = entry.line.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
            // npos means the line has nothing but key characters; the index in the next check
            // needs a real position.
            ASSERT_NE(afterKey, std::string::npos) << entry.line;
            EXPECT_EQ(entry.line[afterKey], '\t') << entry.line;
            // Looks for a second "=" behind the first: "KEY\t=a=b" leaves "a=b", which fails.
            EXPECT_EQ(entry.line.substr(entry.line.find('=') + 1).find('='), std::string::npos)
                << "a value holds '=': " << entry.line;
            EXPECT_NE(entry.value, entry.key) << "untranslated: " << entry.line;
        }
        if (block.code == "ZH-CN") {
            // The allowance above only permits these keys; this check requires them.
            for (const std::string& key : chineseOnly) EXPECT_NE(block.find(key), nullptr) << key;
        }
    }
}

// The field labels of the properties dialogs stand in one column: each ends
// in its language's colon, as its neighbours do (an English "Product ID"
// stood there without one).
TEST(LanguageTablesTest, PropertiesLabelsEndInAColonInEveryLanguage) {
    std::vector<std::string> faults;
    for (const Block& block : parse(getEmbeddedFile("language.txt"), faults)) {
        SCOPED_TRACE(block.code);
        int labels = 0;
        for (const Entry& entry : block.entries) {
            // rfind with position 0 can match only at the start, so it serves as a prefix test.
            // The last six characters are then compared with "_LABEL".
            const bool propertiesLabel = (entry.key.rfind("DEVICE_PROPERTIES_", 0) == 0 ||
                                          entry.key.rfind("SERVER_PROPERTIES_", 0) == 0) &&
                                         entry.key.size() > 6 && entry.key.substr(entry.key.size() - 6) == "_LABEL";
            if (!propertiesLabel) continue;
            ++labels;
            // The colon is either the single ASCII byte or a sequence of three bytes, hence the
            // two length checks before the end of the value is read.
            const bool colon = entry.value.size() >= 1 && (entry.value.back() == ':' ||
                                                           (entry.value.size() >= 3 &&
                                                            entry.value.substr(entry.value.size() - 3) == "\xEF\xBC\x9A"));
            EXPECT_TRUE(colon) << entry.key << " =" << entry.value;
        }
        // Without this floor, renamed keys would match no label and the loop would pass without
        // checking anything.
        EXPECT_GE(labels, 16) << "the labels of both dialogs";
    }
}

TEST(LanguageTablesTest, LongerKeyStandsBeforeTheKeyItContains) {
    std::vector<std::string> faults;
    for (const Block& block : parse(getEmbeddedFile("language.txt"), faults)) {
        // Gives the key's index in the block, or the number of entries when it is not there.
        auto at = [&](const std::string& key) {
            auto it = std::find_if(block.entries.begin(), block.entries.end(),
                                   [&](const Entry& e) { return e.key == key; });
            return it - block.entries.begin();
        };
        // The second key is the tail of the first, so a search for the shorter text also matches
        // inside the longer key. The indexes must differ by exactly one: the keys have to be
        // neighbours, not merely in this order.
        EXPECT_EQ(at("AUTO_USE_DEVICES_ON_HUB_MENU_ITEM") + 1, at("USE_DEVICES_ON_HUB_MENU_ITEM"))
            << block.code;
    }
}

TEST(LanguageTablesTest, KVMBlockIsCompleteAndFindableBySubstring) {
    const wxString text = getKVMLanguageBlock();
    std::vector<std::string> faults;
    std::vector<Block> blocks = parse(text, faults);
    EXPECT_TRUE(faults.empty()) << joined(faults);
    ASSERT_GE(blocks.size(), 2u);
    const Block& english = blocks.front();
    ASSERT_EQ(english.code, "EN-US");
    EXPECT_EQ(english.entries.size(), 37u);

    // Collected from the English block by prefix, then used below as the keys the Chinese block
    // may lack.
    std::set<std::string> atxKeys;
    for (const Entry& entry : english.entries)
        if (entry.key.rfind("ATX_", 0) == 0) atxKeys.insert(entry.key);
    EXPECT_EQ(atxKeys.size(), 4u);

    // The unparsed text is needed as well, because the check on section codes concerns positions
    // in the whole text, which the blocks no longer show.
    const std::string raw = utf8(text);
    std::set<std::string> codes;
    for (const Block& block : blocks) {
        SCOPED_TRACE(block.code);
        codes.insert(block.code);
        expectNoDuplicatesOrEmptyValues(block);
        // Chinese lacks the four ATX keys, which are never looked up; it
        // stands last so a search for a key it lacks runs into no other
        // language.
        const bool chinese = block.code == "ZH-CN";
        expectSameKeys(english, block, {}, chinese ? atxKeys : std::set<std::string>{});
        expectSameFormatting(english, block);
        // The viewer finds a section by the first occurrence of its code and a
        // key by line feed, key, tab; the value is taken untrimmed.
        EXPECT_EQ(raw.find(block.code), raw.find(block.code + "\n")) << "code found elsewhere first";
        for (const Entry& entry : block.entries) {
            // Compares one character more than the key, so the line must begin with the key and a
            // tab must follow at once, with no blank before either.
            EXPECT_EQ(entry.line.compare(0, entry.key.size() + 1, entry.key + "\t"), 0) << entry.line;
            // Cut from the raw line without trimming. If it differs from the parsed value, the
            // viewer would show blanks that the parser had removed.
            std::string value = entry.line.substr(entry.line.find('=') + 1);
            EXPECT_EQ(value, entry.value) << "blanks around the value: " << entry.line;
        }
    }
    EXPECT_EQ(blocks.back().code, "ZH-CN");
    // Asks only that each supported language is present; apart from the first and last block, the
    // order is free here, unlike in the main table.
    for (const LanguageInfo& language : supportedLanguages()) EXPECT_TRUE(codes.count(language.code));
}

TEST(LanguageTablesTest, AdministrationTableKeepsQuotesTailsAndMarkup) {
    const std::string raw = utf8(getEmbeddedFile("ServerAdmin_language.txt"));
    // The look at the last two characters below needs a text at least that long.
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw.compare(0, 6, "ZH-CN\n"), 0);
    EXPECT_EQ(raw.substr(raw.size() - 2), "\n\n") << "the table ends with one empty line";
    EXPECT_NE(raw.substr(raw.size() - 3), "\n\n\n");

    std::vector<std::string> faults;
    // Drops the final line feed, so a table ending in "x=y\n\n" reaches the parser as "x=y\n",
    // without the closing empty line.
    std::vector<Block> blocks = tabletext::parseBlocks(raw.substr(0, raw.size() - 1), faults);
    EXPECT_TRUE(faults.empty()) << joined(faults);
    ASSERT_FALSE(blocks.empty());
    // This table has no English block, so the Chinese one is the reference for the others. The
    // messages of expectSameKeys still say English, but here they mean this block.
    const Block& chinese = blocks.front();
    EXPECT_EQ(chinese.entries.size(), 42u);
    // The keys are the English texts of the pages, escapes included, so they are looked up exactly
    // as written there.
    EXPECT_EQ(chinese.find("&amp;Apply")->value, "应用");
    EXPECT_EQ(chinese.find("\"Do you want to reboot the server?\"")->value, "\"您确定要重启服务器吗？\"");

    for (const Block& block : blocks) {
        SCOPED_TRACE(block.code);
        EXPECT_NE(block.code, "EN-US") << "English is the text of the pages themselves";
        expectNoDuplicatesOrEmptyValues(block);
        expectSameKeys(chinese, block);
        for (const Entry& entry : block.entries) {
            // Unlike the main table, no tabs or blanks may stand beside "=": the line must be
            // exactly key, "=", value.
            EXPECT_EQ(entry.line, entry.key + "=" + entry.value) << "blanks around '='";
            if (entry.key.front() == '"') {
                // A script literal: the translation is one literal too and keeps
                // what follows the closing quote (" + filename").
                std::string keyTail = entry.key.substr(entry.key.rfind('"'));
                // Exactly two quotes, with the first at the front, make the last one the closing
                // quote. For a key such as "Delete " + filename, the tail from that quote on must
                // be the same in the translation.
                EXPECT_EQ(tabletext::countOf(entry.value, "\""), 2u) << entry.line;
                ASSERT_EQ(entry.value.front(), '"') << entry.line;
                EXPECT_EQ(entry.value.substr(entry.value.rfind('"')), keyTail) << entry.line;
            } else {
                // Layout text is XML: escaped markup only.
                EXPECT_EQ(entry.value.find('<'), std::string::npos) << entry.line;
                // Each "&" must belong to one of the two escapes. "&amp;A & B" holds two
                // ampersands but one escape, so it fails, as would any other entity.
                EXPECT_EQ(tabletext::countOf(entry.value, "&"),
                          tabletext::countOf(entry.value, "&amp;") +
                              tabletext::countOf(entry.value, "&lt;"))
                    << entry.line;
            }
        }
    }
}

}  // namespace
