// What a page may be before the layout loader sees it: its size, how deep
// its elements nest and how many there are, and the constructs that nest or
// repeat elements where no scan of the text sees it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "PageShape.h"

namespace {

std::string times(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string nested(size_t levels) { return times("<x>", levels) + times("</x>", levels); }

TEST(PageShape, SmallBoundsTable) {
    admin::PageBounds bounds;
    bounds.maxBytes = 120;
    bounds.maxDepth = 3;
    bounds.maxElements = 6;
    bounds.maxObjects = 3;
    bounds.maxTextPiecesTimesBytes = 200;
    const std::string costly = "it has a text of 20 bytes in 11 lines and references, more than a page may (200 lines "
                               "times bytes, a line counting once more for every 64 bytes)";
    const std::pair<std::string, std::string> cases[] = {
        {"<a><b><c></c></b></a>", ""},
        {"<a><b><c><d/></c></b></a>", ""},  // an empty element opens no level
        {"<a><b><c><d></d></c></b></a>", "it nests elements more than 3 levels deep, deeper than a page may"},
        {"<?xml version=\"1.0\"?><a><!-- <b><c><d><e> --><![CDATA[<b><c><d><e>]]></a>", ""},
        {"<a t=\"x>y\" u='<'><b><c v=\"/\"></c></b></a>", ""},  // '>' and '/' in quoted values
        {"<a><b/><b/><b/><b/><b/></a>", ""},
        {"<a><b/><b/><b/><b/><b/><b/></a>", "it has more than the 6 elements a page may have"},
        {"<a><object/><object/><object></object></a>", ""},
        {"<a><object/><object/><object></object><object/></a>",
         "it has more than the 3 objects (windows, sizers, menu items) a page may have"},
        {"<!DOCTYPE a [<!ENTITY e \"<x>\">]><a>&e;</a>", "it has a document type declaration"},
        {"<a><object_ref ref=\"a\"/></a>", "it refers to other objects of the layout (object_ref)"},
        {"<a b=\"" + std::string(111, 't') + "\"/>", ""},  // 120 bytes
        {"<a b=\"" + std::string(112, 't') + "\"/>", "it is 121 bytes, more than the 120 bytes a page may have"},
        // A text is read piece by piece: lines and references count.
        {"<a>" + times("x\n", 9) + "</a>", ""},
        {"<a>" + times("x\n", 10) + "</a>", costly},
        {"<a><![CDATA[" + times("x\n", 10) + "]]></a>", costly},
        {"<a>" + times("&lt;", 10) + "</a>", "it has a text of 40 bytes in 11 lines and references, more than a "
                                               "page may (200 lines times bytes, a line counting once more for "
                                               "every 64 bytes)"},
        {"<a>" + times("x\n", 5) + "<!-- -->" + times("x\n", 5) + "</a>", costly},  // one text to the reader
        {"<a>" + times("x\n", 5) + "<b/>" + times("x\n", 5) + "</a>", ""},           // two
        // Broken markup ends the scan: the XML reader refuses it there.
        {"<a><b><c></c></b></a></a></a><x><x><x><x>", ""},
        {"<a><!-- never closed <b><c><d><e>", ""},
    };
    for (const auto& [page, why] : cases) EXPECT_EQ(admin::pageRefusal(page, bounds), why) << page;
}

TEST(PageShape, DefaultBoundsLeaveRealPagesAlone) {
    std::ifstream in(ORV_ADMIN_PAGE_SOURCE, std::ios::binary);
    std::stringstream page;
    page << in.rdbuf();
    ASSERT_GT(page.str().size(), 10000u);
    EXPECT_EQ(admin::pageRefusal(page.str()), "");
    EXPECT_EQ(admin::pageRefusal(nested(256)), "");
    EXPECT_EQ(admin::pageRefusal(nested(257)), "it nests elements more than 256 levels deep, deeper than a page may");
    // What ended the client: some tens of thousands of levels.
    EXPECT_EQ(admin::pageRefusal(nested(30000)), "it nests elements more than 256 levels deep, deeper than a page may");
    EXPECT_EQ(admin::pageRefusal(times("<x/>", 20001)), "it has more than the 20000 elements a page may have");
    EXPECT_EQ(admin::pageRefusal("<r>" + times("<object class=\"wxButton\"><label>x</label></object>", 1000) + "</r>"),
              "");
    EXPECT_EQ(admin::pageRefusal("<r>" + times("<object class=\"wxButton\"><label>x</label></object>", 1001) + "</r>"),
              "it has more than the 1000 objects (windows, sizers, menu items) a page may have");
    // Scripts as long as pages have, and far longer.
    auto script = [](size_t lines, size_t bytes) {
        return "<a><![CDATA[" + times(std::string(bytes / lines - 1, 'x') + "\n", lines) + "]]></a>";
    };
    EXPECT_EQ(admin::pageRefusal(script(3000, 160 << 10)), "");
    EXPECT_EQ(admin::pageRefusal(script(16000, 32 << 10)), "");
    EXPECT_NE(admin::pageRefusal(script(6000, 160 << 10)), "");
    EXPECT_NE(admin::pageRefusal(script(500000, 2000000)), "");
    // One long line costs the reader more than its lines say.
    EXPECT_EQ(admin::pageRefusal(script(1, 240000)), "");
    EXPECT_EQ(admin::pageRefusal(script(1, 600000)),
              "it has a text of 600000 bytes in 2 lines and references, more than a page may (1073741824 lines times "
              "bytes, a line counting once more for every 64 bytes)");
    EXPECT_EQ(admin::pageSizeRefusal(2u << 20), "");
    EXPECT_EQ(admin::pageSizeRefusal((2u << 20) + 1), "it is 2097153 bytes, more than the 2097152 bytes a page may have");
}

}  // namespace
