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
    bounds.maxDepth = 3;
    bounds.maxElements = 6;
    bounds.maxObjects = 3;
    bounds.maxAttributes = 3;
    bounds.maxTextPiecesTimesBytes = 200;
    const std::string unit = "(200 lines times bytes, a line counting once more for every 64 bytes)";
    const std::string costly = "it has a text of 20 bytes in 11 lines and references, more than a page may " + unit;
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
        {"<a b='=' c='==' d=\"=\"/>", ""},  // '=' in quoted values
        {"<a b='' c='' d='' e=''/>", "it has an element with 4 attributes, more than the 3 an element may have"},
        // A text is read piece by piece: lines and references count.
        {"<a>" + times("x\n", 9) + "</a>", ""},
        {"<a>" + times("x\n", 10) + "</a>", costly},
        {"<a>" + times("x\r", 10) + "</a>", costly},  // a line may end in CR alone...
        {"<a>" + times("\r\n", 9) + "</a>", ""},     // ...or in CR LF, one line
        {"<a><![CDATA[" + times("x\n", 10) + "]]></a>", costly},
        {"<a>" + times("&lt;", 10) + "</a>",
         "it has a text of 40 bytes in 11 lines and references, more than a page may " + unit},
        {"<a>" + times("x\n", 5) + "<!-- -->" + times("x\n", 5) + "</a>", costly},  // one text to the reader
        {"<a>" + times("x\n", 5) + "<b/>" + times("x\n", 5) + "</a>", ""},           // two
        // A run of markup is read again for every block: as costly as a
        // text of its size on one line, whatever it holds.
        {"<!--" + std::string(93, 'x') + "-->", ""},
        {"<!--" + std::string(120, 'x') + "-->", "it has a comment of 127 bytes, more than a page may " + unit},
        {"<a b=\"" + std::string(120, 'x') + "\"/>", "it has a tag of 129 bytes, more than a page may " + unit},
        {"<" + std::string(120, 'a') + "/>", "it has a tag of 123 bytes, more than a page may " + unit},
        {"<a" + std::string(120, ' ') + "/>", "it has a tag of 124 bytes, more than a page may " + unit},
        {"<a" + std::string(120, '\n') + "/>", "it has a tag of 124 bytes, more than a page may " + unit},
        {"<a></a" + std::string(120, ' ') + ">", "it has a tag of 124 bytes, more than a page may " + unit},
        {"<?a " + std::string(120, 'x') + "?>",
         "it has a processing instruction of 126 bytes, more than a page may " + unit},
        // ...and so is what the reader reads before it refuses what is
        // never closed.
        {"<a><!-- never closed <b><c><d><e>", ""},
        {"<a><!--" + std::string(120, 'x'), "it has a comment of 124 bytes, more than a page may " + unit},
        {"<a><b c=\"" + std::string(120, 'x'), "it has a tag of 126 bytes, more than a page may " + unit},
        {"<a></a" + std::string(120, ' '), "it has a tag of 123 bytes, more than a page may " + unit},
        {"<?a" + std::string(120, ' '), "it has a processing instruction of 123 bytes, more than a page may " + unit},
        {"<a><![CDATA[" + times("x\n", 10), costly},
        // What each costs adds up over the page.
        {"<a><!--" + std::string(93, 'x') + "--></a>",
         "its texts and markup together would cost the XML reader 203 lines times bytes, more than a page may " +
             unit},
        {"<r><a>" + times("x\n", 6) + "</a><a>" + times("x\n", 6) + "</a></r>", ""},
        {"<r><a>" + times("x\n", 6) + "</a><a>" + times("x\n", 6) + "</a><a>" + times("x\n", 6) + "</a></r>",
         "its texts and markup together would cost the XML reader 272 lines times bytes, more than a page may " +
             unit},
        // Broken markup ends the scan: the XML reader refuses it there.
        {"<a><b><c></c></b></a></a></a><x><x><x><x>", ""},
    };
    for (const auto& [page, why] : cases) EXPECT_EQ(admin::pageRefusal(page, bounds), why) << page;

    admin::PageBounds sized;
    sized.maxBytes = 120;
    EXPECT_EQ(admin::pageRefusal("<a b=\"" + std::string(111, 't') + "\"/>", sized), "");
    EXPECT_EQ(admin::pageRefusal("<a b=\"" + std::string(112, 't') + "\"/>", sized),
              "it is 121 bytes, more than the 120 bytes a page may have");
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
    // Pages as large as a page may be, whose bulk is one run of markup or
    // many texts each within its bound: each held the main thread for
    // seconds.
    const auto wrapped = [](const std::string& inside) {
        return "<?xml version=\"1.0\"?>\n<resource>" + inside + "<object class=\"script\" name=\"script\">"
               "<![CDATA[Log(\"x\")]]></object></resource>\n";
    };
    const size_t bulk = (2u << 20) - 200;
    const std::pair<std::string, std::string> bulky[] = {
        {"<!--" + std::string(bulk, 'x') + "-->", "it has a comment of "},
        {"<object class=\"wxPanel\" name=\"" + std::string(bulk, 'x') + "\"/>", "it has a tag of "},
        {"<object class=\"wxPanel\"" + std::string(bulk, ' ') + "/>", "it has a tag of "},
        {"<?page " + std::string(bulk, 'x') + "?>", "it has a processing instruction of "},
        {"<" + std::string(bulk, 'x') + "/>", "it has a tag of "},
        {times("<label>" + times(std::string(63, 'x') + "\n", 2800) + "</label>", 11),
         "its texts and markup together would cost the XML reader "},
        {"<x" + times(" a=\"\"", 32000) + "/>", "it has an element with 32000 attributes, more than the 100 an "
                                                   "element may have"},
    };
    for (const auto& [inside, why] : bulky) {
        const std::string page = wrapped(inside);
        ASSERT_LE(page.size(), 2u << 20);
        EXPECT_EQ(admin::pageRefusal(page).rfind(why, 0), 0u) << admin::pageRefusal(page);
    }
    // Far below those, and far beyond what pages have, pass.
    EXPECT_EQ(admin::pageRefusal(wrapped("<!--" + std::string(200000, 'x') + "-->")), "");
    EXPECT_EQ(admin::pageRefusal(wrapped("<x a=\"" + std::string(200000, 'x') + "\"/>")), "");
    EXPECT_EQ(admin::pageRefusal(wrapped("<x" + times(" a=\"\"", 100) + "/>")), "");
    EXPECT_EQ(admin::pageRefusal(wrapped(times("<label>" + times(std::string(63, 'x') + "\n", 2800) + "</label>", 1))),
              "");
    EXPECT_EQ(admin::pageSizeRefusal(2u << 20), "");
    EXPECT_EQ(admin::pageSizeRefusal((2u << 20) + 1), "it is 2097153 bytes, more than the 2097152 bytes a page may have");
}

}  // namespace
