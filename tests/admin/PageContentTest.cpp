// What a page may be built from: the classes and properties of plain
// controls and their layout, nothing that names a file or a URL, and what
// the toolkit must build and lay out charged against bounds.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "PageContent.h"
#include "PageShape.h"

#include <wx/mstream.h>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

namespace pagecontenttest {

// Repeats whole strings, so it can build runs of multi-byte characters and of tags, which the fill
// constructor of std::string cannot. A count of 0 gives an empty string.
std::string times(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A page whose dialog holds `controls`, with `more` beside the dialog.
std::string page(const std::string& controls, const std::string& more = "") {
    // The parts are joined as raw text and nothing is escaped. The controls land directly in the
    // dialog's vertical box sizer, so they have to be sizer items or spacers to form a valid page,
    // and what goes into the second argument becomes a sibling of the dialog under the root. The
    // one-letter title is charged as a text too, which shifts the totals in the bounds tests by
    // one line and one character.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource xmlns=\"http://www.wxwidgets.org/wxxrc\">"
           "<object class=\"wxDialog\" name=\"mainDialog\"><title>t</title>"
           "<object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>" +
           controls + "</object></object>" + more +
           "<object class=\"script\" name=\"script\"><![CDATA[Log(\"x\")]]></object></resource>\n";
}

// The properties come before the object, inside the sizer item itself, so flags, borders and
// ratios given here belong to the item and not to the control. The object is not checked in any
// way: passing two of them, or a complete item, is how the structure test makes an item the loader
// would not build.
std::string item(const std::string& object, const std::string& properties = "") {
    return "<object class=\"sizeritem\">" + properties + object + "</object>";
}

// The text goes in unescaped, so a case can hand over character references such as &#10; or a real
// child element and have the XML parser see them. The extra properties follow the label inside the
// same control. The fixed name "l" is what the expected refusals quote.
std::string label(const std::string& text, const std::string& more = "") {
    return item("<object class=\"wxStaticText\" name=\"l\"><label>" + text + "</label>" + more + "</object>");
}

// Each entry gets a short text of its own (i0, i1, ...), so a case built with this runs into the
// item bounds rather than the bound on one text's length. The class can be swapped because a combo
// box keeps its entries in the same content element as a choice.
std::string choice(size_t items, const char* cls = "wxChoice") {
    std::string content;
    for (size_t i = 0; i < items; ++i) content += "<item>i" + std::to_string(i) + "</item>";
    return item("<object class=\"" + std::string(cls) + "\" name=\"c\"><content>" + content + "</content></object>");
}

// Reads a page under the default bounds. An empty result means that the page is taken; anything
// else is the full sentence that says why not, and the tests compare it word for word.
std::string refusal(const std::string& text) { return admin::pageContentRefusal(text); }

TEST(PageContent, RealPagesAndEveryAllowedClassPass) {
    // The path comes from the build. Reading in binary mode keeps the line ends as they are in the
    // file, so the checks see the same bytes on each platform.
    std::ifstream in(ORV_ADMIN_PAGE_SOURCE, std::ios::binary);
    std::stringstream fixture;
    fixture << in.rdbuf();
    // A file that could not be opened leaves the stream empty, and a text that is no XML gets no
    // refusal (see the end of this test). Without this check a wrong path would let the next
    // expectation pass without a page having been looked at.
    ASSERT_GT(fixture.str().size(), 10000u);
    EXPECT_EQ(refusal(fixture.str()), "");

    // Everything a page may be built from, in one page as a designer would
    // write it.
    const std::string all = page(
        item("<object class=\"wxPanel\" name=\"p\"><style>wxTAB_TRAVERSAL</style><bg>#ffffff</bg>"
             "<object class=\"wxFlexGridSizer\"><cols>2</cols><rows>0</rows><vgap>4</vgap><hgap>4d</hgap>"
             "<growablecols>1:2</growablecols><flexibledirection>wxBOTH</flexibledirection>"
             "<nonflexiblegrowmode>wxFLEX_GROWMODE_SPECIFIED</nonflexiblegrowmode>" +
             label("Name:",
                   "<wrap>200</wrap><font><size>11.5</size><weight>bold</weight><family>swiss</family>"
                   "<face>Sans</face><underlined>0</underlined></font>") +
             item("<object class=\"wxTextCtrl\" name=\"t\"><value>v</value><maxlength>64</maxlength>"
                  "<hint>h</hint><tooltip>tip</tooltip><help>help</help><size>200,-1</size></object>") +
             item("<object class=\"wxComboBox\" name=\"cb\"><content><item>a</item></content><selection>0</selection>"
                  "<value>a</value></object>") +
             choice(3) +
             item("<object class=\"wxCheckBox\" name=\"x\"><label>_Check</label><checked>1</checked></object>") +
             item("<object class=\"wxRadioButton\" name=\"r\" platform=\"unix\"><label>R</label><value>1</value>"
                  "<style>wxRB_GROUP</style></object>") +
             "<object class=\"spacer\"><size>10,10</size></object></object></object>") +
            item("<object class=\"wxStaticBoxSizer\"><orient>wxVERTICAL</orient><label>Box</label>"
                 "<object class=\"sizeritem\"><option>1</option><flag>wxALL|wxEXPAND</flag><border>5</border>"
                 "<minsize>10,10</minsize><ratio>1,1</ratio><object "
                 "class=\"wxStaticLine\"><style>wxLI_HORIZONTAL</style>"
                 "</object></object></object>") +
            item("<object class=\"wxStaticBox\" name=\"sb\"><label>Frame</label></object>") +
            item("<object class=\"wxScrolledWindow\" name=\"sw\"><scrollrate>5,5</scrollrate>"
                 "<object class=\"wxWrapSizer\"><orient>wxHORIZONTAL</orient>" +
                 item("<object class=\"wxButton\" name=\"b\"><label>B</label><default>1</default></object>") +
                 "</object></object>") +
            item("<object class=\"wxGridSizer\"><cols>2</cols>" + label("a") + label("b") + "</object>") +
            item("<object class=\"wxNotebook\" name=\"n\"><object class=\"notebookpage\"><label>One</label>"
                 "<selected>1</selected><object class=\"wxPanel\"/></object></object>") +
            item("<object class=\"wxChoicebook\" name=\"cbk\"><object class=\"choicebookpage\"><label>One</label>"
                 "<object class=\"wxPanel\"/></object></object>") +
            item("<object class=\"wxListbook\" name=\"lbk\"><object class=\"listbookpage\"><label>One</label>"
                 "<object class=\"wxPanel\"/></object></object>") +
            item("<object class=\"wxSimplebook\" name=\"sbk\"><object class=\"simplebookpage\">"
                 "<object class=\"wxPanel\"/></object></object>") +
            item("<object class=\"wxStdDialogButtonSizer\"><object class=\"button\"><object class=\"wxButton\" "
                 "name=\"wxID_OK\"><label>OK</label></object></object></object>"),
        "<object class=\"wxMenu\" name=\"m\"><label>Menu</label><object class=\"wxMenuItem\" name=\"mi\">"
        "<label>Item</label><accel>Ctrl+A</accel><help>h</help><checkable>1</checkable><checked>0</checked>"
        "<enabled>1</enabled></object><object class=\"separator\"/><object class=\"break\"/>"
        "<object class=\"wxMenu\" name=\"sub\"><label>Sub</label><object class=\"wxMenuItem\"><radio>1</radio>"
        "<label>R</label></object></object></object>"
        "<object class=\"wxPanel\" name=\"spare\" subclass=\"\" base=\"EditPanel\"/>");
    // The page has to pass both checks, the one of its shape and the one of its content. A class
    // or property added to what pages may use belongs in the page above, so that a later change
    // that refuses it by mistake shows here.
    EXPECT_EQ(admin::pageRefusal(all), "");
    EXPECT_EQ(refusal(all), "");
    // What the loader refuses itself is left to it.
    EXPECT_EQ(refusal("<?xml version=\"1.0\"?> this is not XML <"), "");
    // The root is not a resource element, so the content check does not judge what stands below
    // it: even a class refused elsewhere brings no refusal here.
    EXPECT_EQ(refusal("<?xml version=\"1.0\"?><other><object class=\"wxHtmlWindow\"/></other>"), "");
}

// Classes that read or list local files or URLs, parse markup of the
// server's choosing, or are not what a page needs; and properties that name
// a file or a URL. Each is named in the refusal.
TEST(PageContent, OtherClassesAndPropertiesAreRefused) {
    // Each entry pairs a page with its whole refusal, so the wording is part of what is tested.
    // The class is judged before the properties: an HTML window with a url is refused for its
    // class, while the same url in a panel is refused as a property. An object's name is quoted
    // where it has one and left away where it has none.
    const std::pair<std::string, std::string> cases[] = {
        {page(item("<object class=\"wxHtmlWindow\" name=\"h\"><htmlcode><![CDATA[" + times("<b>", 20000) +
                   "]]></htmlcode></object>")),
         "it has an object of the class wxHtmlWindow, which a page may not have"},
        {page(item("<object class=\"wxHtmlWindow\"><url>file:///etc/passwd</url></object>")),
         "it has an object of the class wxHtmlWindow, which a page may not have"},
        {page(item("<object class=\"wxGenericDirCtrl\"><defaultfolder>/</defaultfolder></object>")),
         "it has an object of the class wxGenericDirCtrl, which a page may not have"},
        {page(item("<object class=\"wxStaticBitmap\"><bitmap>/etc/passwd</bitmap></object>")),
         "it has an object of the class wxStaticBitmap, which a page may not have"},
        {page(item("<object class=\"wxBitmapButton\"/>")),
         "it has an object of the class wxBitmapButton, which a page may not have"},
        {page(item("<object class=\"wxAnimationCtrl\"><animation>/x.gif</animation></object>")),
         "it has an object of the class wxAnimationCtrl, which a page may not have"},
        {page(item("<object class=\"wxFilePickerCtrl\"/>")),
         "it has an object of the class wxFilePickerCtrl, which a page may not have"},
        {page(item("<object class=\"wxDirPickerCtrl\"/>")),
         "it has an object of the class wxDirPickerCtrl, which a page may not have"},
        {page(item("<object class=\"wxHyperlinkCtrl\"><url>file:///etc</url></object>")),
         "it has an object of the class wxHyperlinkCtrl, which a page may not have"},
        {page(item("<object class=\"wxRadioBox\"/>")),
         "it has an object of the class wxRadioBox, which a page may not have"},
        {page(item("<object class=\"wxListBox\"/>")),
         "it has an object of the class wxListBox, which a page may not have"},
        {page(item("<object class=\"wxGridBagSizer\"/>")),
         "it has an object of the class wxGridBagSizer, which a page may not have"},
        {page(item("<object class=\"unknown\" name=\"u\"/>")),
         "it has an object of the class unknown, which a page may not have"},
        {page(item("<object/>")), "it has an object without a class, which a page may not have"},
        {page("", "<object class=\"wxBitmap\" name=\"b\">/etc/passwd</object>"),
         "it has an object of the class wxBitmap, which a page may not have"},
        {page("", "<object class=\"wxIcon\" name=\"i\">/etc/passwd</object>"),
         "it has an object of the class wxIcon, which a page may not have"},
        {page("", "<object class=\"wxFrame\" name=\"f\"/>"),
         "it has an object of the class wxFrame, which a page may not have"},
        {page(item("<object class=\"wxButton\" name=\"ok\"><label>OK</label><bitmap>/etc/passwd</bitmap></object>")),
         "its wxButton \"ok\" has the property bitmap, which a page may not have"},
        {page(item("<object class=\"wxButton\"><pressed stock_id=\"wxART_QUESTION\"/></object>")),
         "its wxButton has the property pressed, which a page may not have"},
        {"<?xml version=\"1.0\"?><resource><object class=\"wxDialog\" name=\"mainDialog\"><icon>/etc/passwd</icon>"
         "</object></resource>",
         "its wxDialog \"mainDialog\" has the property icon, which a page may not have"},
        {page("",
              "<object class=\"wxMenu\" name=\"m\"><object class=\"wxMenuItem\" name=\"i\"><bitmap>/a.png"
              "</bitmap></object></object>"),
         "its wxMenuItem \"i\" has the property bitmap, which a page may not have"},
        {page(item("<object class=\"wxNotebook\"><imagelist><bitmap>/a.png</bitmap></imagelist></object>")),
         "its wxNotebook has the property imagelist, which a page may not have"},
        {page(item("<object class=\"wxNotebook\"><object class=\"notebookpage\"><image>0</image></object></object>")),
         "its notebookpage has the property image, which a page may not have"},
        {page(item("<object class=\"wxStaticBoxSizer\"><windowlabel><object class=\"wxCheckBox\"/></windowlabel>"
                   "</object>")),
         "its wxStaticBoxSizer has the property windowlabel, which a page may not have"},
        {page(item("<object class=\"wxPanel\"><url>file:///etc/passwd</url></object>")),
         "its wxPanel has the property url, which a page may not have"},
        {page(item("<object class=\"wxPanel\" subclass=\"wxHtmlWindow\"/>")),
         "its wxPanel has the attribute subclass, which a page may not have"},
        {page(label("<b>x</b>")),
         "its wxStaticText \"l\" has an element b inside its property label, which a page "
         "may not have"},
        {page(item("<object class=\"wxChoice\"><content><object class=\"wxChoice\"/></content></object>")),
         "its wxChoice has an element object inside its property content, which a page may not have"},
        {page(label("x", "<font><encoding>x-unknown</encoding></font>")),
         "its wxStaticText \"l\" has an element encoding inside its property font, which a page may not have"},
        {page("", "<ids-range name=\"r\" size=\"2000000000\"/>"),
         "it has an element ids-range outside any object, which a page may not have"},
        {page(item("<object class=\"wxDialog\" name=\"inner\"/>")),
         "it has a wxDialog inside another object; a page's dialog stands at the top only"},
        {page("", "<object class=\"script\" name=\"more\"><label>x</label></object>"),
         "its script \"more\" has the property label, which a page may not have"},
        // What the log shows of a name is short and on one line.
        {page(item("<object class=\"wxButton\" name=\"a&#10;b" + std::string(60, 'c') +
                   "\"><bitmap>x</bitmap>"
                   "</object>")),
         "its wxButton \"a?b" + std::string(37, 'c') + "...\" has the property bitmap, which a page may not have"},
    };
    // The last entry shows how a name is cut for the message: its line break becomes a question
    // mark, and after 40 characters ("a?b" and 37 times "c") three dots stand for the rest.
    for (const auto& [text, why] : cases) {
        // Each of these pages has to pass the shape check first. That proves that the content
        // check is what stops it, and that neither check can be dropped in the belief that the
        // other covers it. The text is cut to 300 characters in a failure's output because one of
        // the pages holds 20,000 tags.
        EXPECT_EQ(admin::pageRefusal(text), "") << "within the shape of a page: " << text.substr(0, 300);
        EXPECT_EQ(refusal(text), why) << text.substr(0, 300);
    }
    // Refused by its shape already, and here too.
    EXPECT_EQ(refusal(page(item("<object_ref ref=\"mainDialog\"/>"))),
              "it refers to other objects of the layout (object_ref)");
}

// What the toolkit must build and lay out, charged: items of lists, lines
// and characters of texts, each and in all, and the numbers of the layout.
TEST(PageContent, ChargesTable) {
    // The bounds are set far below the defaults so that short texts can reach them, and they are
    // inclusive: a page that exactly meets a bound is taken and one step more is refused. Most
    // bounds below therefore have a passing case right before a failing one.
    admin::PageContentBounds bounds;
    // Holds for one list of either class: 4 entries pass and 5 are refused.
    bounds.maxItems = 4;
    // Counted over the lists together. Two lists of 3 make 6 and pass; one more list with a single
    // entry makes 7 and is refused, although each list on its own is within its bound of 4.
    bounds.maxItemsInAll = 6;
    // Counts characters and not bytes, so 20 Chinese characters of three bytes each pass. A change
    // of script is added on top of the characters: one Chinese character and 19 Latin letters are
    // 20 characters with one change, 20 + 32 = 52, and are refused.
    bounds.maxTextCharacters = 20;
    // Lines are line ends plus one, so three line ends make the 4 lines that are refused. Where a
    // label has a wrap width, each blank counts as a possible line end as well: "a b c d" is one
    // line without the width and 4 lines with it.
    bounds.maxTextLines = 3;
    // The title takes 1 of these. Two labels of 20 bring the sum to 41 and pass; a third one of 10
    // makes 51 and is refused, though no single label is over its own bound.
    bounds.maxCharactersInAll = 50;
    // The title is one line here too. Labels of 3, 3 and 1 lines make 1 + 3 + 3 + 1 = 8 and pass;
    // with 2 lines in the last one the sum is 9.
    bounds.maxLinesInAll = 8;
    // Both numbers of a pair are held against this, and a trailing d does not exempt a number:
    // "500,501d" is refused for its second half. A -1, which leaves a dimension to the toolkit,
    // passes.
    bounds.maxPixels = 500;
    // Covers columns, rows, growable indexes and proportions. The digits have to be judged by
    // value without overflowing: 21 digits that are mostly leading zeros are still 10 and refused,
    // and 99999999999999999999, which does not fit into 64 bits, has to count as too large and not
    // wrap round to something small.
    bounds.maxCount = 9;
    // Fractions count, so 30 passes and 30.5 does not, and blanks round the number are accepted.
    // An exponent is refused for its form, before its size matters: "1e30" is reported as no plain
    // number.
    bounds.maxFontPoints = 30;
    // A factor of the window's own font size and not a number of points, which is why it has a
    // bound of its own: 3 would be harmless as points but is refused as a factor.
    bounds.maxRelativeFontSize = 2;
    // The dialog's title "t" counts one line and one character.
    const std::pair<std::string, std::string> cases[] = {
        {page(choice(4)), ""},
        {page(choice(5)), "its wxChoice \"c\" has 5 items, more than the 4 a list may have"},
        {page(choice(5, "wxComboBox")), "its wxComboBox \"c\" has 5 items, more than the 4 a list may have"},
        {page(choice(3) + choice(3)), ""},
        {page(choice(3) + choice(3) + choice(1)), "its lists have more than the 6 items a page may have in all"},
        {page(label(std::string(20, 'x'))), ""},
        {page(label(std::string(21, 'x'))),
         "its wxStaticText \"l\" has a label of 21 characters, more than the 20 a "
         "text may have"},
        {page(label(times("\xe4\xb8\xad", 20))), ""},  // characters, not bytes
        // A change of script or direction weighs as 32 characters.
        {page(label("\xe4\xb8\xad" + std::string(19, 'x'))),
         "its wxStaticText \"l\" has a label of 52 characters (its change of script or direction counted as 32), "
         "more than the 20 a text may have"},
        {page(label("a\nb\nc")), ""},
        {page(label("a\nb\nc\nd")), "its wxStaticText \"l\" has a label of 4 lines, more than the 3 a text may have"},
        {page(label("a\r\nb\r\nc")), ""},  // CR LF is one line end...
        {page(label("a\rb\rc\rd")), "its wxStaticText \"l\" has a label of 4 lines, more than the 3 a text may have"},
        {page(label("a&#10;b&#10;c&#10;d")),
         "its wxStaticText \"l\" has a label of 4 lines, more than the 3 a text may have"},
        {page(label("a\\nb\\rc\\nd")),  // ...and so are the loader's own
         "its wxStaticText \"l\" has a label of 4 lines, more than the 3 a text may have"},
        {page(label("a&#13;b&#13;c&#13;d")),
         "its wxStaticText \"l\" has a label of 4 lines, more than the 3 a text may have"},
        {page(label("a\xe2\x80\xa8"
                    "b\xe2\x80\xa9"
                    "c\xc2\x85"
                    "d")),
         "its wxStaticText \"l\" has a label of 4 lines, more than the 3 a text may have"},
        {page(label("a b c d")), ""},
        {page(label("a b c", "<wrap>100</wrap>")), ""},  // a wrapped label breaks at blanks
        {page(label("a b c d", "<wrap>100</wrap>")),
         "its wxStaticText \"l\" has a label of 4 lines, more than the 3 a text may have"},
        {page(item("<object class=\"wxTextCtrl\" name=\"t\"><style>wxTE_MULTILINE</style><value>1\n2\n3\n4</value>"
                   "</object>")),
         "its wxTextCtrl \"t\" has a value of 4 lines, more than the 3 a text may have"},
        {page(item("<object class=\"wxButton\"><tooltip>" + std::string(21, 't') + "</tooltip></object>")),
         "its wxButton has a tooltip of 21 characters, more than the 20 a text may have"},
        {page(item("<object class=\"wxChoice\"><content><item>" + std::string(21, 'i') + "</item></content></object>")),
         "its wxChoice has an item of 21 characters, more than the 20 a text may have"},
        {page(label(std::string(20, 'x')) + label(std::string(20, 'x'))), ""},
        {page(label(std::string(20, 'x')) + label(std::string(20, 'x')) + label(std::string(10, 'x'))),
         "its texts have more than the 50 characters a page may have in all"},
        {page(label("a\nb\nc") + label("a\nb\nc") + label("a")), ""},
        {page(label("a\nb\nc") + label("a\nb\nc") + label("a\nb")),
         "its texts have more than the 8 lines a page may have in all"},
        {page("", "<object class=\"wxMenu\"><object class=\"wxMenuItem\"><label>a\nb\nc\nd</label></object></object>"),
         "its wxMenuItem has a label of 4 lines, more than the 3 a text may have"},
        // Numbers of the layout.
        {page(item("<object class=\"wxFlexGridSizer\"><cols>9</cols></object>")), ""},
        {page(item("<object class=\"wxFlexGridSizer\"><cols>2000000000</cols></object>")),
         "its wxFlexGridSizer has 2000000000 in its property cols, more than the 9 a page may use"},
        {page(item("<object class=\"wxGridSizer\"><rows>000000000000000000010</rows></object>")),
         "its wxGridSizer has 000000000000000000010 in its property rows, more than the 9 a page may use"},
        {page(item("<object class=\"wxFlexGridSizer\"><growablecols>0,99999999999999999999</growablecols></object>")),
         "its wxFlexGridSizer has 0,99999999999999999999 in its property growablecols, more than the 9 a page may "
         "use"},
        {page("<object class=\"sizeritem\"><option>10</option><object class=\"wxPanel\"/></object>"),
         "its sizeritem has 10 in its property option, more than the 9 a page may use"},
        {page(item("<object class=\"wxPanel\"><size>500,-1</size></object>")), ""},
        {page(item("<object class=\"wxPanel\"><size>500,501d</size></object>")),
         "its wxPanel has 500,501d in its property size, more than the 500 pixels a page may use"},
        {page("<object class=\"sizeritem\"><border>2147483647</border><object class=\"wxPanel\"/></object>"),
         "its sizeritem has 2147483647 in its property border, more than the 500 pixels a page may use"},
        {page(label("x", "<wrap>501</wrap>")),
         "its wxStaticText \"l\" has 501 in its property wrap, more than the 500 pixels a page may use"},
        {page(label("x", "<font><size>30</size></font>")), ""},
        {page(label("x", "<font><size> 12.5 </size></font>")), ""},
        {page(label("x", "<font><size>30.5</size></font>")),
         "its wxStaticText \"l\" has a font size of 30.5 points, more than the 30 a page may use"},
        {page(label("x", "<font><size>1e30</size></font>")),
         "its wxStaticText \"l\" has a font size \"1e30\" that is not a plain number"},
        {page(label("x", "<font><relativesize>3</relativesize></font>")),
         "its wxStaticText \"l\" has a font size of 3 times the window's, more than the 2 a page may use"},
    };
    // The bounds are handed in here, so this calls the check itself and not the helper above,
    // which uses the defaults.
    for (const auto& [text, why] : cases) EXPECT_EQ(admin::pageContentRefusal(text, bounds), why) << text;
}

// The default bounds leave pages as real ones are far inside them, and hold
// pages that held the window for seconds outside (a list of 2,000 items
// took the toolkit 3 s, a label of 4,000 short lines a second; the program's
// own test sends the larger ones seen).
TEST(PageContent, DefaultBounds) {
    // Taken from the type's own defaults, so the passing cases follow a changed default by
    // themselves. The refusals spell the numbers out (500 items, 100 lines, 4000 characters), so
    // such a change fails here until the texts are changed too.
    const admin::PageContentBounds bounds;
    EXPECT_EQ(refusal(page(choice(bounds.maxItems))), "");
    EXPECT_EQ(refusal(page(choice(2000))), "its wxChoice \"c\" has 2000 items, more than the 500 a list may have");
    // One line end fewer than the bound, and then a last line without one: 99 line ends and the
    // final "x" make exactly 100 lines.
    EXPECT_EQ(refusal(page(label(times("x\n", bounds.maxTextLines - 1) + "x"))), "");
    // The text ends in a line end, and the empty line after it counts: 4,000 line ends make 4,001
    // lines.
    EXPECT_EQ(refusal(page(label(times("x\n", 4000)))),
              "its wxStaticText \"l\" has a label of 4001 lines, more than the 100 a text may have");
    EXPECT_EQ(refusal(page(label(std::string(bounds.maxTextCharacters, 'x')))), "");
    // One character over the bound, in a single line without blanks, so neither the line count nor
    // a change of script can be what refuses it.
    EXPECT_EQ(refusal(page(label(std::string(bounds.maxTextCharacters + 1, 'x')))),
              "its wxStaticText \"l\" has a label of 4001 characters, more than the 4000 a text may have");
}

// A page read and left as the loader gets it: its refusal, the first thing
// left out, and the page as left.
struct Left {
    std::string refusal;
    // Empty when nothing was left out.
    std::string firstLeftOut;
    // Taken from the reading's own count and not from the length of its list.
    size_t leftOut = 0;
    // The document written out again after the reading, so it shows what was removed or rewritten
    // in it.
    std::string text;
};

// Runs the other entry point of the content check, the one that works on a loaded document and may
// change it. The bounds default to the usual ones, so a test names them only when it needs small
// ones.
Left leave(const std::string& text, const admin::PageContentBounds& bounds = {}) {
    // The stream reads straight from the string's buffer and does not copy it, so the text has to
    // stay alive until the load is done.
    wxMemoryInputStream in(text.data(), text.size());
    wxXmlDocument document;
    // Not fatal, so after a failed load the test goes on with whatever the document holds. A case
    // whose text is not well-formed XML is reported here first, and its later failures follow from
    // that.
    EXPECT_TRUE(document.Load(in, "UTF-8")) << text;
    // The document is edited in place by this call. It has to come before the save below, or the
    // text returned would be the page as it came in.
    const admin::PageContentReading reading = admin::readPageContent(document, bounds);
    wxStringOutputStream out;
    // Without indentation no line breaks or blanks are put between the elements. The tests search
    // for runs of several elements, such as "</content></object>", which would not be found in an
    // indented text.
    document.Save(out, wxXML_NO_INDENTATION);
    // The list may be empty, and taking the front of an empty vector is undefined, so the empty
    // string is chosen first.
    return {reading.refusal, reading.leftOut.empty() ? std::string() : reading.leftOut.front(), reading.leftOutCount,
            std::string(out.GetString().utf8_str())};
}

// Values the loader would write a complaint to the log for (or assert on)
// are left out of the page before it reads them, each list keeping what the
// loader knows, once; the page is taken, and one record says what went.
TEST(PageContent, ValuesTheLoaderWouldComplainOfAreLeftOut) {
    struct Case {
        std::string controls;  // inside the dialog's vertical box, or beside the dialog for a menu
        std::string kept;      // what the page holds as left ("" when the property goes)
        std::string gone;      // what it no longer holds
        std::string said;      // the first thing told left out
        // Says where the markup goes: inside the dialog, or beside it as a menu has to be. The
        // last entry of the table is the one that sets it.
        bool menu = false;
    };
    // Left open on purpose. Each case adds the properties it needs and then closes the object
    // itself, so an entry that forgets the closing tag is no XML and fails at the load.
    const std::string button = "<object class=\"wxButton\" name=\"b\"><label>b</label>";
    // Take the growable columns "0,0,5,1:2,x" in a sizer of 2 columns: the second 0 is a repeat, 5
    // is beyond the indexes 0 and 1, and x is no number. These 3 go and "0,1:2" stays. Which of
    // two clashing flags goes depends on the sizer: in the vertical box an alignment to the right
    // removes the expansion, while in the grid the expansion stays and the centring goes. Where
    // several things go, the last text is just the first of them.
    const Case cases[] = {
        {item(button + "<style>wxBU_LEFT|x|wxBU_LEFT|y</style></object>"), "<style>wxBU_LEFT</style>", "x|",
         "its wxButton \"b\": 2 names in its style the loader does not know (\"x\", ...)"},
        {item(button + "<style>wxBU_LEFT|wxBU_LEFT</style></object>"), "<style>wxBU_LEFT</style>", "",
         "its wxButton \"b\": 1 name given again in its style"},
        // An extra style's bits mean another style in the style.
        {item("<object class=\"wxTextCtrl\" name=\"t\"><style>wxWS_EX_PROCESS_UI_UPDATES</style><hint>h</hint></object>"),
         "<hint>h</hint>", "<style>",
         "its wxTextCtrl \"t\": the style wxWS_EX_PROCESS_UI_UPDATES, which is an extra style"},
        {item(button + "<exstyle>wxBU_LEFT|wxWS_EX_BLOCK_EVENTS</exstyle></object>"),
         "<exstyle>wxWS_EX_BLOCK_EVENTS</exstyle>", "wxBU_LEFT", "its wxButton \"b\": the style wxBU_LEFT, which is no extra style"},
        {item(button + "<style>wxBORDER_SUNKEN|wxSUNKEN_BORDER|wxBORDER_SIMPLE</style></object>"),
         "<style>wxBORDER_SUNKEN|wxSUNKEN_BORDER</style>", "SIMPLE",
         "its wxButton \"b\": the style wxBORDER_SIMPLE, a second border"},
        {item("<object class=\"wxCheckBox\" name=\"c\"><style>wxCHK_2STATE|wxCHK_3STATE</style></object>"),
         "<style>wxCHK_2STATE</style>", "wxCHK_3STATE",
         "its wxCheckBox \"c\": the style wxCHK_3STATE, as the check box has two states"},
        {item("<object class=\"wxCheckBox\" name=\"c\"><style>wxCHK_ALLOW_3RD_STATE_FOR_USER</style><checked>2</checked>"
              "</object>"),
         "<object class=\"wxCheckBox\" name=\"c\"/>", "<style>",
         "its wxCheckBox \"c\": the style wxCHK_ALLOW_3RD_STATE_FOR_USER, as the check box has two states"},
        {item("<object class=\"wxTextCtrl\" name=\"t\"><style>wxTE_MULTILINE|wxTE_PASSWORD</style><hint>h</hint>"
              "<maxlength>9</maxlength></object>"),
         "<style>wxTE_MULTILINE</style>", "<hint>",
         "its wxTextCtrl \"t\": the style wxTE_PASSWORD, as the field has several lines"},
        // A sizer item's alignment across its box sizer's line only, once a
        // direction, and not with an expansion it undoes.
        {item(button + "</object>", "<flag>wxALL|wxALIGN_CENTER_VERTICAL</flag>"), "<flag>wxALL</flag>", "CENTER_VERTICAL",
         "its sizeritem: its flag wxALIGN_CENTER_VERTICAL, which aligns along its sizer's line"},
        {item(button + "</object>", "<flag>wxEXPAND|wxALIGN_RIGHT</flag>"), "<flag>wxALIGN_RIGHT</flag>", "EXPAND",
         "its sizeritem: its flag wxEXPAND, which its alignment undoes"},
        {item(button + "</object>", "<flag>wxALIGN_LEFT|wxALIGN_RIGHT</flag>"), "<flag>wxALIGN_LEFT</flag>",
         "RIGHT", "its sizeritem: its flag wxALIGN_RIGHT, a second alignment in one direction"},
        {item("<object class=\"wxGridSizer\"><cols>1</cols>" + item(button + "</object>", "<flag>wxEXPAND|wxALIGN_CENTER</flag>") +
              "</object>"),
         "<flag>wxEXPAND</flag>", "CENTER", "its sizeritem: its flag wxALIGN_CENTER, which other flags undo"},
        {item("<object class=\"wxFlexGridSizer\"><cols>2</cols><growablecols>0,0,5,1:2,x</growablecols>" +
              item(button + "</object>") + "</object>"),
         "<growablecols>0,1:2</growablecols>", "5",
         "its wxFlexGridSizer: 3 entries of its growablecols not an index within its 2 columns or given again (\"0\")"},
        {item("<object class=\"wxBoxSizer\"><orient>wxHORIZONTAL|wxVERTICAL</orient>" + item(button + "</object>") +
              "</object>"),
         "", "wxHORIZONTAL|",
         "its wxBoxSizer: its orient \"wxHORIZONTAL|wxVERTICAL\", which is neither wxHORIZONTAL nor wxVERTICAL"},
        {item(button + "<fg>no colour</fg><bg>#abc</bg><ownfg>Light Gray</ownfg><ownbg>rgb(1, 2, 300)</ownbg></object>"),
         "<bg>#abc</bg><ownfg>Light Gray</ownfg>", "<fg>",
         "its wxButton \"b\": its fg \"no colour\", which the loader does not read as a colour"},
        {item(button + "<size>10,x</size><minsize>10,10d</minsize></object>", "<border>5d</border><ratio>1,1d</ratio>"),
         "<border>5d</border>", "<ratio>", "its sizeritem: its ratio \"1,1d\", which the loader does not read as a size"},
        {item("<object class=\"wxChoice\" name=\"c\"><content><item>a</item></content><selection>1</selection></object>"),
         "<item>a</item></content></object>", "<selection>", "its wxChoice \"c\": its selection \"1\", beyond its items"},
        {item("<object class=\"wxCheckBox\" name=\"c\"><checked>2</checked></object>"), "", "<checked>",
         "its wxCheckBox \"c\": its checked \"2\", which is not a state the check box has"},
        {item(button + "<font><weight>heavyish</weight><face>a,b,c,d,e</face><size>9</size></font></object>"),
         "<font><size>9</size></font>", "heavyish",
         "its wxButton \"b\": its font's weight \"heavyish\", which the loader does not read"},
        {item("<object class=\"wxNotebook\" name=\"n\"><object class=\"notebookpage\"><selected>1</selected>"
              "<object class=\"wxPanel\"/></object><object class=\"notebookpage\"><selected>1</selected>"
              "<object class=\"wxPanel\"/></object></object>"),
         "<object class=\"notebookpage\"><object class=\"wxPanel\"/></object></object>", "",
         "its wxNotebook \"n\": a page marked shown after another one"},
        {"<object class=\"wxMenu\" name=\"m\"><object class=\"wxMenuItem\" name=\"q\"><label>Quit\\tBogus</label>"
         "<accel>Crtl+Q</accel><radio>1</radio><checkable>1</checkable></object><object class=\"wxMenuItem\" name=\"o\">"
         "<label>Open\\tCtrl+Shift+O</label><accel>F12</accel></object></object>",
         "<label>Quit</label><radio>1</radio></object>", "Crtl",
         "its wxMenuItem \"q\": the shortcut after the tab of its label, which the toolkit does not read", true},
    };
    for (const Case& c : cases) {
        // The same helper builds both kinds of page, so the menu case has an empty dialog and the
        // others have nothing beside it.
        const Left left = leave(c.menu ? page("", c.controls) : page(c.controls));
        // Leaving a value out and refusing the page are separate results: none of these mistakes
        // may cost the page itself.
        EXPECT_EQ(left.refusal, "") << c.controls;
        EXPECT_EQ(left.firstLeftOut, c.said) << c.controls;
        // An entry without a kept text makes no claim here; what it tests is that the property is
        // gone.
        if (!c.kept.empty()) {
            EXPECT_NE(left.text.find(c.kept), std::string::npos) << left.text;
        }
        // The guard is needed: searching for an empty text succeeds at position 0, so the
        // expectation below would fail for each entry that leaves this field empty. The search
        // covers the whole page and not just the control, so a text such as "5" must not occur
        // anywhere else in the page either.
        if (!c.gone.empty()) {
            EXPECT_EQ(left.text.find(c.gone), std::string::npos) << left.text;
        }
        // What is left, read again, is taken as it is.
        EXPECT_EQ(leave(left.text).leftOut, 0u) << left.text;
    }
    // Numbers the loader reads keep: leading zeros give a number no size.
    EXPECT_EQ(leave(page(item(button + "</object>", "<border>000000000005</border><option> +1</option>"))).leftOut, 0u);
    // The menu's other item keeps its shortcuts.
    const Left menu = leave(page("", cases[std::size(cases) - 1].controls));
    // This relies on the menu entry being the last of the table. A new case has to go in before
    // it, or the lookup above picks the wrong one.
    EXPECT_NE(menu.text.find("<label>Open\\tCtrl+Shift+O</label><accel>F12</accel>"), std::string::npos) << menu.text;
    // All three belong to the first item: the shortcut after the tab in its label, its accelerator
    // "Crtl+Q", and the checkable property that clashes with radio. The second item adds nothing
    // to the count.
    EXPECT_EQ(menu.leftOut, 3u);

    // The dialog stays enabled and shown, with its title bar's close button.
    const Left dialog =
        leave("<?xml version=\"1.0\"?><resource><object class=\"wxDialog\" name=\"mainDialog\"><enabled>0</enabled>"
              "<hidden>1</hidden><style>wxRESIZE_BORDER</style></object></resource>");
    EXPECT_EQ(dialog.refusal, "");
    // The enabled and the hidden property. The style names added to the dialog are not counted, as
    // nothing of the page was lost by them.
    EXPECT_EQ(dialog.leftOut, 2u);
    EXPECT_EQ(dialog.firstLeftOut,
              "its wxDialog: the property enabled, as a page's dialog is always enabled and shown");
    // The page's own style comes first and keeps its place; the three names it did not give are
    // appended. A dialog that names a style replaces the default one, so without them it would
    // have neither a title bar nor a close button.
    EXPECT_NE(dialog.text.find("<style>wxRESIZE_BORDER|wxCAPTION|wxSYSTEM_MENU|wxCLOSE_BOX</style>"), std::string::npos)
        << dialog.text;
    EXPECT_EQ(dialog.text.find("<enabled>"), std::string::npos);
    // A real page keeps all it has.
    std::ifstream in(ORV_ADMIN_PAGE_SOURCE, std::ios::binary);
    std::stringstream fixture;
    fixture << in.rdbuf();
    // A page in real use must come through without a single value taken out. If this fails after a
    // rule was added, the rule is too strict for pages as they are. A file that was not read fails
    // as well, since an empty text does not load.
    EXPECT_EQ(leave(fixture.str()).leftOut, 0u);
}

// What the loader would complain of in the page's structure, and what the
// toolkit takes seconds to build (windows nested deep, scrolled windows
// inside scrolled windows, many book pages, looks, checked marks, faces,
// texts of many combining marks or changes of direction) refuses the page.
// A multi-line field wraps its lines as its page asks (what a line costs
// at the field's width is measured once the page is laid out). Nothing is
// said of it in the log.
TEST(PageContent, MultiLineFieldsWrapAsTheirPageAsks) {
    // The list varies the place of the multi-line style among the others and ends with a wrap
    // style on a field that is not multi-line. The reading has to leave each of them as written,
    // even the last, where the style has no lines to wrap.
    for (const char* style : {"wxTE_MULTILINE", "wxTE_MULTILINE|wxTE_CHARWRAP", "wxTE_CHARWRAP|wxTE_READONLY|wxTE_MULTILINE",
                              "wxTE_MULTILINE|wxTE_WORDWRAP", "wxTE_MULTILINE|wxTE_DONTWRAP",
                              "wxTE_MULTILINE|wxHSCROLL|wxTE_CHARWRAP", "wxTE_CHARWRAP"}) {
        // 3,999 letters without a blank stay one below the default bound of 4,000 characters for a
        // text, and they are a single line by the line count. The case is therefore about the
        // longest kind of line a field may be given, not about a text that is too long.
        const Left left = leave(page(item(std::string("<object class=\"wxTextCtrl\" name=\"t\"><style>") + style +
                                          "</style><value>" + std::string(3999, 'w') + "</value></object>")));
        EXPECT_EQ(left.refusal, "") << style;
        EXPECT_EQ(left.leftOut, 0u) << style;
        // Looks for the style element as a whole, so a changed order of the names would fail as
        // much as a missing one.
        EXPECT_NE(left.text.find(std::string("<style>") + style + "</style>"), std::string::npos)
            << style << ": " << left.text.substr(0, 400);
    }
}

// Each bound set here is small enough to be passed by a few objects. Those not set keep their
// defaults, and the cases on combining marks and changes of direction at the end of the table rely
// on that.
TEST(PageContent, StructureTheLoaderWouldNotBuildAndCostlyContentAreRefused) {
    admin::PageContentBounds bounds;
    // The dialog is the first window and the innermost control counts as well. Two panels give
    // dialog, panel, panel, button, which is 4 and passes; with a third panel the button already
    // stands inside 4 windows and is refused.
    bounds.maxWindowDepth = 4;
    // The scrolled window itself is included, so a bound of 2 lets it stand inside one other. That
    // is why the refusal speaks of "the 1" and not of 2.
    bounds.maxScrolledDepth = 2;
    // Summed over the books of the page: one notebook with 2 pages passes, while two notebooks
    // with 1 and 2 pages make 3 and do not.
    bounds.maxBookPages = 2;
    // Each property counts, whatever its value. Two colours and a variant make 3 and pass; adding
    // even an empty font makes 4.
    bounds.maxLooks = 3;
    // Check boxes and radio buttons share this count, and just those that are on are charged: a
    // radio button with the value 0 is free, one with the value 1 is the second mark and refused.
    bounds.maxChecked = 1;
    // The font and ownfont properties share this count, so the second button is refused although
    // it uses the other property. Fonts that name no face are not charged here, though they do
    // count among the looks.
    bounds.maxFontsWithFace = 1;
    // Unlike the text of the same name in the test of left out values, this is a complete sizer
    // item. It can stand directly in a sizer, and putting it into another item gives the invalid
    // nesting of the first case.
    const std::string button = item("<object class=\"wxButton\"><label>b</label></object>");
    // Builds from the inside out: each turn wraps what is there in a box sizer, a window of the
    // given class and a sizer item. The sizers do not count as windows, so a depth of 3 adds 3 to
    // the nesting. With 3 scrolled windows the button would be too deep as well, but the innermost
    // scrolled window encloses it and is refused first.
    const auto nest = [&](const char* cls, int depth) {
        std::string inner = button;
        for (int i = 0; i < depth; ++i)
            inner = item("<object class=\"" + std::string(cls) + "\"><object class=\"wxBoxSizer\">" + inner +
                         "</object></object>");
        return inner;
    };
    // Makes one notebook with n pages. Each page holds a single empty panel because a page without
    // exactly one window is refused for its structure, which would hide the count being tested.
    const auto pages = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += "<object class=\"notebookpage\"><object class=\"wxPanel\"/></object>";
        return item("<object class=\"wxNotebook\">" + out + "</object>");
    };
    // The Hebrew case in numbers: 64 pairs of a letter and a digit are 128 characters with 127
    // changes between them, and 128 + 127 * 32 = 4192, over the default of 4,000. The Chinese and
    // Japanese text after it has 1,500 characters and passes, which it could not if its changes
    // were charged.
    const std::pair<std::string, std::string> cases[] = {
        {page(item(button + button)),
         "its sizeritem holds what the loader would not build: it holds one window or sizer, and nothing else"},
        {page("<object class=\"sizeritem\"/>"),
         "its sizeritem holds what the loader would not build: it holds one window or sizer, and nothing else"},
        {page(item("<object class=\"wxChoicebook\"><object class=\"notebookpage\"><object class=\"wxPanel\"/>"
                   "</object></object>")),
         "its notebookpage stands where the loader would not build it: it stands in a wxNotebook only"},
        {page(item("<object class=\"wxNotebook\"><object class=\"notebookpage\"/></object>")),
         "its notebookpage holds what the loader would not build: it holds one window, and nothing else"},
        {page("<object class=\"spacer\"><object class=\"wxPanel\"/></object>"),
         "its spacer holds what the loader would not build: it holds no objects"},
        {page(item("<object class=\"wxPanel\"><object class=\"spacer\"/></object>")),
         "its spacer stands where the loader would not build it: it stands in a sizer only"},
        {page("", "<object class=\"wxMenuItem\"/>"),
         "its wxMenuItem stands where the loader would not build it: it stands in a menu only"},
        {page(item("<object class=\"wxGridSizer\"><rows>1</rows><cols>1</cols>" + button + button + "</object>")),
         "its wxGridSizer has 2 items, more than its 1 by 1 cells"},
        {page(nest("wxPanel", 2)), ""},
        {page(nest("wxPanel", 3)), "its wxButton stands inside 4 windows, more than the 4 a page's windows may nest"},
        {page(nest("wxScrolledWindow", 2)), ""},
        {page(nest("wxScrolledWindow", 3)),
         "its wxScrolledWindow stands inside 2 scrolled windows, more than the 1 a scrolled window may stand in"},
        {page(pages(2)), ""},
        {page(pages(1) + pages(2)), "its books have more than the 2 pages a page's books may have in all"},
        {page(item("<object class=\"wxButton\"><fg>red</fg><bg>red</bg><variant>small</variant></object>")), ""},
        {page(item("<object class=\"wxButton\"><fg>red</fg><bg>red</bg><variant>small</variant><font/></object>")),
         "its windows are given more than the 3 fonts, colours and variants a page may give them"},
        {page(item("<object class=\"wxCheckBox\"><checked>1</checked></object>") +
              item("<object class=\"wxRadioButton\"><value>0</value></object>")),
         ""},
        {page(item("<object class=\"wxCheckBox\"><checked>1</checked></object>") +
              item("<object class=\"wxRadioButton\"><value>1</value></object>")),
         "it has more than the 1 check boxes, radio buttons and menu items shown checked a page may have"},
        {page(item("<object class=\"wxButton\"><font><face>a</face></font></object>") +
              item("<object class=\"wxButton\"><ownfont><face>b</face></ownfont></object>")),
         "its wxButton has a font naming a face, more than the 1 fonts of a page may"},
        {page(label("a" + times("\xcc\x81", 30))), ""},
        {page(label("a" + times("\xcc\x81", 31))),
         "its wxStaticText \"l\" has a label of 31 combining marks in a row, more than the 30 a text may have"},
        // Hebrew letters and digits change direction at each digit; Chinese
        // and Japanese scripts mixed count as one.
        {page(label(times("\xd7\x90" "1", 64))),
         "its wxStaticText \"l\" has a label of 4192 characters (its 127 changes of script or direction counted as "
         "32 each), more than the 4000 a text may have"},
        {page(label(times("\xe4\xb8\xad\xe3\x81\x82\xe3\x82\xa2", 500))), ""},
    };
    // Goes through the reading of a loaded document, under the small bounds. Just the refusal is
    // compared, so values that the reading leaves out on the way do not matter to these cases.
    for (const auto& [text, why] : cases) EXPECT_EQ(leave(text, bounds).refusal, why) << text;
}

}  // namespace pagecontenttest
