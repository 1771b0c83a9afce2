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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "PageContent.h"
#include "PageShape.h"
#include "PageWindow.h"
#include "TextCost.h"

namespace pagetable {

struct TablePage {
    std::string name;
    std::string text;
    // Multiplied up to the page's totals: the costly ones, which the
    // program's own test sends.
    bool totals = false;
    // What it measures: its controls, its layout, or the texts it shows in
    // their costliest shapes, from its layout or handed by its script.
    enum class Kind { Controls, Layout, Texts, Handed };
    Kind kind = Kind::Controls;
    // Its script hands its texts in the call of its server's first answer,
    // which then runs on into its time limit.
    bool runsIntoItsLimit = false;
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

    // The `i`th unit of a text of a shape, and the characters it is charged.
    enum class Shape;
    static std::pair<std::string, size_t> unitOf(Shape shape, size_t i);
    static Shape shapeOf(Script script);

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
        for (size_t i = 0;; ++i) {
            const auto [unit, cost] = unitOf(shapeOf(script), i);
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
                     const std::string& dialogProperties = "", const std::string& script = "var table = 1\n") const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource xmlns=\"http://www.wxwidgets.org/wxxrc\">\n"
               "<object class=\"wxDialog\" name=\"mainDialog\"><title>Table</title>" +
               dialogProperties + "<object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>" + controls +
               "</object></object>\n" + menus + "<object class=\"script\" name=\"script\"><![CDATA[" + script +
               "]]></object>\n</resource>\n";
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

    // The shapes of a text that cost the toolkit most to lay out, each of
    // `characters` charged characters: one word of the whole length, lines
    // of the longest length, words as short as wrapping breaks them,
    // letters with the most marks a text may have in a row, and letters
    // that change script or direction each.
    enum class Shape {
        Word,
        Lines,
        Words,
        Marks,
        Directions,
        Scripts,
        RightToLeftNumbers,
        Ideographs,
        LetterWords,
        Slashes,
        ThaiWords
    };
    static constexpr Shape kShapes[] = {Shape::Word,  Shape::Lines,      Shape::Words,
                                        Shape::Marks, Shape::Directions, Shape::Scripts};
    // Texts a wrap may break at every character or every short word: a
    // control that wraps its text at its width lays it out again for each
    // line it makes there, and a narrow control makes one line a break.
    static constexpr Shape kBreakShapes[] = {Shape::Ideographs, Shape::LetterWords, Shape::Slashes,
                                             Shape::ThaiWords};
    static const char* shapeName(Shape shape) {
        switch (shape) {
            case Shape::Word: return "one word of the whole length";
            case Shape::Lines: return "lines of the longest length";
            case Shape::Words: return "short words";
            case Shape::Marks: return "letters with the most marks";
            case Shape::Directions: return "changes of direction";
            case Shape::Scripts: return "changes of script";
            case Shape::RightToLeftNumbers: return "numbers in right-to-left text";
            case Shape::Ideographs: return "ideographs without blanks";
            case Shape::LetterWords: return "words of one letter";
            case Shape::Slashes: return "letters each before a slash";
            case Shape::ThaiWords: return "Thai words";
        }
        return "";
    }
    // `lines` lines (the line ends are characters too), `lineLength` the
    // longest a line may be.
    static std::string shaped(Shape shape, size_t characters, size_t lines = 1, size_t lineLength = 0) {
        std::string out;
        size_t charged = 0, inLine = 0, line = 1;
        if (!lineLength) lineLength = characters;
        for (size_t i = 0;; ++i) {
            const auto [unit, cost] = unitOf(shape, i);
            if (inLine + cost > lineLength) {
                if (line == lines || charged + 1 > characters) break;
                out += "\n";
                ++charged;
                ++line;
                inLine = 0;
            }
            if (charged + cost > characters) break;
            out += unit;
            charged += cost;
            inLine += cost;
        }
        return out;
    }

