#pragma once
// A table of pages at the bounds a page may reach, made from the bounds
// themselves: every class a page may have, with every property it reads at
// its bound, alone and multiplied up to the page's totals (objects, texts,
// lines, items, book pages, nesting). Each page is within every bound, so
// the client must build it without one complaint of the layout loader and
// without holding its window for long; the tests that build them (in the
// window, and through the program with the control channel measured) set
// the bounds by what they cost.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "PageContent.h"
#include "PageShape.h"
#include "TextCost.h"

namespace pagetable {

struct TablePage {
    std::string name;
    std::string text;
    // Multiplied up to the page's totals: the costly ones, which the
    // program's own test sends.
    bool totals = false;
};

inline std::string times(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

inline std::string joined(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::string_view n : names) out += (out.empty() ? "" : "|") + std::string(n);
    return out;
}

// UTF-8 of one code point.
inline std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
}

// Kinds of text, each as costly as a text of the bound may be.
enum class Script { Latin, Marks, Directions, Scripts, RightToLeftNumbers };

class Table {
public:
    explicit Table(admin::PageContentBounds content = {}, admin::PageBounds shape = {})
        : c(content), s(shape) {}

    // A text charged the most one text may be, in the most lines: the
    // lines of Latin letters, or letters each with the most marks a text
    // may have in a row, or letters that change script or direction each.
    std::string text(Script script, size_t lines) const {
        lines = std::max<size_t>(1, std::min(lines, c.maxTextLines));
        const auto key = std::make_pair(script, lines);
        if (const auto it = texts.find(key); it != texts.end()) return it->second;
        const size_t room = c.maxTextCharacters - (lines - 1);  // the line ends are characters too
        std::vector<std::string> units;
        size_t charged = 0;
        const size_t change = admin::TextCost::kCharactersPerChange;
        for (size_t i = 0;; ++i) {
            std::string unit;
            size_t cost = 0;
            switch (script) {
                case Script::Latin:
                    unit = "x";
                    cost = 1;
                    break;
                case Script::Marks:
                    unit = "a" + times(utf8(0x301), admin::TextCost::kMostMarksInARow);
                    cost = 1 + admin::TextCost::kMostMarksInARow;
                    break;
                case Script::Directions:
                    unit = i % 2 ? utf8(0x5d0) : "a";
                    cost = 1 + (i ? change : 0);
                    break;
                case Script::Scripts: {
                    static const char32_t letters[] = {U'a', 0x436, 0x4e2d, 0x915, 0xe01, 0x10d0};
                    unit = utf8(letters[i % 6]);
                    cost = 1 + (i ? change : 0);
                    break;
                }
                case Script::RightToLeftNumbers:
                    unit = i % 2 ? "1" : utf8(0x5d0);
                    cost = 1 + (i ? change : 0);
                    break;
            }
            if (charged + cost > room) break;
            charged += cost;
            units.push_back(unit);
        }
        // Spread over the lines.
        std::string out;
        for (size_t i = 0; i < units.size(); ++i) {
            if (i && i % ((units.size() + lines - 1) / lines) == 0) out += "\n";
            out += units[i];
        }
        return texts[key] = out;
    }

