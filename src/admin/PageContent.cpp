#include "PageContent.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

namespace admin {

namespace {

// How the layout loader takes a property's value, and so what it costs.
enum class Kind {
    Text,    // a text the toolkit lays out
    Items,   // the items of a list, each a text
    Font,    // a font, in properties of its own
    Pixels,  // numbers in pixels (or dialog units)
    Count,   // numbers of rows, columns, proportions, indices
    Word,    // style names, switches, colours: read, never laid out
};

struct Property {
    std::string_view name;
    Kind kind;
};

// Every property a page may give: none names a file or a URL. (Those that
// do, and a page may not have: bitmap, bitmap2, pressed, focus, current,
// disabled, icon, icons, image, imagelist, animation, url, htmlcode,
// defaultfolder, and all others of classes not on the list.)
constexpr Property kProperties[] = {
    {"label", Kind::Text},
    {"title", Kind::Text},
    {"value", Kind::Text},
    {"hint", Kind::Text},
    {"tooltip", Kind::Text},
    {"help", Kind::Text},
    {"accel", Kind::Text},
    {"content", Kind::Items},
    {"font", Kind::Font},
    {"ownfont", Kind::Font},
    {"pos", Kind::Pixels},
    {"size", Kind::Pixels},
    {"minsize", Kind::Pixels},
    {"maxsize", Kind::Pixels},
    {"border", Kind::Pixels},
    {"vgap", Kind::Pixels},
    {"hgap", Kind::Pixels},
    {"wrap", Kind::Pixels},
    {"scrollrate", Kind::Pixels},
    {"cols", Kind::Count},
    {"rows", Kind::Count},
    {"option", Kind::Count},
    {"proportion", Kind::Count},
    {"growablecols", Kind::Count},
    {"growablerows", Kind::Count},
    {"ratio", Kind::Count},
    {"selection", Kind::Count},
    {"style", Kind::Word},
    {"exstyle", Kind::Word},
    {"flag", Kind::Word},
    {"orient", Kind::Word},
    {"flexibledirection", Kind::Word},
    {"nonflexiblegrowmode", Kind::Word},
    {"hideitems", Kind::Word},
    {"fg", Kind::Word},
    {"bg", Kind::Word},
    {"ownfg", Kind::Word},
    {"ownbg", Kind::Word},
    {"variant", Kind::Word},
    {"enabled", Kind::Word},
    {"hidden", Kind::Word},
    {"focused", Kind::Word},
    {"default", Kind::Word},
    {"checked", Kind::Word},
    {"checkable", Kind::Word},
    {"radio", Kind::Word},
    {"selected", Kind::Word},
    {"centered", Kind::Word},
    {"maxlength", Kind::Word},
};

// The properties of a font. Not its encoding: the toolkit may ask the user
// which one to use for a name it does not know.
constexpr std::string_view kFontProperties[] = {"size",       "relativesize",  "style", "weight",  "family",
                                                "underlined", "strikethrough", "face",  "sysfont", "inherit"};

// The dialog, its menus and its script; the panels, sizers, boxes, lines and
// spacers of a layout; the controls a page's script drives; the book
// controls and their pages.
constexpr std::string_view kClasses[] = {
    "wxDialog",     "script",          "wxMenu",       "wxMenuItem",
    "separator",    "break",           "wxPanel",      "wxScrolledWindow",
    "wxStaticBox",  "wxStaticLine",    "wxBoxSizer",   "wxStaticBoxSizer",
    "wxGridSizer",  "wxFlexGridSizer", "wxWrapSizer",  "wxStdDialogButtonSizer",
    "sizeritem",    "spacer",          "button",       "wxButton",
    "wxCheckBox",   "wxRadioButton",   "wxChoice",     "wxComboBox",
    "wxTextCtrl",   "wxStaticText",    "wxNotebook",   "wxChoicebook",
    "wxListbook",   "wxSimplebook",    "notebookpage", "choicebookpage",
    "listbookpage", "simplebookpage",
};

template <typename List>
bool listed(const List& list, const wxString& name) {
    return std::any_of(std::begin(list), std::end(list),
                       [&](std::string_view n) { return name == wxString(n.data(), n.size()); });
}

const Property* propertyNamed(const wxString& name) {
    for (const Property& p : kProperties)
        if (name == wxString(p.name.data(), p.name.size())) return &p;
    return nullptr;
}

// A name of the page's for the log: short, on one line.
std::string shown(const wxString& name) {
    std::string out;
    size_t characters = 0;
    for (const wxUniChar c : name) {
        if (++characters > 40) return out + "...";
        const wxUniChar::value_type v = c.GetValue();
        out += v < 0x20 || v == 0x7f ? std::string("?") : std::string(wxString(c).utf8_str());
    }
    return out;
}

// The text and CDATA of a node, which is all of what the loader may read
// of it (it reads the first).
wxString contentOf(const wxXmlNode* node) {
    wxString out;
    for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext())
        if (c->GetType() == wxXML_TEXT_NODE || c->GetType() == wxXML_CDATA_SECTION_NODE) out += c->GetContent();
    return out;
}

// The lines a text takes: one more for every break the toolkit makes (a
// line end of any kind, and the loader's own "\n" and "\r"), and when it is
// wrapped for every blank too.
size_t linesOf(const wxString& text, bool wrapped) {
    size_t lines = 1;
    wxUniChar::value_type before = 0;
    for (const wxUniChar c : text) {
        const wxUniChar::value_type v = c.GetValue();
        if (v == '\n' ? before != '\r' : v == '\r' || v == 0x0b || v == 0x0c || v == 0x85 || v == 0x2028 || v == 0x2029)
            ++lines;
        else if (before == '\\' && (v == 'n' || v == 'r'))
            ++lines;
        else if (wrapped && v == ' ')
            ++lines;
        before = v;
    }
    return lines;
}

// The largest number written in the text as a run of digits, or `cap` + 1
// when one is larger than `cap`.
long largestNumber(const wxString& text, long cap) {
    long largest = 0;
    long run = 0;
    for (const wxUniChar c : text) {
        const wxUniChar::value_type v = c.GetValue();
        if (v >= '0' && v <= '9') {
            run = std::min(run * 10 + static_cast<long>(v - '0'), cap + 1);
            largest = std::max(largest, run);
        } else {
            run = 0;
        }
    }
    return largest;
}

class ContentCheck {
public:
    explicit ContentCheck(const PageContentBounds& bounds) : bounds(bounds) {}