    // Controls that show a text, with the style that shows it: a label
    // wrapped or not, a field of one line or of several (the page asking
    // each wrap), a list's items. Labels and multi-line fields may wrap their
    // texts at their width: they show texts with a break at every character
    // or short word too.
    struct TextControl {
        std::string cls, style, what;
        bool wrapped = false;
        bool mayWrap = false;
    };
    static std::vector<TextControl> textControls() {
        return {{"wxStaticText", "", "labels", false, true},
                {"wxStaticText", "", "labels wrapped", true, true},
                {"wxButton", "", "buttons"},
                {"wxCheckBox", "", "check boxes"},
                {"wxRadioButton", "", "radio buttons"},
                {"wxStaticBox", "", "static boxes"},
                {"wxTextCtrl", "", "one-line fields"},
                {"wxTextCtrl", "wxTE_MULTILINE", "multi-line fields", false, true},
                {"wxTextCtrl", "wxTE_MULTILINE|wxTE_CHARWRAP", "multi-line fields wrapping inside words", false, true},
                {"wxTextCtrl", "wxTE_MULTILINE|wxTE_DONTWRAP", "multi-line fields not wrapping", false, true},
                {"wxChoice", "", "choices' items"},
                {"wxComboBox", "", "combo boxes' items"}};
    }
    // One such control, as narrow as a page may make it (wrapping then
    // breaks its text the most), showing `text`.
    static std::string textControl(const TextControl& t, const std::string& text, size_t n) {
        const std::string name = " name=\"t" + std::to_string(n) + "\"";
        const std::string own =
            "<size>20,60</size>" + (t.style.empty() ? std::string() : "<style>" + t.style + "</style>");
        if (t.cls == "wxTextCtrl") return "<object class=\"wxTextCtrl\"" + name + "><value>" + text + "</value>" + own + "</object>";
        if (t.cls == "wxChoice" || t.cls == "wxComboBox")
            return "<object class=\"" + t.cls + "\"" + name + "><content><item>" + text + "</item></content>" + own +
                   "</object>";
        return "<object class=\"" + t.cls + "\"" + name + "><label>" + text + "</label>" +
               (t.wrapped ? "<wrap>20</wrap>" : "") + own + "</object>";
    }