    // A page whose dialog holds `controls`, and `menus` beside it.
    std::string page(const std::string& controls, const std::string& menus = "",
                     const std::string& dialogProperties = "") const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource xmlns=\"http://www.wxwidgets.org/wxxrc\">\n"
               "<object class=\"wxDialog\" name=\"mainDialog\"><title>Table</title>" +
               dialogProperties + "<object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>" + controls +
               "</object></object>\n" + menus +
               "<object class=\"script\" name=\"script\"><![CDATA[var table = 1\n]]></object>\n</resource>\n";
    }

    static std::string item(const std::string& object, const std::string& properties = "") {
        return "<object class=\"sizeritem\">" + properties + object + "</object>";
    }

    // A window's look of its own: none, a font and colours and a variant,
    // and the font naming faces too.
    enum class Look { None, Own, OwnWithFace };
    static constexpr size_t kLooksPerWindow = 6;

    // The properties every window reads, at their bounds. (No most size
    // with long texts: the toolkit complains of a window given less room
    // than its text takes, as every layout does.)
    std::string windowProperties(Look look, bool maxSize = true, bool switches = true) const {
        const std::string px = std::to_string(c.maxPixels);
        std::string out = "<pos>" + px + "," + px + "</pos><size>" + px + "," + px + "d</size><minsize>" + px + "," +
                          px + "</minsize>" + (maxSize ? "<maxsize>" + px + "," + px + "</maxsize>" : "") +
                          std::string(switches ? "<enabled>1</enabled><hidden>0</hidden>" : "") + "<focused>0</focused>"
                          "<exstyle>wxWS_EX_BLOCK_EVENTS|wxWS_EX_VALIDATE_RECURSIVELY|wxWS_EX_TRANSIENT|"
                          "wxWS_EX_CONTEXTHELP|wxWS_EX_PROCESS_IDLE|wxWS_EX_PROCESS_UI_UPDATES</exstyle>";
        if (look == Look::None) return out;
        out += "<fg>#102030</fg><bg>rgb(1, 2, 3)</bg><ownfg>RED</ownfg><ownbg>wxSYS_COLOUR_WINDOW</ownbg>"
               "<variant>large</variant>";
        out += "<font><size>" + std::to_string(static_cast<int>(c.maxFontPoints)) +
               "</size><style>italic</style><weight>bold</weight><family>swiss</family><underlined>1</underlined>"
               "<strikethrough>1</strikethrough>";
        if (look == Look::OwnWithFace) out += "<face>" + times("Sans,", c.maxFaceNames - 1) + "Serif</face>";
        out += "</font>";
        return out;
    }

    // The look of the `n`th of many windows: their own as long as the page's
    // looks allow, their faces as long as its fonts with a face allow.
    Look lookOf(size_t n) const {
        if (n >= c.maxLooks / kLooksPerWindow) return Look::None;
        return n < c.maxFontsWithFace ? Look::OwnWithFace : Look::Own;
    }

    std::string sizerItemProperties() const {
        return "<option>" + std::to_string(c.maxCount) + "</option><flag>wxALL|wxEXPAND|wxFIXED_MINSIZE</flag><border>" +
               std::to_string(c.maxPixels) + "</border><minsize>" + std::to_string(c.maxPixels) + ",1</minsize>"
               "<ratio>1,1</ratio>";
    }

    // One control of `cls` with every property it reads at its bound.
    // Its texts are at their bound, or short; `style` is one of its style
    // names (or none).
    std::string control(const std::string& cls, Script script, bool longTexts, Look look, size_t n,
                        const std::string& style = "") const {
        const std::string name = " name=\"" + cls.substr(2) + std::to_string(n) + "\"";
        const std::string label = longTexts ? text(script, c.maxTextLines) : text(script, 1).substr(0, 12);
        const std::string tip = "<tooltip>" + label + "</tooltip>";
        const std::string own =
            windowProperties(look, !longTexts) + (style.empty() ? "" : "<style>" + style + "</style>");
        if (cls == "wxStaticText" || cls == "wxButton" || cls == "wxCheckBox" || cls == "wxRadioButton" ||
            cls == "wxStaticBox")
            return "<object class=\"" + cls + "\"" + name + "><label>" + label + "</label>" +
                   (cls == "wxStaticText" ? "<wrap>" + std::to_string(c.maxPixels) + "</wrap>" : "") +
                   (cls == "wxCheckBox" ? "<checked>1</checked>" : "") + own + "</object>";
        if (cls == "wxTextCtrl")
            return "<object class=\"wxTextCtrl\"" + name + "><value>" + label + "</value>" +
                   (style == "wxTE_MULTILINE" ? ""
                                              : "<hint>h</hint><maxlength>" + std::to_string(c.maxCount) + "</maxlength>") +
                   own + "</object>";
        if (cls == "wxChoice" || cls == "wxComboBox") {
            // As many items as a list may have, as long as the page's
            // characters allow them all to be; or a few short ones.
            const size_t items = longTexts ? c.maxItems : 4;
            const size_t each = longTexts ? c.maxCharactersInAll / c.maxItemsInAll - 2 : 8;
            std::string content;
            for (size_t i = 0; i < items; ++i)
                content += "<item>" + std::to_string(i % 10) + textOf(Script::Latin, each) + "</item>";
            return "<object class=\"" + cls + "\"" + name + "><content>" + content + "</content><selection>" +
                   std::to_string(items - 1) + "</selection>" + own + "</object>";
        }
        if (cls == "wxStaticLine") return "<object class=\"wxStaticLine\"" + name + ">" + own + "</object>";
        return "<object class=\"" + cls + "\"" + name + ">" + tip + own + "</object>";
    }

    // The style names the loader knows for the class, each once, in the
    // company the toolkit needs: a check box's third state for the user with
    // its third state. (The extra styles have their own property.)
    static std::vector<std::string> stylesOf(const std::string& cls) {
        std::vector<std::string> names;
        for (const std::string_view n : admin::pageStyleNames(cls)) {
            if (n.rfind("wxWS_EX_", 0) == 0 || n.rfind("wxDIALOG_EX_", 0) == 0) continue;
            names.emplace_back(n == "wxCHK_ALLOW_3RD_STATE_FOR_USER" ? "wxCHK_3STATE|" + std::string(n) : n);
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }

    // Every style of the dialog's but the extra ones and all borders but one.
    static std::string dialogStyle() {
        std::vector<std::string_view> names;
        for (const std::string_view n : admin::pageStyleNames("wxDialog"))
            if (n.rfind("wxWS_EX_", 0) != 0 && n.rfind("wxDIALOG_EX_", 0) != 0 &&
                (n.find("BORDER") == std::string_view::npos || n == "wxBORDER_THEME"))
                names.push_back(n);
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return joined(names);
    }

    // A short text of `characters` characters (each charged one, or its
    // change of script or direction too).
    static std::string textOf(Script script, size_t characters) {
        std::string out;
        for (size_t i = 0; i < characters; ++i) {
            switch (script) {
                case Script::Latin:
                case Script::Marks:
                    out += "x";
                    break;
                case Script::Directions:
                    out += i % 2 ? utf8(0x5d0) : "a";
                    break;
                case Script::Scripts:
                    out += utf8(i % 2 ? 0x436 : 0x4e2d);
                    break;
                case Script::RightToLeftNumbers:
                    out += i % 2 ? "1" : utf8(0x5d0);
                    break;
            }
        }
        return out;
    }

    // Whether the client takes the page, as it reads it.
    bool within(const std::string& page) const {
        // The shape's check is a scan, the content's a reading: the first
        // refuses most pages too large.
        return admin::pageRefusal(page, s).empty() && admin::pageContentRefusal(page, c).empty();
    }

    // The page of as many units as it may have: `make(n)` is the page of n
    // units, and the most that the bounds allow is found by halving.
    std::string most(const std::function<std::string(size_t)>& make) const {
        size_t low = 1, high = s.maxObjects;
        if (!within(make(low))) return std::string();
        while (low < high) {
            const size_t middle = (low + high + 1) / 2;
            if (within(make(middle)))
                low = middle;
            else
                high = middle - 1;
        }
        return make(low);
    }

    std::vector<TablePage> pages() const {
        std::vector<TablePage> out;
        const auto add = [&](const std::string& name, const std::string& text, bool totals) {
            out.push_back({name, text, totals});
        };
        const std::string px = std::to_string(c.maxPixels);
        const std::string button = item("<object class=\"wxButton\"><label>x</label></object>");

        // Each control: alone with its texts at their bounds; as many as the
        // page's texts allow; as many as its objects allow, each with another
        // of its style names and the fonts naming a face as many as may.
        for (const std::string cls : {"wxStaticText", "wxButton", "wxCheckBox", "wxRadioButton", "wxTextCtrl",
                                      "wxChoice", "wxComboBox", "wxStaticLine", "wxStaticBox", "wxPanel",
                                      "wxScrolledWindow"}) {
            add(cls + " alone", page(item(control(cls, Script::Latin, true, Look::OwnWithFace, 0), sizerItemProperties())),
                false);
            add(cls + " with texts up to the page's", most([&](size_t n) {
                    std::string controls;
                    for (size_t i = 0; i < n; ++i) controls += item(control(cls, Script::Latin, true, lookOf(i), i));
                    return page(controls);
                }),
                true);
            const std::vector<std::string> styles = stylesOf(cls);
            add(cls + " up to the page's objects, each of its styles", most([&](size_t n) {
                    std::string controls;
                    for (size_t i = 0; i < n; ++i)
                        controls += item(control(cls, Script::Latin, false, lookOf(i), i,
                                                 styles.empty() ? "" : styles[i % styles.size()]),
                                         sizerItemProperties());
                    return page(controls);
                }),
                true);
        }
        // Texts as costly to lay out as they may be, in labels (wrapped and
        // not) and on buttons.
        for (const auto& [script, what] : {std::pair{Script::Marks, "combining marks"},
                                           std::pair{Script::Directions, "changes of direction"},
                                           std::pair{Script::Scripts, "changes of script"},
                                           std::pair{Script::RightToLeftNumbers, "numbers in right-to-left text"}}) {
            for (const std::string cls : {"wxStaticText", "wxButton"}) {
                add(cls + " of " + what + " up to the page's texts", most([&, script = script](size_t n) {
                        std::string controls;
                        for (size_t i = 0; i < n; ++i) controls += item(control(cls, script, true, Look::None, i));
                        return page(controls);
                    }),
                    true);
            }
        }
        // Windows nested as deep as they may be, scrolled windows too, and
        // as many such nests as the page's objects allow.
        const auto nest = [&](const std::string& cls, int depth) {
            std::string inner = button;
            for (int i = 0; i < depth; ++i)
                inner = item("<object class=\"" + cls + "\"><object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>" +
                             inner + "</object></object>", "<option>1</option><flag>wxEXPAND</flag>");
            return inner;
        };
        // The dialog and the button inside count among the windows.
        add("panels nested as deep as windows may", page(nest("wxPanel", c.maxWindowDepth - 2)), false);
        add("panels nested as deep as windows may, up to the page's objects", most([&](size_t n) {
                return page(times(nest("wxPanel", c.maxWindowDepth - 2), n));
            }),
            true);
        add("scrolled windows nested as deep as they may", page(nest("wxScrolledWindow", c.maxScrolledDepth)), false);
        add("scrolled windows nested as deep as they may, up to the page's objects", most([&](size_t n) {
                return page(times(nest("wxScrolledWindow", c.maxScrolledDepth), n));
            }),
            true);
        add("scrolled windows nested inside panels as deep as windows may", most([&](size_t n) {
                std::string inner = nest("wxScrolledWindow", c.maxScrolledDepth);
                for (int i = 0; i < c.maxWindowDepth - 2 - c.maxScrolledDepth; ++i)
                    inner = item("<object class=\"wxPanel\"><object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>" +
                                 inner + "</object></object>");
                return page(times(inner, n));
            }),
            true);
        // Sizers nested as deep as the page's elements may be.
        add("sizers nested as deep as a page may be", most([&](size_t n) {
                std::string inner = button;
                for (size_t i = 0; i < n; ++i)
                    inner = item("<object class=\"wxBoxSizer\"><orient>" +
                                 std::string(i % 2 ? "wxVERTICAL" : "wxHORIZONTAL") + "</orient>" + inner + "</object>",
                                 "<flag>wxEXPAND|wxALL</flag><border>1</border>");
                return page(inner);
            }),
            true);
        // Books: one of all the pages books may have, the first shown; and
        // as many books as there may be pages.
        for (const auto& [book, pageClass] :
             {std::pair{"wxNotebook", "notebookpage"}, std::pair{"wxChoicebook", "choicebookpage"},
              std::pair{"wxListbook", "listbookpage"}, std::pair{"wxSimplebook", "simplebookpage"}}) {
            const auto bookOf = [&, book = std::string(book), pageClass = std::string(pageClass)](size_t pages) {
                std::string inside;
                for (size_t i = 0; i < pages; ++i)
                    inside += "<object class=\"" + pageClass + "\"><label>" + text(Script::Latin, 1).substr(0, 40) +
                              "</label>" + (i == 0 ? "<selected>1</selected>" : "") +
                              "<object class=\"wxPanel\"><object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>" +
                              button + "</object></object></object>";
                return item("<object class=\"" + book + "\"><style>" + stylesOf(book).front() + "</style>" + inside +
                                "</object>",
                            "<option>1</option><flag>wxEXPAND</flag>");
            };
            add(std::string(book) + " of all the pages books may have", page(bookOf(c.maxBookPages)), true);
            add(std::string(book) + "s of two pages each, as many as books may have",
                page(times(bookOf(2), c.maxBookPages / 2)), true);
        }
        // Grids: every column growable in a grid of as many as a page may
        // count, as many items as the page's objects allow; and a grid of
        // fixed rows and columns.
        add("flexible grid of every column growable", most([&](size_t n) {
                std::string inside = "<object class=\"wxFlexGridSizer\"><cols>" + std::to_string(c.maxCount) +
                                     "</cols><rows>0</rows><vgap>" + px + "</vgap><hgap>" + px + "</hgap>"
                                     "<flexibledirection>wxBOTH</flexibledirection>"
                                     "<nonflexiblegrowmode>wxFLEX_GROWMODE_ALL</nonflexiblegrowmode><growablecols>";
                for (long i = 0; i < c.maxCount; ++i) inside += (i ? "," : "") + std::to_string(i) + ":" + std::to_string(c.maxCount);
                inside += "</growablecols><growablerows>0:1</growablerows>" + times(button, n) + "</object>";
                return page(item(inside, "<option>1</option><flag>wxEXPAND</flag>"));
            }),
            true);
        add("grid of fixed rows and columns, every cell taken", most([&](size_t n) {
                return page(item("<object class=\"wxGridSizer\"><rows>" + std::to_string(n) + "</rows><cols>1</cols><vgap>" +
                                 px + "</vgap><hgap>" + px + "</hgap>" + times(button, n) + "</object>"));
            }),
            true);
        add("wrap sizer up to the page's objects", most([&](size_t n) {
                return page(item("<object class=\"wxWrapSizer\"><orient>wxHORIZONTAL</orient>"
                                 "<flag>wxEXTEND_LAST_ON_EACH_LINE|wxREMOVE_LEADING_SPACES</flag>" +
                                 times(button, n) + "</object>"));
            }),
            true);
        add("static box sizers up to the page's objects", most([&](size_t n) {
                return page(times(item("<object class=\"wxStaticBoxSizer\"><orient>wxVERTICAL</orient><label>" +
                                       text(Script::Latin, 1).substr(0, 20) + "</label>" + button + "</object>"),
                                  n));
            }),
            true);
        add("spacers up to the page's objects", most([&](size_t n) {
                return page(times("<object class=\"spacer\"><size>" + px + "," + px + "</size>" + sizerItemProperties() +
                                  "</object>",
                                  n));
            }),
            true);
        add("standard button sizers up to the page's objects", most([&](size_t n) {
                std::string sizers;
                for (size_t i = 0; i < n; ++i)
                    sizers += item("<object class=\"wxStdDialogButtonSizer\"><object class=\"button\"><object "
                                   "class=\"wxButton\" name=\"wxID_OK\"><label>OK</label></object></object>"
                                   "<object class=\"button\"><object class=\"wxButton\" name=\"wxID_CANCEL\">"
                                   "<label>Cancel</label></object></object></object>");
                return page(sizers);
            }),
            true);
        // The dialog's own properties at their bounds.
        add("dialog of every property at its bound",
            page(button, "",
                 "<style>" + dialogStyle() + "</style>" + windowProperties(Look::OwnWithFace, true, false) +
                     "<centered>1</centered>"),
            false);
        // Menus as large as the page's objects allow, each item with its
        // shortcut, and submenus nested as deep as a page may be.
        add("menu up to the page's objects", most([&](size_t n) {
                std::string items;
                for (size_t i = 0; i < n; ++i)
                    items += "<object class=\"wxMenuItem\" name=\"item" + std::to_string(i) + "\"><label>" +
                             text(Script::Latin, 1).substr(0, 30) + "</label><accel>Ctrl+Shift+F" +
                             std::to_string(1 + i % 24) + "</accel><help>h</help>" +
                             (i % 2 ? "<checkable>1</checkable><checked>1</checked>" : "<radio>1</radio>") +
                             "</object>" + (i % 50 == 0 ? "<object class=\"separator\"/>" : "");
                return page(button, "<object class=\"wxMenu\" name=\"tableMenu\"><style>wxMENU_TEAROFF</style>" +
                                        items + "</object>\n");
            }),
            false);
        add("submenus nested as deep as a page may be", most([&](size_t n) {
                std::string menu = "<object class=\"wxMenuItem\"><label>last</label></object>";
                for (size_t i = 0; i < n; ++i)
                    menu = "<object class=\"wxMenu\" name=\"" + std::string(i + 1 == n ? "tableMenu" : "m" + std::to_string(i)) +
                           "\"><label>sub</label>" + menu + "</object>";
                return page(button, menu + "\n");
            }),
            false);
        return out;
    }

private:
    mutable std::map<std::pair<Script, size_t>, std::string> texts;
    admin::PageContentBounds c;
    admin::PageBounds s;
};

}  // namespace pagetable