    std::string run(const wxXmlNode* root) {
        for (const wxXmlNode* top = root->GetChildren(); top && why.empty(); top = top->GetNext()) {
            if (top->GetType() != wxXML_ELEMENT_NODE) continue;
            if (top->GetName() != "object") {
                refuseElement(top);
                break;
            }
            walk(top);
        }
        return why;
    }

private:
    // The object and every object inside it, without recursion.
    void walk(const wxXmlNode* top) {
        std::vector<const wxXmlNode*> pending{top};
        while (!pending.empty() && why.empty()) {
            const wxXmlNode* node = pending.back();
            pending.pop_back();
            object(node, node == top);
            std::vector<const wxXmlNode*> inside;
            for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext())
                if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == "object") inside.push_back(c);
            pending.insert(pending.end(), inside.rbegin(), inside.rend());
        }
    }

    void refuseElement(const wxXmlNode* node) {
        if (node->GetName() == "object_ref")
            why = "it refers to other objects of the layout (object_ref)";
        else
            why = "it has an element " + shown(node->GetName()) + " outside any object, which a page may not have";
    }

    void object(const wxXmlNode* node, bool top) {
        const wxString cls = node->GetAttribute("class");
        if (!listed(kClasses, cls)) {
            why = cls.empty() ? std::string("it has an object without a class, which a page may not have")
                              : "it has an object of the class " + shown(cls) + ", which a page may not have";
            return;
        }
        const std::string what =
            "its " + shown(cls) + (node->HasAttribute("name") ? " \"" + shown(node->GetAttribute("name")) + "\"" : "");
        if (cls == "wxDialog" && !top) {
            why = "it has a wxDialog inside another object; a page's dialog stands at the top only";
            return;
        }
        // The loader makes an object of any class the toolkit knows by name
        // for a subclass; of the other attributes it reads only the class,
        // the name and the platform (page designers add their own).
        if (!node->GetAttribute("subclass").empty()) {
            why = what + " has the attribute subclass, which a page may not have";
            return;
        }
        const bool wrapped = cls == "wxStaticText" && hasChild(node, "wrap");
        for (const wxXmlNode* c = node->GetChildren(); c && why.empty(); c = c->GetNext()) {
            if (c->GetType() != wxXML_ELEMENT_NODE || c->GetName() == "object") continue;
            if (c->GetName() == "object_ref") {
                refuseElement(c);
                return;
            }
            const Property* p = cls == "script" ? nullptr : propertyNamed(c->GetName());
            if (!p) {
                why = what + " has the property " + shown(c->GetName()) + ", which a page may not have";
                return;
            }
            property(what, *p, c, wrapped);
        }
    }

    static bool hasChild(const wxXmlNode* node, const char* name) {
        for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext())
            if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == name) return true;
        return false;
    }

    // Elements inside a property: items of a list, properties of a font.
    bool elementsInside(const std::string& what, const wxXmlNode* property, const wxXmlNode* node,
                        const std::function<bool(const wxString&)>& allowed) {
        for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) {
            if (c->GetType() != wxXML_ELEMENT_NODE) continue;
            if (allowed(c->GetName())) continue;
            why = what + " has an element " + shown(c->GetName()) + " inside its property " +
                  shown(property->GetName()) + ", which a page may not have";
            return false;
        }
        return true;
    }

    void property(const std::string& what, const Property& p, const wxXmlNode* node, bool wrapped) {
        const auto none = [](const wxString&) { return false; };
        switch (p.kind) {
            case Kind::Items: {
                if (!elementsInside(what, node, node, [](const wxString& n) { return n == "item"; })) return;
                size_t count = 0;
                for (const wxXmlNode* item = node->GetChildren(); item; item = item->GetNext())
                    count += item->GetType() == wxXML_ELEMENT_NODE;
                if (count > bounds.maxItems) {
                    why = what + " has " + std::to_string(count) + " items, more than the " +
                          std::to_string(bounds.maxItems) + " a list may have";
                    return;
                }
                if ((items += count) > bounds.maxItemsInAll) {
                    why = "its lists have more than the " + std::to_string(bounds.maxItemsInAll) +
                          " items a page may have in all";
                    return;
                }
                for (const wxXmlNode* item = node->GetChildren(); item && why.empty(); item = item->GetNext()) {
                    if (item->GetType() != wxXML_ELEMENT_NODE) continue;
                    if (!elementsInside(what, node, item, none)) return;
                    text(what, "an item of", contentOf(item), false, false);
                }
                return;
            }
            case Kind::Font:
                if (!elementsInside(what, node, node, [](const wxString& n) { return listed(kFontProperties, n); }))
                    return;
                for (const wxXmlNode* c = node->GetChildren(); c && why.empty(); c = c->GetNext()) {
                    if (c->GetType() != wxXML_ELEMENT_NODE || !elementsInside(what, node, c, none)) continue;
                    if (c->GetName() == "size") points(what, c, bounds.maxFontPoints, " points");
                    if (c->GetName() == "relativesize")
                        points(what, c, bounds.maxRelativeFontSize, " times the window's");
                }
                return;
            default:
                break;
        }
        if (!elementsInside(what, node, node, none)) return;
        const wxString value = contentOf(node);
        if (p.kind == Kind::Text) {
            text(what, "a " + std::string(p.name) + " of", value, wrapped && p.name == "label", true);
        } else if (p.kind == Kind::Pixels || p.kind == Kind::Count) {
            const long cap = p.kind == Kind::Pixels ? bounds.maxPixels : bounds.maxCount;
            if (largestNumber(value, cap) > cap)
                why = what + " has " + shown(value) + " in its property " + std::string(p.name) + ", more than the " +
                      std::to_string(cap) + (p.kind == Kind::Pixels ? " pixels" : "") + " a page may use";
        }
    }

    // A font size: a plain decimal number, as large as text is ever shown.
    void points(const std::string& what, const wxXmlNode* node, double most, const char* unit) {
        std::string value(contentOf(node).Strip(wxString::both).utf8_str());
        double size = 0;
        const bool plain =
            !value.empty() && value.find_first_not_of("0123456789.") == std::string::npos &&
            std::from_chars(value.data(), value.data() + value.size(), size).ptr == value.data() + value.size();
        if (!plain && !value.empty())
            why =
                what + " has a font " + shown(node->GetName()) + " \"" + shown(value) + "\" that is not a plain number";
        else if (plain && !(size <= most))
            why = what + " has a font size of " + shown(value) + unit + ", more than the " +
                  wxString::FromCDouble(most).ToStdString() + " a page may use";
    }

    // A list shows one item at a time: its items count to the list's and
    // to the page's characters, and to the lines of none but themselves.
    void text(const std::string& what, const std::string& as, const wxString& value, bool wrapped, bool laidOut) {
        if (!why.empty()) return;
        const size_t length = value.length();
        const size_t lineCount = linesOf(value, wrapped);
        if (lineCount > bounds.maxTextLines) {
            why = what + " has " + as + " " + std::to_string(lineCount) + " lines, more than the " +
                  std::to_string(bounds.maxTextLines) + " a text may have";
        } else if (length > bounds.maxTextCharacters) {
            why = what + " has " + as + " " + std::to_string(length) + " characters, more than the " +
                  std::to_string(bounds.maxTextCharacters) + " a text may have";
        } else if ((characters += length) > bounds.maxCharactersInAll) {
            why = "its texts have more than the " + std::to_string(bounds.maxCharactersInAll) +
                  " characters a page may have in all";
        } else if (laidOut && (lines += lineCount) > bounds.maxLinesInAll) {
            why = "its texts have more than the " + std::to_string(bounds.maxLinesInAll) +
                  " lines a page may have in all";
        }
    }

    const PageContentBounds& bounds;
    std::string why;
    size_t items = 0;
    size_t characters = 0;
    size_t lines = 0;
};

}  // namespace

std::string pageContentRefusal(const wxXmlDocument& page, const PageContentBounds& bounds) {
    const wxXmlNode* root = page.GetRoot();
    if (!root || root->GetName() != "resource") return std::string();
    return ContentCheck(bounds).run(root);
}

std::string pageContentRefusal(std::string_view page, const PageContentBounds& bounds) {
    wxMemoryInputStream in(page.data(), page.size());
    wxXmlDocument document;
    {
        wxLogNull quiet;
        if (!document.Load(in, "UTF-8")) return std::string();
    }
    return pageContentRefusal(document, bounds);
}

const std::vector<std::string_view>& pageClasses() {
    static const std::vector<std::string_view> classes(std::begin(kClasses), std::end(kClasses));
    return classes;
}

const std::vector<std::string_view>& pageProperties() {
    static const std::vector<std::string_view> properties = [] {
        std::vector<std::string_view> names;
        for (const Property& p : kProperties) names.push_back(p.name);
        return names;
    }();
    return properties;
}

}  // namespace admin