    // The script text of a string: its characters escaped for a script's
    // string literal.
    static std::string literal(const std::string& text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '\n') out += "\\n";
            else if (c == '"' || c == '\\') out += std::string("\\") + c;
            else out += c;
        }
        return out + "\"";
    }

    // Whether the client takes the page, as it reads it.
    bool within(const std::string& page) const {
        // The shape's check is a scan, the content's a reading: the first
        // refuses most pages too large.
        return admin::pageRefusal(page, s).empty() && admin::pageContentRefusal(page, c).empty();
    }

    // The page of as many units as it may have: `make(n)` is the page of n
    // units, and the most that the bounds allow is found by doubling, then
    // halving. (Halving from the most objects a page may have reads pages
    // of megabytes, most of them refused only once read.)
    std::string most(const std::function<std::string(size_t)>& make) const {
        const size_t limit = s.maxObjects;
        size_t low = 1, high = 2;
        if (!within(make(low))) return std::string();
        for (; high <= limit && within(make(high)); high *= 2) low = high;
        high = std::min(high - 1, limit);
        while (low < high) {
            const size_t middle = (low + high + 1) / 2;
            if (within(make(middle)))
                low = middle;
            else
                high = middle - 1;
        }
        return make(low);
    }

    // Chooses pages by their name, kind and totals, before their text is
    // made: a page at the bounds is found by building it over and over.
    using Chosen = std::function<bool(const TablePage&)>;

    // The pages `chosen` takes (every page without it), each made only once
    // it is taken.
    std::vector<TablePage> pages(const Chosen& chosen = {}) const {
        std::vector<TablePage> out;
        // Controls have pages named after their class; books are layout.
        const auto add = [&](const std::string& name, const std::function<std::string()>& make, bool totals) {
            const bool control = name.rfind("wx", 0) == 0 && name.find("book") == std::string::npos;
            addIf(out, chosen, {name, "", totals, control ? TablePage::Kind::Controls : TablePage::Kind::Layout}, make);
        };
        const std::string px = std::to_string(c.maxPixels);
        const std::string button = item("<object class=\"wxButton\"><label>x</label></object>");

        // Each control: alone with its texts at their bounds; as many as the
        // page's texts allow; as many as its objects allow, each with another
        // of its style names and the fonts naming a face as many as may.
        for (const std::string cls : {"wxStaticText", "wxButton", "wxCheckBox", "wxRadioButton", "wxTextCtrl",
                                      "wxChoice", "wxComboBox", "wxStaticLine", "wxStaticBox", "wxPanel",
                                      "wxScrolledWindow"}) {
            add(
                cls + " alone",
                [&] {
                    return page(item(control(cls, Script::Latin, true, Look::OwnWithFace, 0), sizerItemProperties()));
                },
                false);
            add(
                cls + " with texts up to the page's",
                [&] {
                    return most([&](size_t n) {
                        std::string controls;
                        for (size_t i = 0; i < n; ++i)
                            controls += item(control(cls, Script::Latin, true, lookOf(i), i));
                        return page(controls);
                    });
                },
                true);
            const std::vector<std::string> styles = stylesOf(cls);
            add(
                cls + " up to the page's objects, each of its styles",
                [&] {
                    return most([&](size_t n) {
                        std::string controls;
                        for (size_t i = 0; i < n; ++i)
                            controls += item(control(cls, Script::Latin, false, lookOf(i), i,
                                                     styles.empty() ? "" : styles[i % styles.size()]),
                                             sizerItemProperties());
                        return page(controls);
                    });
                },
                true);
        }
        // Texts as costly to lay out as they may be, in labels (wrapped and
        // not) and on buttons.
        for (const auto& [script, what] : {std::pair{Script::Marks, "combining marks"},
                                           std::pair{Script::Directions, "changes of direction"},
                                           std::pair{Script::Scripts, "changes of script"},
                                           std::pair{Script::RightToLeftNumbers, "numbers in right-to-left text"}}) {
            for (const std::string cls : {"wxStaticText", "wxButton"}) {
                add(
                    cls + " of " + what + " up to the page's texts",
                    [&] {
                        return most([&, script = script](size_t n) {
                            std::string controls;
                            for (size_t i = 0; i < n; ++i) controls += item(control(cls, script, true, Look::None, i));
                            return page(controls);
                        });
                    },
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
        add(
            "panels nested as deep as windows may", [&] { return page(nest("wxPanel", c.maxWindowDepth - 2)); }, false);
        add(
            "panels nested as deep as windows may, up to the page's objects",
            [&] { return most([&](size_t n) { return page(times(nest("wxPanel", c.maxWindowDepth - 2), n)); }); },
            true);
        add(
            "scrolled windows nested as deep as they may",
            [&] { return page(nest("wxScrolledWindow", c.maxScrolledDepth)); }, false);
        add(
            "scrolled windows nested as deep as they may, up to the page's objects",
            [&] {
                return most([&](size_t n) { return page(times(nest("wxScrolledWindow", c.maxScrolledDepth), n)); });
            },
            true);
        add(
            "scrolled windows nested inside panels as deep as windows may",
            [&] {
                return most([&](size_t n) {
                    std::string inner = nest("wxScrolledWindow", c.maxScrolledDepth);
                    for (int i = 0; i < c.maxWindowDepth - 2 - c.maxScrolledDepth; ++i)
                        inner =
                            item("<object class=\"wxPanel\"><object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>" +
                                 inner + "</object></object>");
                    return page(times(inner, n));
                });
            },
            true);
        // Sizers nested as deep as the page's elements may be.
        add(
            "sizers nested as deep as a page may be",
            [&] {
                return most([&](size_t n) {
                    std::string inner = button;
                    for (size_t i = 0; i < n; ++i)
                        inner = item("<object class=\"wxBoxSizer\"><orient>" +
                                         std::string(i % 2 ? "wxVERTICAL" : "wxHORIZONTAL") + "</orient>" + inner +
                                         "</object>",
                                     "<flag>wxEXPAND|wxALL</flag><border>1</border>");
                    return page(inner);
                });
            },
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
            add(
                std::string(book) + " of all the pages books may have", [&] { return page(bookOf(c.maxBookPages)); },
                true);
            add(
                std::string(book) + "s of two pages each, as many as books may have",
                [&] { return page(times(bookOf(2), c.maxBookPages / 2)); }, true);
        }
        // Grids: every column growable in a grid of as many as a page may
        // count, as many items as the page's objects allow; and a grid of
        // fixed rows and columns.
        add(
            "flexible grid of every column growable",
            [&] {
                return most([&](size_t n) {
                    std::string inside = "<object class=\"wxFlexGridSizer\"><cols>" + std::to_string(c.maxCount) +
                                         "</cols><rows>0</rows><vgap>" + px + "</vgap><hgap>" + px +
                                         "</hgap>"
                                         "<flexibledirection>wxBOTH</flexibledirection>"
                                         "<nonflexiblegrowmode>wxFLEX_GROWMODE_ALL</nonflexiblegrowmode><growablecols>";
                    for (long i = 0; i < c.maxCount; ++i)
                        inside += (i ? "," : "") + std::to_string(i) + ":" + std::to_string(c.maxCount);
                    inside += "</growablecols><growablerows>0:1</growablerows>" + times(button, n) + "</object>";
                    return page(item(inside, "<option>1</option><flag>wxEXPAND</flag>"));
                });
            },
            true);
        add(
            "grid of fixed rows and columns, every cell taken",
            [&] {
                return most([&](size_t n) {
                    return page(item("<object class=\"wxGridSizer\"><rows>" + std::to_string(n) +
                                     "</rows><cols>1</cols><vgap>" + px + "</vgap><hgap>" + px + "</hgap>" +
                                     times(button, n) + "</object>"));
                });
            },
            true);
        add(
            "wrap sizer up to the page's objects",
            [&] {
                return most([&](size_t n) {
                    return page(
                        item("<object class=\"wxWrapSizer\"><orient>wxHORIZONTAL</orient>"
                             "<flag>wxEXTEND_LAST_ON_EACH_LINE|wxREMOVE_LEADING_SPACES</flag>" +
                             times(button, n) + "</object>"));
                });
            },
            true);
        add(
            "static box sizers up to the page's objects",
            [&] {
                return most([&](size_t n) {
                    return page(times(item("<object class=\"wxStaticBoxSizer\"><orient>wxVERTICAL</orient><label>" +
                                           text(Script::Latin, 1).substr(0, 20) + "</label>" + button + "</object>"),
                                      n));
                });
            },
            true);
        add(
            "spacers up to the page's objects",
            [&] {
                return most([&](size_t n) {
                    return page(times("<object class=\"spacer\"><size>" + px + "," + px + "</size>" +
                                          sizerItemProperties() + "</object>",
                                      n));
                });
            },
            true);
        add(
            "standard button sizers up to the page's objects",
            [&] {
                return most([&](size_t n) {
                    std::string sizers;
                    for (size_t i = 0; i < n; ++i)
                        sizers += item(
                            "<object class=\"wxStdDialogButtonSizer\"><object class=\"button\"><object "
                            "class=\"wxButton\" name=\"wxID_OK\"><label>OK</label></object></object>"
                            "<object class=\"button\"><object class=\"wxButton\" name=\"wxID_CANCEL\">"
                            "<label>Cancel</label></object></object></object>");
                    return page(sizers);
                });
            },
            true);
        // The dialog's own properties at their bounds.
        add(
            "dialog of every property at its bound",
            [&] {
                return page(button, "",
                            "<style>" + dialogStyle() + "</style>" + windowProperties(Look::OwnWithFace, true, false) +
                                "<centered>1</centered>");
            },
            false);
        // Menus as large as the page's objects allow, each item with its
        // shortcut, and submenus nested as deep as a page may be.
        add(
            "menu up to the page's objects",
            [&] {
                return most([&](size_t n) {
                    std::string items;
                    for (size_t i = 0; i < n; ++i)
                        items += "<object class=\"wxMenuItem\" name=\"item" + std::to_string(i) + "\"><label>" +
                                 text(Script::Latin, 1).substr(0, 30) + "</label><accel>Ctrl+Shift+F" +
                                 std::to_string(1 + i % 24) + "</accel><help>h</help>" +
                                 (i % 2 ? "<checkable>1</checkable><checked>1</checked>" : "<radio>1</radio>") +
                                 "</object>" + (i % 50 == 0 ? "<object class=\"separator\"/>" : "");
                    return page(button, "<object class=\"wxMenu\" name=\"tableMenu\"><style>wxMENU_TEAROFF</style>" +
                                            items + "</object>\n");
                });
            },
            false);
        add(
            "submenus nested as deep as a page may be",
            [&] {
                return most([&](size_t n) {
                    std::string menu = "<object class=\"wxMenuItem\"><label>last</label></object>";
                    for (size_t i = 0; i < n; ++i)
                        menu = "<object class=\"wxMenu\" name=\"" +
                               std::string(i + 1 == n ? "tableMenu" : "m" + std::to_string(i)) +
                               "\"><label>sub</label>" + menu + "</object>";
                    return page(button, menu + "\n");
                });
            },
            false);
        textPages(out, chosen);
        handedPages(out, chosen);
        return out;
    }

    // Every control that shows a text, with its texts in each of their
    // costliest shapes at their bound, as many as the page's texts allow.
    void textPages(std::vector<TablePage>& out, const Chosen& chosen) const {
        for (const TextControl& t : textControls()) {
            std::vector<Shape> shapes(std::begin(kShapes), std::end(kShapes));
            if (t.mayWrap) shapes.insert(shapes.end(), std::begin(kBreakShapes), std::end(kBreakShapes));
            for (const Shape shape : shapes) {
                addIf(
                    out, chosen,
                    {t.what + " of " + shapeName(shape) + " up to the page's texts", "", true, TablePage::Kind::Texts},
                    [&] {
                        // A list's item is a line of its own. The text is as
                        // long as the control takes it (a wrapped label counts
                        // a line a break, and may have as many as a text may).
                        const size_t lines = shape == Shape::Lines ? c.maxTextLines : 1;
                        const std::string text = longest([&](size_t characters) {
                            return shaped(shape, characters, lines, std::max<size_t>(1, characters / lines));
                        }, [&](const std::string& text) { return page(item(textControl(t, text, 0))); });
                        return most([&](size_t n) {
                            std::string controls;
                            for (size_t i = 0; i < n; ++i) controls += item(textControl(t, text, i));
                            return page(controls);
                        });
                    });
            }
        }
    }

    // The longest text `shapedAs(characters)` (at most a text's bound) that
    // the page `pageOf(text)` may show.
    std::string longest(const std::function<std::string(size_t)>& shapedAs,
                        const std::function<std::string(const std::string&)>& pageOf) const {
        size_t low = 0, high = c.maxTextCharacters;
        while (low < high) {
            const size_t middle = (low + high + 1) / 2;
            if (within(pageOf(shapedAs(middle))))
                low = middle;
            else
                high = middle - 1;
        }
        return shapedAs(low);
    }

    // The same texts handed by the page's script at the bounds of what it
    // may hand (admin::HandedBounds), up to the page's: labels and items at
    // a text's bound, one-line fields at theirs, multi-line fields in lines
    // of the longest length; and every host call with arguments the toolkit
    // would assert on, each refused.
    void handedPages(std::vector<TablePage>& out, const Chosen& chosen) const {
        using B = admin::HandedBounds;
        const auto controlsOf = [&](const std::string& cls, const std::string& style, size_t n) {
            std::string controls;
            for (size_t i = 0; i < n; ++i)
                controls += item("<object class=\"" + cls + "\" name=\"h" + std::to_string(i) + "\"><size>20,60</size>" +
                                 (style.empty() ? "" : "<style>" + style + "</style>") +
                                 (cls == "wxButton" ? "<label>x</label>" : "") + "</object>");
            return controls;
        };
        std::vector<Shape> shapes(std::begin(kShapes), std::end(kShapes));
        shapes.insert(shapes.end(), std::begin(kBreakShapes), std::end(kBreakShapes));
        for (const Shape shape : shapes) {
            const bool breaks =
                std::find(std::begin(kBreakShapes), std::end(kBreakShapes), shape) != std::end(kBreakShapes);
            const size_t lines = shape == Shape::Lines ? B::kTextLines : 1;
            const std::string label = shaped(shape, B::kText, lines, B::kText / lines);
            const size_t buttons = B::kPageText / B::kText;
            if (!breaks)
                addIf(out, chosen,
                      {std::string("buttons handed labels of ") + shapeName(shape) + " up to the page's texts", "",
                       true, TablePage::Kind::Handed},
                      [&] {
                          return page(controlsOf("wxButton", "", buttons), "", "",
                                      "var text = " + literal(label) + "\nfor (var i = 0; i < " +
                                          std::to_string(buttons) +
                                          "; ++i) { Button(\"h\" + to_string(i)).SetLabel(text) }\n");
                      });
            const size_t fields = B::kPageText / B::kField;
            if (!breaks)
                addIf(out, chosen,
                      {std::string("one-line fields handed texts of ") + shapeName(shape) + " up to the page's", "",
                       true, TablePage::Kind::Handed},
                      [&] {
                          return page(controlsOf("wxTextCtrl", "", fields), "", "",
                                      "var text = wxString(" + literal(shaped(shape, B::kField)) +
                                          ")\nfor (var i = 0; i < " + std::to_string(fields) +
                                          "; ++i) { TextCtrl(\"h\" + to_string(i)).SetValue(text) }\n");
                      });
            // Lines of the longest length, as many as a field may hold, in
            // as many fields as the page's multi-line texts allow.
            const size_t lineCount = B::kMultiLine / (B::kLine + 1);
            const size_t multiFields = B::kPageMultiLine / (lineCount * (B::kLine + 1));
            // The script's texts `a` (and `b`, other lines) of such lines,
            // and what hands `a` to each field.
            const std::string texts = "var a = \"\"\nvar b = \"\"\n{ var la = " +
                                      literal(shaped(shape, B::kLine) + "\n") + "\nvar lb = " +
                                      literal(shaped(shape, B::kLine / 2) + "\n") + "\nfor (var i = 0; i < " +
                                      std::to_string(lineCount) +
                                      "; ++i) { a += la\nb += lb } }\nvar wa = wxString(a)\nvar wb = wxString(b)\n";
            const std::string handA = "for (var i = 0; i < " + std::to_string(multiFields) +
                                      "; ++i) { TextCtrl(\"h\" + to_string(i)).SetValue(wa) }\n";
            for (const char* style : {"wxTE_MULTILINE", "wxTE_MULTILINE|wxTE_DONTWRAP"}) {
                addIf(out, chosen,
                      {std::string("multi-line fields") +
                           (std::string(style).find("DONTWRAP") != std::string::npos ? " not wrapping" : "") +
                           " handed lines of " + shapeName(shape) + " up to the page's",
                       "", true, TablePage::Kind::Handed},
                      [&] { return page(controlsOf("wxTextCtrl", style, multiFields), "", "", texts + handA); });
            }
            if (breaks) {
                // The same fields on the pages of a book, one a page.
                addIf(out, chosen,
                      {std::string("book pages of multi-line fields handed lines of ") + shapeName(shape) +
                           " up to the page's",
                       "", true, TablePage::Kind::Handed},
                      [&] {
                          std::string pages;
                          for (size_t i = 0; i < multiFields; ++i)
                              pages += "<object class=\"notebookpage\"><label>p" + std::to_string(i) + "</label>" +
                                       (i == 0 ? "<selected>1</selected>" : "") +
                                       "<object class=\"wxPanel\"><object class=\"wxBoxSizer\"><orient>wxVERTICAL"
                                       "</orient>" +
                                       item("<object class=\"wxTextCtrl\" name=\"h" + std::to_string(i) +
                                            "\"><size>20,60</size><style>wxTE_MULTILINE</style></object>") +
                                       "</object></object></object>";
                          return page(item("<object class=\"wxNotebook\">" + pages + "</object>"), "", "",
                                      texts + handA);
                      });
                // Handed over and over within one call, the texts changing.
                addIf(out, chosen,
                      {std::string("multi-line fields handed lines of ") + shapeName(shape) +
                           " over and over in one call",
                       "", true, TablePage::Kind::Handed},
                      [&] {
                          return page(controlsOf("wxTextCtrl", "wxTE_MULTILINE", multiFields), "", "",
                                      texts + "for (var round = 0; round < 8; ++round) {\n"
                                              "    for (var i = 0; i < " +
                                          std::to_string(multiFields) +
                                          "; ++i) { TextCtrl(\"h\" + to_string(i)).SetValue(round % 2 == 0 ? wa : wb) "
                                          "}\n}\n");
                      });
                // Handed by the call of the server's first answer, which then
                // runs into its time limit (copying texts, which spend its
                // clock more than its steps): the window lays them out after.
                TablePage limited{std::string("multi-line fields handed lines of ") + shapeName(shape) +
                                      " by an answer that then runs into its limit",
                                  "", true, TablePage::Kind::Handed};
                limited.runsIntoItsLimit = true;
                addIf(out, chosen, limited, [&] {
                    return page(controlsOf("wxTextCtrl", "wxTE_MULTILINE", multiFields), "", "",
                                texts + "def fill(result) {\n" + handA +
                                    "while (true) { var copy = a + b }\n}\nRemoteExec(\"first\", \"fill\")\n");
                });
            }
            if (breaks) continue;
            // Items at an item's bound, as many as the page's texts allow,
            // and as many as a page's items, each as long as the texts allow.
            const std::string itemText = shaped(shape, B::kItem);
            const size_t longItems = B::kPageText / B::kItem;
            addIf(out, chosen,
                  {std::string("combo boxes handed items of ") + shapeName(shape) + " up to the page's texts", "", true,
                   TablePage::Kind::Handed},
                  [&] {
                      return page(controlsOf("wxComboBox", "", 4), "", "",
                                  "var item = wxString(" + literal(itemText) + ")\nfor (var i = 0; i < " +
                                      std::to_string(longItems) +
                                      "; ++i) { ComboBox(\"h\" + to_string(i % 4)).Append(item) }\n");
                  });
        }
        const size_t shortItem = B::kPageText / B::kPageItems - 1;
        addIf(out, chosen, {"choices handed as many items as a page's", "", true, TablePage::Kind::Handed}, [&] {
            return page(controlsOf("wxChoice", "", B::kPageItems / B::kItems), "", "",
                        "var item = wxString(" + literal(shaped(Shape::Word, shortItem)) + ")\nfor (var i = 0; i < " +
                            std::to_string(B::kPageItems) + "; ++i) { Choice(\"h\" + to_string(i % " +
                            std::to_string(B::kPageItems / B::kItems) + ")).Append(item) }\n");
        });
        // Each host call the toolkit asserts on past its control's items or
        // pages, over and over, each refusal caught.
        addIf(out, chosen, {"host calls the toolkit would assert on, over and over", "", true, TablePage::Kind::Handed},
              [&] {
                  return page(controlsOf("wxChoice", "", 1) +
                                  item("<object class=\"wxSimplebook\" name=\"bk\"><object class=\"simplebookpage\">"
                                       "<object class=\"wxPanel\"/></object></object>"),
                              "", "",
                              "for (var i = 0; i < 2000; ++i) {\n"
                              "    try { SetSelection(Book(\"bk\"), SizeT(999)) } catch (e) { }\n"
                              "    try { SetSelection(Choice(\"h0\"), 5) } catch (e) { }\n"
                              "    SetStringSelection(Choice(\"h0\"), wxString(\"none\"))\n"
                              "}\nLog(\"host calls done\")\n");
              });
    }

private:
    // `page` with its text made, when `chosen` takes it.
    static void addIf(std::vector<TablePage>& out, const Chosen& chosen, TablePage page,
                      const std::function<std::string()>& make) {
        if (chosen && !chosen(page)) return;
        page.text = make();
        out.push_back(std::move(page));
    }

    mutable std::map<std::pair<Script, size_t>, std::string> texts;
    admin::PageContentBounds c;
    admin::PageBounds s;
};

inline std::pair<std::string, size_t> Table::unitOf(Shape shape, size_t i) {
    const size_t change = admin::TextCost::kCharactersPerChange;
    switch (shape) {
        case Shape::Word:
        case Shape::Lines:
            return {"x", 1};
        case Shape::Words:
            return {i % 4 == 3 ? " " : "x", 1};
        case Shape::Marks:
            return {"a" + times(utf8(0x301), admin::TextCost::kMostMarksInARow), 1 + admin::TextCost::kMostMarksInARow};
        case Shape::Directions:
            return {i % 2 ? utf8(0x5d0) : "a", 1 + (i ? change : 0)};
        case Shape::Scripts: {
            static const char32_t letters[] = {U'a', 0x436, 0x4e2d, 0x915, 0xe01, 0x10d0};
            return {utf8(letters[i % 6]), 1 + (i ? change : 0)};
        }
        case Shape::RightToLeftNumbers:
            return {i % 2 ? "1" : utf8(0x5d0), 1 + (i ? change : 0)};
        case Shape::Ideographs: {
            static const char32_t ideographs[] = {0x4e2d, 0x6587, 0x5b57, 0x8bcd, 0x8bed, 0x56fd, 0x4eba, 0x5927};
            return {utf8(ideographs[i % 8]), 1};
        }
        case Shape::LetterWords:
            return {i % 2 ? " " : "x", 1};
        case Shape::Slashes:
            return {i % 2 ? "/" : "a", 1};
        case Shape::ThaiWords: {
            // Written without blanks, as Thai is: the text layout finds the
            // words (and the breaks between them) by its dictionary.
            static const char* const words[] = {
                "\u0e20\u0e32\u0e29\u0e32",              // language
                "\u0e44\u0e17\u0e22",                     // Thai
                "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35",  // hello
                "\u0e1a\u0e49\u0e32\u0e19",              // house
                "\u0e19\u0e49\u0e33",                     // water
                "\u0e40\u0e21\u0e37\u0e2d\u0e07",         // town
                "\u0e04\u0e19",                            // person
                "\u0e23\u0e31\u0e01",                     // love
            };
            const std::string word = words[i % 8];
            return {word, admin::textCost(wxString::FromUTF8(word)).charged()};
        }
    }
    return {"x", 1};
}

inline Table::Shape Table::shapeOf(Script script) {
    switch (script) {
        case Script::Latin: return Shape::Word;
        case Script::Marks: return Shape::Marks;
        case Script::Directions: return Shape::Directions;
        case Script::Scripts: return Shape::Scripts;
        case Script::RightToLeftNumbers: return Shape::RightToLeftNumbers;
    }
    return Shape::Word;
}

// Which of the pages `chosen` takes a test builds. The plain build takes
// them all. Under a sanitizer, where building a page costs several times as
// much (a table took up to six minutes there), each test takes a quarter of
// them (at least one), drawn by a seed it prints (ORV_PAGE_TABLE_SEED sets
// it): what the sanitizer catches lies in the code that builds and shows
// every page alike, and run after run the draws take every page.
inline Table::Chosen sampled(const Table& table, const Table::Chosen& chosen) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The names alone: no page's text is made for this.
    std::vector<std::string> names;
    table.pages([&](const TablePage& p) {
        if (chosen(p)) names.push_back(p.name);
        return false;
    });
    const char* given = std::getenv("ORV_PAGE_TABLE_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
    std::mt19937 draw(seed);
    std::shuffle(names.begin(), names.end(), draw);
    names.resize(std::min(names.size(), std::max<size_t>(1, (names.size() + 3) / 4)));
    std::printf("the page table's sample: %zu of its pages, seed %u (ORV_PAGE_TABLE_SEED=%u draws them again)\n",
                names.size(), seed, seed);
    const std::set<std::string> taken(names.begin(), names.end());
    return [chosen, taken](const TablePage& p) { return taken.count(p.name) > 0 && chosen(p); };
#else
    (void)table;
    return chosen;
#endif
}

}  // namespace pagetable
