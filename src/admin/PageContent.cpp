/*
 * Checks the XML layout of a page and edits it in place, so that it keeps to listed classes,
 * properties and values within the caller's bounds. readPageContent hands the tree to a
 * ContentCheck, whose walk visits one object at a time and lets object judge its class, nesting,
 * properties and children. A fault ends in one of two ways: a refusal text, which stops the walk,
 * or a removal from the document, which is recorded and lets the walk go on. Counters for texts,
 * list items, fonts and the like run over the whole page. pageContentRefusal does the same for
 * bytes and returns the refusal alone.
 */
#include "PageContent.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <wx/arrstr.h>
#include <wx/wxcrt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "TextCost.h"

namespace admin {

namespace {

// How the layout loader takes a property's value, and so what it costs.
enum class Kind {
    Text,      // a text the toolkit lays out
    Items,     // the items of a list, each a text
    Font,      // a font, in properties of its own
    Pair,      // a pair of numbers in pixels (or dialog units), or one for both
    Pixels,    // one number in pixels (or dialog units)
    // Held to maxCount and not negative, except that a selection may be -1.
    Count,     // a number of rows, columns, a proportion, an index
    Numbers,   // a pair of plain numbers
    Indices,   // a list of a grid's rows or columns, each with its proportion
    Styles,    // names of style flags, any of them
    Flags,     // names of a sizer item's flags
    Orient,    // the orientation of a sizer
    Direction, // the direction a grid sizer grows in
    GrowMode,  // how a grid sizer grows its other rows or columns
    // This, Variant and Font are also counted together against maxLooks over the whole page.
    Colour,
    Variant,
    Switch,    // "1" is on, anything else off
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
    {"pos", Kind::Pair},
    {"size", Kind::Pair},
    {"minsize", Kind::Pair},
    {"maxsize", Kind::Pair},
    {"border", Kind::Pixels},
    {"vgap", Kind::Pixels},
    {"hgap", Kind::Pixels},
    {"wrap", Kind::Pixels},
    {"scrollrate", Kind::Pair},
    {"cols", Kind::Count},
    {"rows", Kind::Count},
    {"option", Kind::Count},
    {"proportion", Kind::Count},
    {"growablecols", Kind::Indices},
    {"growablerows", Kind::Indices},
    {"ratio", Kind::Numbers},
    {"selection", Kind::Count},
    {"style", Kind::Styles},
    {"exstyle", Kind::Styles},
    {"flag", Kind::Flags},
    {"orient", Kind::Orient},
    {"flexibledirection", Kind::Direction},
    {"nonflexiblegrowmode", Kind::GrowMode},
    {"hideitems", Kind::Switch},
    {"fg", Kind::Colour},
    {"bg", Kind::Colour},
    {"ownfg", Kind::Colour},
    {"ownbg", Kind::Colour},
    {"variant", Kind::Variant},
    {"enabled", Kind::Switch},
    {"hidden", Kind::Switch},
    {"focused", Kind::Switch},
    {"default", Kind::Switch},
    {"checked", Kind::Switch},
    {"checkable", Kind::Switch},
    {"radio", Kind::Switch},
    {"selected", Kind::Switch},
    {"centered", Kind::Switch},
    {"maxlength", Kind::Count},
};

// The properties of a font. Not its encoding: the toolkit may ask the user
// which one to use for a name it does not know.
constexpr std::string_view kFontProperties[] = {"size",       "relativesize",  "style", "weight",  "family",
                                                "underlined", "strikethrough", "face",  "sysfont", "inherit"};

// What an object is to the loader, which decides where it may stand and
// what it may hold.
enum class Role {
    Dialog,
    Script,
    Menu,
    MenuEntry,  // an item, separator or break of a menu
    // Panels, static boxes and single controls share this role, so the placement rules treat them
    // alike.
    Window,
    Scrolled,
    Book,
    BookPage,
    BoxSizer,      // one row or column: box, static box and wrap sizers
    GridSizer,     // rows and columns
    ButtonSizer,   // the standard dialog buttons
    DialogButton,  // one of them
    SizerItem,
    Spacer,
};

// The names the loader adds to every window's style.
constexpr std::string_view kWindowStyles[] = {
    "wxCLIP_CHILDREN",        "wxSIMPLE_BORDER",          "wxBORDER_SIMPLE",         "wxSUNKEN_BORDER",
    "wxBORDER_SUNKEN",        "wxDOUBLE_BORDER",          "wxBORDER_DOUBLE",         "wxBORDER_THEME",
    "wxRAISED_BORDER",        "wxBORDER_RAISED",          "wxSTATIC_BORDER",         "wxBORDER_STATIC",
    "wxNO_BORDER",            "wxBORDER_NONE",            "wxBORDER_DEFAULT",        "wxTRANSPARENT_WINDOW",
    "wxWANTS_CHARS",          "wxTAB_TRAVERSAL",          "wxNO_FULL_REPAINT_ON_RESIZE",
    "wxFULL_REPAINT_ON_RESIZE", "wxVSCROLL",              "wxHSCROLL",               "wxALWAYS_SHOW_SB",
    "wxWS_EX_BLOCK_EVENTS",   "wxWS_EX_VALIDATE_RECURSIVELY", "wxWS_EX_TRANSIENT",   "wxWS_EX_CONTEXTHELP",
    "wxWS_EX_PROCESS_IDLE",   "wxWS_EX_PROCESS_UI_UPDATES",
};

// The names of a sizer item's flags (and of a wrap sizer's own).
constexpr std::string_view kSizerFlags[] = {
    "wxHORIZONTAL",     "wxVERTICAL",         "wxLEFT",
    "wxRIGHT",          "wxTOP",              "wxBOTTOM",
    "wxNORTH",          "wxSOUTH",            "wxEAST",
    "wxWEST",           "wxALL",              "wxGROW",
    "wxEXPAND",         "wxSHAPED",           "wxSTRETCH_NOT",
    "wxALIGN_CENTER",   "wxALIGN_CENTRE",     "wxALIGN_LEFT",
    "wxALIGN_TOP",      "wxALIGN_RIGHT",      "wxALIGN_BOTTOM",
    "wxALIGN_CENTER_HORIZONTAL", "wxALIGN_CENTRE_HORIZONTAL", "wxALIGN_CENTER_VERTICAL",
    "wxALIGN_CENTRE_VERTICAL",   "wxFIXED_MINSIZE",           "wxRESERVE_SPACE_EVEN_IF_HIDDEN",
    "wxEXTEND_LAST_ON_EACH_LINE", "wxREMOVE_LEADING_SPACES", "wxADJUST_MINSIZE",
};

// One class a page may use. The role decides where the object may stand and what it may hold; the
// style names are what the property check accepts for it.
struct ClassInfo {
    std::string_view name;
    Role role;
    // The style names of its own the loader knows, besides the window's.
    std::vector<std::string_view> styles;
    // Makes pageStyleNames add kWindowStyles to the names above. With false and an empty list, as
    // for the sizers, a style property has no name that can be kept and is removed whole.
    bool windowStyles = true;
    // A book page: the book it stands in.
    std::string_view book = {};
};

// Built on first use and not changed afterwards, which matters because classNamed hands out
// pointers into the vector and the walk keeps them as parents. Being in this list is what admits a
// class to a page. A new entry needs a role whose cases in misplaced and wrongInside suit it, and
// a book page also needs the name of its book.
const std::vector<ClassInfo>& classInfos() {
    static const std::vector<ClassInfo> infos = {
        {"wxDialog", Role::Dialog,
         {"wxSTAY_ON_TOP", "wxCAPTION", "wxDEFAULT_DIALOG_STYLE", "wxSYSTEM_MENU", "wxRESIZE_BORDER", "wxCLOSE_BOX",
          "wxDIALOG_NO_PARENT", "wxTAB_TRAVERSAL", "wxWS_EX_VALIDATE_RECURSIVELY", "wxDIALOG_EX_METAL",
          "wxMAXIMIZE_BOX", "wxMINIMIZE_BOX", "wxFRAME_SHAPED", "wxDIALOG_EX_CONTEXTHELP"}},
        {"script", Role::Script, {}, false},
        {"wxMenu", Role::Menu, {"wxMENU_TEAROFF"}, false},
        {"wxMenuItem", Role::MenuEntry, {}, false},
        {"separator", Role::MenuEntry, {}, false},
        {"break", Role::MenuEntry, {}, false},
        {"wxPanel", Role::Window, {"wxTAB_TRAVERSAL", "wxWS_EX_VALIDATE_RECURSIVELY"}},
        {"wxScrolledWindow", Role::Scrolled, {"wxHSCROLL", "wxVSCROLL", "wxTAB_TRAVERSAL", "wxWS_EX_VALIDATE_RECURSIVELY"}},
        {"wxStaticBox", Role::Window, {}},
        {"wxStaticLine", Role::Window, {"wxLI_HORIZONTAL", "wxLI_VERTICAL"}},
        {"wxBoxSizer", Role::BoxSizer, {}, false},
        {"wxStaticBoxSizer", Role::BoxSizer, {}, false},
        {"wxGridSizer", Role::GridSizer, {}, false},
        {"wxFlexGridSizer", Role::GridSizer, {}, false},
        {"wxWrapSizer", Role::BoxSizer, {}, false},
        {"wxStdDialogButtonSizer", Role::ButtonSizer, {}, false},
        {"sizeritem", Role::SizerItem, {}, false},
        {"spacer", Role::Spacer, {}, false},
        {"button", Role::DialogButton, {}, false},
        {"wxButton", Role::Window, {"wxBU_LEFT", "wxBU_RIGHT", "wxBU_TOP", "wxBU_BOTTOM", "wxBU_EXACTFIT", "wxBU_NOTEXT"}},
        {"wxCheckBox", Role::Window, {"wxCHK_2STATE", "wxCHK_3STATE", "wxCHK_ALLOW_3RD_STATE_FOR_USER", "wxALIGN_RIGHT"}},
        {"wxRadioButton", Role::Window, {"wxRB_GROUP", "wxRB_SINGLE"}},
        {"wxChoice", Role::Window, {"wxCB_SORT"}},
        {"wxComboBox", Role::Window, {"wxCB_SIMPLE", "wxCB_SORT", "wxCB_READONLY", "wxCB_DROPDOWN", "wxTE_PROCESS_ENTER"}},
        {"wxTextCtrl", Role::Window,
         {"wxTE_NO_VSCROLL", "wxTE_PROCESS_ENTER", "wxTE_PROCESS_TAB", "wxTE_MULTILINE", "wxTE_PASSWORD", "wxTE_READONLY",
          "wxHSCROLL", "wxTE_RICH", "wxTE_RICH2", "wxTE_AUTO_URL", "wxTE_NOHIDESEL", "wxTE_LEFT", "wxTE_CENTRE",
          "wxTE_RIGHT", "wxTE_DONTWRAP", "wxTE_CHARWRAP", "wxTE_WORDWRAP", "wxTE_AUTO_SCROLL"}},
        {"wxStaticText", Role::Window,
         {"wxST_NO_AUTORESIZE", "wxALIGN_LEFT", "wxALIGN_RIGHT", "wxALIGN_CENTER", "wxALIGN_CENTRE",
          "wxALIGN_CENTER_HORIZONTAL", "wxALIGN_CENTRE_HORIZONTAL", "wxST_ELLIPSIZE_START", "wxST_ELLIPSIZE_MIDDLE",
          "wxST_ELLIPSIZE_END"}},
        {"wxNotebook", Role::Book,
         {"wxBK_DEFAULT", "wxBK_LEFT", "wxBK_RIGHT", "wxBK_TOP", "wxBK_BOTTOM", "wxNB_DEFAULT", "wxNB_LEFT", "wxNB_RIGHT",
          "wxNB_TOP", "wxNB_BOTTOM", "wxNB_FIXEDWIDTH", "wxNB_MULTILINE", "wxNB_NOPAGETHEME"}},
        {"wxChoicebook", Role::Book,
         {"wxBK_DEFAULT", "wxBK_LEFT", "wxBK_RIGHT", "wxBK_TOP", "wxBK_BOTTOM", "wxCHB_DEFAULT", "wxCHB_LEFT",
          "wxCHB_RIGHT", "wxCHB_TOP", "wxCHB_BOTTOM"}},
        {"wxListbook", Role::Book,
         {"wxBK_DEFAULT", "wxBK_LEFT", "wxBK_RIGHT", "wxBK_TOP", "wxBK_BOTTOM", "wxLB_DEFAULT", "wxLB_LEFT", "wxLB_RIGHT",
          "wxLB_TOP", "wxLB_BOTTOM"}},
        {"wxSimplebook", Role::Book, {}},
        {"notebookpage", Role::BookPage, {}, false, "wxNotebook"},
        {"choicebookpage", Role::BookPage, {}, false, "wxChoicebook"},
        {"listbookpage", Role::BookPage, {}, false, "wxListbook"},
        {"simplebookpage", Role::BookPage, {}, false, "wxSimplebook"},
    };
    return infos;
}

// Names of the loader's are ASCII: compared as they stand, without a
// conversion for each.
bool same(const wxString& a, std::string_view b) {
    // Equal lengths first: the loop below indexes b without a test of its own.
    if (a.length() != b.size()) return false;
    size_t i = 0;
    for (const wxUniChar c : a)
        if (c.GetValue() != static_cast<unsigned char>(b[i++])) return false;
    return true;
}

// A linear search that minds upper and lower case. Callers that take a name in any case, such as
// readColour and readShortcut, fold it before they ask.
template <typename List>
bool listed(const List& list, const wxString& name) {
    return std::any_of(std::begin(list), std::end(list), [&](std::string_view n) { return same(name, n); });
}

// Null for a class no page may have, the empty name included. object turns that null into a
// refusal, and wrongInside leaves the fault to be reported when the walk reaches the child.
const ClassInfo* classNamed(const wxString& name) {
    for (const ClassInfo& c : classInfos())
        if (same(name, c.name)) return &c;
    return nullptr;
}

const Property* propertyNamed(const wxString& name) {
    for (const Property& p : kProperties)
        if (same(name, p.name)) return &p;
    return nullptr;
}

// Book pages and dialog buttons are wrappers and not windows here, so they add nothing to the
// nesting depth; the window inside them is counted when the walk reaches it.
bool isWindow(Role r) {
    return r == Role::Dialog || r == Role::Window || r == Role::Scrolled || r == Role::Book;
}
bool isSizer(Role r) { return r == Role::BoxSizer || r == Role::GridSizer || r == Role::ButtonSizer; }

// A name of the page's for the log: short, on one line.
std::string shown(const wxString& name) {
    std::string out;
    size_t characters = 0;
    for (const wxUniChar c : name) {
        // The 41st character ends the text, so a name of exactly 40 characters is shown whole.
        if (++characters > 40) return out + "...";
        const wxUniChar::value_type v = c.GetValue();
        // Control characters become a question mark, since a line break taken from the page would
        // split the log record.
        out += v < 0x20 || v == 0x7f ? std::string("?") : std::string(wxString(c).utf8_str());
    }
    return out;
}

// The text and CDATA of a node, which is all of what the loader may read
// of it (it reads the first).
wxString contentOf(const wxXmlNode* node) {
    // Joins all the pieces, where valueOf takes the first alone. Limits are measured on this sum,
    // so a text split over several nodes is still counted in full, while the check of what a value
    // means uses valueOf.
    wxString out;
    for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext())
        if (c->GetType() == wxXML_TEXT_NODE || c->GetType() == wxXML_CDATA_SECTION_NODE) out += c->GetContent();
    return out;
}

// The text or CDATA the loader reads of a property: the first.
wxXmlNode* valueNode(wxXmlNode* node) {
    // Null for a property that is empty or holds nothing but elements or comments; valueOf turns
    // that into an empty string and setValue adds a node.
    for (wxXmlNode* c = node->GetChildren(); c; c = c->GetNext())
        if (c->GetType() == wxXML_TEXT_NODE || c->GetType() == wxXML_CDATA_SECTION_NODE) return c;
    return nullptr;
}
wxString valueOf(wxXmlNode* node) {
    const wxXmlNode* v = valueNode(node);
    return v ? v->GetContent() : wxString();
}

// The first match, or null. Some callers cast the const away to edit the node, which works because
// the document comes in as a mutable one.
const wxXmlNode* childNamed(const wxXmlNode* node, const char* name) {
    for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext())
        if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == name) return c;
    return nullptr;
}

// Direct children only, in document order. Deeper objects are reached when the walk gets to their
// parent.
std::vector<wxXmlNode*> objectsIn(const wxXmlNode* node) {
    std::vector<wxXmlNode*> out;
    for (wxXmlNode* c = node->GetChildren(); c; c = c->GetNext())
        if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == "object") out.push_back(c);
    return out;
}

// The lines a text takes: one more for every break the toolkit makes (a
// line end of any kind, and the loader's own "\n" and "\r"), and when it is
// wrapped for every blank too.
size_t linesOf(const wxString& text, bool wrapped) {
    // An empty text takes one line too.
    size_t lines = 1;
    wxUniChar::value_type before = 0;
    for (const wxUniChar c : text) {
        const wxUniChar::value_type v = c.GetValue();
        // A carriage return counts and a line feed right after it does not, so "a", CR, LF, "b"
        // gives two lines. The test below for a backslash followed by n or r works on the two
        // characters as the page spells them.
        if (v == '\n' ? before != '\r' : v == '\r' || v == 0x0b || v == 0x0c || v == 0x85 || v == 0x2028 || v == 0x2029)
            ++lines;
        else if (before == '\\' && (v == 'n' || v == 'r'))
            ++lines;
        else if (wrapped && v == ' ')
            ++lines;
        // Needed by both tests that look back one character: the CR LF pair and the backslash
        // pair.
        before = v;
    }
    return lines;
}

// The largest number written in the text as a run of digits, or `cap` + 1
// when one is larger than `cap`.
long largestNumber(const wxString& text, long cap) {
    // Signs are not looked at, so "-300" counts as 300, and every other character ends a run, so
    // "1.5" holds the numbers 1 and 5.
    long largest = 0;
    long run = 0;
    for (const wxUniChar c : text) {
        const wxUniChar::value_type v = c.GetValue();
        if (v >= '0' && v <= '9') {
            // Held at cap + 1, so a run of digits of any length cannot overflow. With a cap of
            // 1000, "12,25000" goes 12, then 2, 25, 250, 1001, 1001, and the result 1001 tells the
            // caller the cap was passed. The cap itself must leave room for ten times its value in
            // a long.
            run = std::min(run * 10 + static_cast<long>(v - '0'), cap + 1);
            largest = std::max(largest, run);
        } else {
            run = 0;
        }
    }
    return largest;
}

// A whole number as the loader reads one (blanks before it, a sign, digits
// and nothing after), within what an int holds.
bool readNumber(const wxString& text, long& value) {
    // Where the text fails the tests below, value keeps what it had, so callers start it at a
    // known number.
    size_t at = 0;
    while (at < text.length() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    if (at < text.length() && (text[at] == '-' || text[at] == '+')) ++at;
    const size_t digits = at;
    while (at < text.length() && text[at] == '0') ++at;  // leading zeros give a number no size
    const size_t significant = at;
    while (at < text.length() && text[at] >= '0' && text[at] <= '9') ++at;
    // Refuses a text without a digit, one with something after the digits, and one with more than
    // nine digits that count. The largest number let through is 999999999, which an int holds.
    // "0000000012" passes as 12, because its zeros were skipped before significant was set.
    if (at == digits || at != text.length() || at - significant > 9) return false;
    return text.ToLong(&value);
}

// A number, or a pair of numbers separated by a comma; in dialog units
// when `units` and it ends in "d".
bool readNumbers(wxString text, bool pair, bool units) {
    // The text is taken by value because the unit is cut off here: "10,20d" becomes "10,20".
    if (units && text.EndsWith("d")) text.RemoveLast();
    long value = 0;
    const int comma = text.Find(',');
    if (comma == wxNOT_FOUND) return readNumber(text, value);
    // Split at the first comma, so "1,2,3" leaves "2,3" for the second number and fails. The
    // numbers are read only to see whether they can be; value is scratch and is not handed back.
    return pair && readNumber(text.Left(comma), value) && readNumber(text.Mid(comma + 1), value);
}

// The colour names the loader knows: its colour table's (in any case, grey
// or gray) and the system's.
constexpr std::string_view kColourNames[] = {
    "AQUAMARINE", "BLACK", "BLUE", "BLUE VIOLET", "BROWN", "CADET BLUE", "CORAL", "CORNFLOWER BLUE", "CYAN",
    "DARK GREY", "DARK GREEN", "DARK OLIVE GREEN", "DARK ORCHID", "DARK SLATE BLUE", "DARK SLATE GREY",
    "DARK TURQUOISE", "DIM GREY", "FIREBRICK", "FOREST GREEN", "GOLD", "GOLDENROD", "GREY", "GREEN", "GREEN YELLOW",
    "INDIAN RED", "KHAKI", "LIGHT BLUE", "LIGHT GREY", "LIGHT STEEL BLUE", "LIME GREEN", "LIGHT MAGENTA", "MAGENTA",
    "MAROON", "MEDIUM AQUAMARINE", "MEDIUM GREY", "MEDIUM BLUE", "MEDIUM FOREST GREEN", "MEDIUM GOLDENROD",
    "MEDIUM ORCHID", "MEDIUM SEA GREEN", "MEDIUM SLATE BLUE", "MEDIUM SPRING GREEN", "MEDIUM TURQUOISE",
    "MEDIUM VIOLET RED", "MIDNIGHT BLUE", "NAVY", "ORANGE", "ORANGE RED", "ORCHID", "PALE GREEN", "PINK", "PLUM",
    "PURPLE", "RED", "SALMON", "SEA GREEN", "SIENNA", "SKY BLUE", "SLATE BLUE", "SPRING GREEN", "STEEL BLUE", "TAN",
    "THISTLE", "TURQUOISE", "VIOLET", "VIOLET RED", "WHEAT", "WHITE", "YELLOW", "YELLOW GREEN",
};
constexpr std::string_view kSystemColours[] = {
    "wxSYS_COLOUR_SCROLLBAR",        "wxSYS_COLOUR_BACKGROUND",          "wxSYS_COLOUR_DESKTOP",
    "wxSYS_COLOUR_ACTIVECAPTION",    "wxSYS_COLOUR_INACTIVECAPTION",     "wxSYS_COLOUR_MENU",
    "wxSYS_COLOUR_WINDOW",           "wxSYS_COLOUR_WINDOWFRAME",         "wxSYS_COLOUR_MENUTEXT",
    "wxSYS_COLOUR_WINDOWTEXT",       "wxSYS_COLOUR_CAPTIONTEXT",         "wxSYS_COLOUR_ACTIVEBORDER",
    "wxSYS_COLOUR_INACTIVEBORDER",   "wxSYS_COLOUR_APPWORKSPACE",        "wxSYS_COLOUR_HIGHLIGHT",
    "wxSYS_COLOUR_HIGHLIGHTTEXT",    "wxSYS_COLOUR_BTNFACE",             "wxSYS_COLOUR_3DFACE",
    "wxSYS_COLOUR_BTNSHADOW",        "wxSYS_COLOUR_3DSHADOW",            "wxSYS_COLOUR_GRAYTEXT",
    "wxSYS_COLOUR_BTNTEXT",          "wxSYS_COLOUR_INACTIVECAPTIONTEXT", "wxSYS_COLOUR_BTNHIGHLIGHT",
    "wxSYS_COLOUR_BTNHILIGHT",       "wxSYS_COLOUR_3DHIGHLIGHT",         "wxSYS_COLOUR_3DHILIGHT",
    "wxSYS_COLOUR_3DDKSHADOW",       "wxSYS_COLOUR_3DLIGHT",             "wxSYS_COLOUR_INFOTEXT",
    "wxSYS_COLOUR_INFOBK",           "wxSYS_COLOUR_LISTBOX",             "wxSYS_COLOUR_HOTLIGHT",
    "wxSYS_COLOUR_GRADIENTACTIVECAPTION", "wxSYS_COLOUR_GRADIENTINACTIVECAPTION", "wxSYS_COLOUR_MENUHILIGHT",
    "wxSYS_COLOUR_MENUBAR",
};

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "rgb(r, g, b)" or a name.
bool readColour(const wxString& text) {
    if (text.StartsWith("#")) {
        const size_t digits = text.length() - 1;
        // One digit or two for each channel, with or without alpha: 3, 4, 6 or 8 digits.
        if (digits != 3 && digits != 4 && digits != 6 && digits != 8) return false;
        return std::all_of(text.begin() + 1, text.end(), [](wxUniChar c) { return wxIsxdigit(c.GetValue()) != 0; });
    }
    if (text.Lower().StartsWith("rgb(") && text.EndsWith(")")) {
        // Cuts the four characters "rgb(" and the closing bracket: of the 12 characters of "rgb(1,
        // 2, 3)" the 7 from index 4 remain. The zero character turns off wxSplit's escape
        // character, so a backslash stays an ordinary character that readNumber refuses.
        wxArrayString parts = wxSplit(text.Mid(4, text.length() - 5), ',', '\0');
        long value = 0;
        return parts.size() == 3 && std::all_of(parts.begin(), parts.end(), [&](wxString p) {
                   // Trim takes the blanks after the number; readNumber itself skips those before
                   // it.
                   return readNumber(p.Trim(), value) && value >= 0 && value <= 255;
               });
    }
    // The table spells it GREY and in capitals, so "dark gray" is looked up as "DARK GREY". System
    // colours are looked up in the text as given, since their names are matched case by case.
    wxString upper = text.Upper();
    upper.Replace("GRAY", "GREY");
    return listed(kColourNames, upper) || listed(kSystemColours, text);
}

// A menu item's shortcut as the toolkit reads one without complaint:
// modifiers, then a character, a function key or a key named in English.
bool readShortcut(const wxString& text) {
    static constexpr std::string_view kModifiers[] = {"ctrl", "alt", "shift", "rawctrl"};
    static constexpr std::string_view kKeys[] = {"delete", "del",  "back",   "backspace", "insert", "ins",
                                                 "enter",  "return", "pageup", "pagedown", "pgup",  "pgdn",
                                                 "left",   "right", "up",     "down",      "home",  "end",
                                                 "space",  "tab",  "esc",    "escape"};
    // Blanks after the shortcut are dropped; blanks elsewhere make a modifier or key unknown.
    wxString rest = wxString(text).Trim(true);
    for (;;) {
        const size_t at = rest.find_first_of("+-");
        // A plus or minus at the very start is the key itself. "Ctrl++" loses "Ctrl" in the first
        // round, then "+" ends the loop and passes as a single character.
        if (at == wxString::npos || at == 0) break;
        if (!listed(kModifiers, rest.Left(at).Lower())) return false;
        rest = rest.Mid(at + 1);
    }
    // One printable ASCII character other than a blank.
    if (rest.length() == 1) return rest[0] > ' ' && rest[0] < 0x7f;
    const wxString key = rest.Lower();
    long number = 0;
    // Writing the number back and comparing it keeps out other spellings of it: "F5" passes, while
    // "F05" gives 5, which reads "5" and not "05", and then fails the list of key names.
    if (key.StartsWith("f") && key.Mid(1).ToLong(&number) && key.Mid(1) == wxString::Format("%ld", number))
        return number >= 1 && number <= 24;
    // An empty text ends here too and is refused, so a caller that allows no shortcut at all has
    // to test for that itself.
    return listed(kKeys, key);
}

// The style names of the text, in order, and the separators the loader
// splits them at.
std::vector<wxString> tokensOf(const wxString& text) {
    // Separators in a row give no empty names: "wxLEFT | wxTOP" has two tokens.
    std::vector<wxString> tokens;
    wxString token;
    for (const wxUniChar c : text) {
        if (c == '|' || c == ' ' || c == '\t' || c == '\n') {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
}

// Sizer item flags by what they say of alignment.
enum class Align { None, Horizontal, Vertical, Centre, Expand };
// Flags that say nothing of alignment, such as the borders, give None. Centre stands for both
// directions at once, and itemFlags settles what it means in a given sizer.
Align alignOf(const wxString& flag) {
    if (flag == "wxALIGN_CENTER_HORIZONTAL" || flag == "wxALIGN_CENTRE_HORIZONTAL" || flag == "wxALIGN_RIGHT" ||
        flag == "wxALIGN_LEFT")
        return Align::Horizontal;
    if (flag == "wxALIGN_CENTER_VERTICAL" || flag == "wxALIGN_CENTRE_VERTICAL" || flag == "wxALIGN_BOTTOM" ||
        flag == "wxALIGN_TOP")
        return Align::Vertical;
    if (flag == "wxALIGN_CENTER" || flag == "wxALIGN_CENTRE") return Align::Centre;
    if (flag == "wxEXPAND" || flag == "wxGROW") return Align::Expand;
    return Align::None;
}

// The orientation of the sizer an item stands in, for its flags.
enum class Line { Horizontal, Vertical, Grid };

// Where an object stands, and what stands around it.
struct Place {
    wxXmlNode* node = nullptr;
    const ClassInfo* parent = nullptr;  // the object holding it, none at the top
    int windows = 0;                    // windows around it
    int scrolled = 0;                   // scrolled windows around it
    Line line = Line::Grid;             // of the sizer it stands in
};

// One pass over one page. The counters and maps start empty with the object and the result is
// moved out at the end, so an instance serves a single run. It holds the bounds by reference, so
// they must outlive it.
class ContentCheck {
public:
    explicit ContentCheck(const PageContentBounds& bounds) : bounds(bounds) {}

    PageContentReading run(wxXmlNode* root) {
        // Ends at the first refusal. The top objects share the page-wide counters, and whatever
        // stands between them that is no element is passed over.
        for (wxXmlNode* top = root->GetChildren(); top && reading.refusal.empty(); top = top->GetNext()) {
            if (top->GetType() != wxXML_ELEMENT_NODE) continue;
            if (top->GetName() != "object") {
                refuseElement(top);
                break;
            }
            walk(top);
        }
        // A member is not moved on return by itself, and the check is finished with it here.
        return std::move(reading);
    }

private:
    // Assigning a text here is what refuses the page, as refused() tests nothing else. A second
    // assignment would replace the first reason, so code that may have refused has to return or
    // test refused() before it goes on.
    std::string& why() { return reading.refusal; }
    bool refused() const { return !reading.refusal.empty(); }

    // The object and every object inside it, without recursion.
    void walk(wxXmlNode* top) {
        // The stack lives on the heap, so a deeply nested page does not use up the call stack.
        // Each entry carries what its object needs to know of its surroundings.
        std::vector<Place> pending{Place{top}};
        while (!pending.empty() && !refused()) {
            const Place place = pending.back();
            pending.pop_back();
            // Must come before the lines below: object records the sizer's orientation that lineOf
            // reads, and it removes properties but no objects, so the children gathered afterwards
            // are still in the tree.
            const ClassInfo* info = object(place);
            if (!info) return;
            // What the children inherit: the depth counts so far and the line of the nearest
            // sizer. The role of this object then adjusts them; a sizer item changes none of them.
            Place inner{nullptr, info, place.windows, place.scrolled, place.line};
            if (isWindow(info->role)) ++inner.windows;
            if (info->role == Role::Scrolled) ++inner.scrolled;
            if (info->role == Role::BoxSizer) inner.line = lineOf(place.node);
            if (info->role == Role::GridSizer) inner.line = Line::Grid;
            if (info->role == Role::ButtonSizer) inner.line = Line::Horizontal;
            const std::vector<wxXmlNode*> inside = objectsIn(place.node);
            // Pushed last to first, so that they are popped in document order. A refusal therefore
            // names the first fault the page reaches, and the notes on what was left out follow
            // the page.
            for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
                inner.node = *it;
                pending.push_back(inner);
            }
        }
    }

    void refuseElement(const wxXmlNode* node) {
        if (node->GetName() == "object_ref")
            why() = "it refers to other objects of the layout (object_ref)";
        else
            why() = "it has an element " + shown(node->GetName()) + " outside any object, which a page may not have";
    }

    void leaveOut(const std::string& what, const std::string& fault) {
        // The texts stop at kLeftOutKept and the count goes on, so leftOutCount may be larger than
        // the list and a page full of faults does not fill memory with notes.
        if (reading.leftOut.size() < PageContentReading::kLeftOutKept) reading.leftOut.push_back(what + ": " + fault);
        ++reading.leftOutCount;
    }

    // Where an object of this role may stand, by what holds it; the
    // loader would not build it anywhere else, or complain.
    std::string misplaced(const ClassInfo& info, const Place& place) const {
        // Script stands for no holder at all: no case below accepts a script as holder, so a top
        // object fails wherever top is not allowed expressly.
        const Role holder = place.parent ? place.parent->role : Role::Script;
        const bool top = !place.parent;
        switch (info.role) {
            case Role::Dialog:
                return top ? "" : "a page's dialog stands at the top only";
            case Role::Script:
                return top ? "" : "a page's script stands at the top only";
            case Role::Menu:
                return top || holder == Role::Menu ? "" : "a menu stands at the top or in a menu only";
            case Role::MenuEntry:
                return holder == Role::Menu ? "" : "it stands in a menu only";
            case Role::BookPage:
                // The role of the holder is not enough here: a notebookpage in a wxListbook has a
                // book around it, but the wrong one.
                return place.parent && place.parent->name == info.book
                           ? ""
                           : "it stands in a " + std::string(info.book) + " only";
            case Role::DialogButton:
                return holder == Role::ButtonSizer ? "" : "it stands in a wxStdDialogButtonSizer only";
            case Role::SizerItem:
            case Role::Spacer:
                // The standard button sizer is a sizer as well, but it takes its children through
                // button objects.
                return isSizer(holder) && holder != Role::ButtonSizer ? "" : "it stands in a sizer only";
            case Role::BoxSizer:
            case Role::GridSizer:
            case Role::ButtonSizer:
                // A sizer directly inside another sizer fails; it needs a sizeritem between them.
                return !top && (isWindow(holder) || holder == Role::SizerItem) ? ""
                                                                                 : "a sizer stands in a window or a sizer's item only";
            case Role::Window:
            case Role::Scrolled:
            case Role::Book:
                if (top) return "";
                return isWindow(holder) || holder == Role::SizerItem || holder == Role::BookPage ||
                               holder == Role::DialogButton
                           ? ""
                           : "a window stands in a window, a sizer's item or a book's page only";
        }
        return "";
    }

    // What an object must hold, as the loader builds it.
    std::string wrongInside(const ClassInfo& info, const wxXmlNode* node) const {
        // Looks at the direct children by class alone, before they are visited themselves. It
        // covers the roles with a fixed number of children; for the others, misplaced decides when
        // each child is reached.
        const std::vector<wxXmlNode*> inside = objectsIn(node);
        // An object of a class no page may have is refused for that.
        if (std::any_of(inside.begin(), inside.end(),
                        [](const wxXmlNode* n) { return !classNamed(n->GetAttribute("class")); }))
            return "";
        // Children of unknown class have already led to a return above, so the fallback role is
        // not used.
        const auto roleOf = [](const wxXmlNode* n) {
            const ClassInfo* c = classNamed(n->GetAttribute("class"));
            return c ? c->role : Role::Script;
        };
        switch (info.role) {
            case Role::SizerItem:
                // An empty sizeritem fails as well as one with two objects.
                if (inside.size() != 1 || !(isWindow(roleOf(inside[0])) || isSizer(roleOf(inside[0]))))
                    return "it holds one window or sizer, and nothing else";
                return "";
            case Role::BookPage:
            case Role::DialogButton:
                if (inside.size() != 1 || !isWindow(roleOf(inside[0]))) return "it holds one window, and nothing else";
                // The count and the window test come first, so inside[0] exists here. A wxCheckBox
                // in a button object gets this message.
                if (info.role == Role::DialogButton && inside[0]->GetAttribute("class") != "wxButton")
                    return "it holds one wxButton, and nothing else";
                return "";
            case Role::Spacer:
            case Role::MenuEntry:
            case Role::Script:
                return inside.empty() ? "" : "it holds no objects";
            default:
                return "";
        }
    }

    // Checks one object and edits its properties; null means that the page is refused. The order
    // counts. Class, subclass and nesting are tested before anything is read in detail, grid runs
    // before the properties because indices needs the slots it records, and the rules on dialogs,
    // menu items and multi-line fields run last because they need the properties as the loop
    // leaves them.
    const ClassInfo* object(const Place& place) {
        wxXmlNode* node = place.node;
        const wxString cls = node->GetAttribute("class");
        const ClassInfo* info = classNamed(cls);
        if (!info) {
            why() = cls.empty() ? std::string("it has an object without a class, which a page may not have")
                                : "it has an object of the class " + shown(cls) + ", which a page may not have";
            return nullptr;
        }
        const std::string what =
            "its " + shown(cls) + (node->HasAttribute("name") ? " \"" + shown(node->GetAttribute("name")) + "\"" : "");
        // Tested ahead of the properties with a message of its own, so misplaced does not meet a
        // dialog with a parent.
        if (info->role == Role::Dialog && place.parent) {
            why() = "it has a wxDialog inside another object; a page's dialog stands at the top only";
            return nullptr;
        }
        // The loader makes an object of any class the toolkit knows by name
        // for a subclass; of the other attributes it reads only the class,
        // the name and the platform (page designers add their own).
        if (!node->GetAttribute("subclass").empty()) {
            why() = what + " has the attribute subclass, which a page may not have";
            return nullptr;
        }
        // place.windows counts the windows around this one and the + 1 is the window itself. With
        // a bound of 8, a window inside 7 others passes and one inside 8 is refused.
        if (isWindow(info->role) && place.windows + 1 > bounds.maxWindowDepth) {
            why() = what + " stands inside " + std::to_string(place.windows) + " windows, more than the " +
                    std::to_string(bounds.maxWindowDepth) + " a page's windows may nest";
            return nullptr;
        }
        // The same count for scrolled windows. The message speaks of those around it, hence the -
        // 1: with a bound of 2, a scrolled window may stand in one other.
        if (info->role == Role::Scrolled && place.scrolled + 1 > bounds.maxScrolledDepth) {
            why() = what + " stands inside " + std::to_string(place.scrolled) + " scrolled windows, more than the " +
                    std::to_string(bounds.maxScrolledDepth - 1) + " a scrolled window may stand in";
            return nullptr;
        }
        if (info->role == Role::Book) book(what, node);
        if (info->role == Role::GridSizer) grid(what, node);
        if (refused()) return nullptr;

        // Decided before the loop, as the wrap property may come after the label or be removed. It
        // makes every blank of the label count as a possible line break.
        const bool wrapped = cls == "wxStaticText" && childNamed(node, "wrap");
        for (wxXmlNode* c = node->GetChildren(); c && !refused();) {
            // Taken first, because c may be deleted before the loop moves on.
            wxXmlNode* next = c->GetNext();
            if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() != "object") {
                if (c->GetName() == "object_ref") {
                    refuseElement(c);
                    return nullptr;
                }
                // A script has its text and no properties, so any element in it other than an
                // object is refused here.
                const Property* p = info->role == Role::Script ? nullptr : propertyNamed(c->GetName());
                if (!p) {
                    why() = what + " has the property " + shown(c->GetName()) + ", which a page may not have";
                    return nullptr;
                }
                // False means this one property goes and the page stays. RemoveChild only unlinks
                // the node, so it is deleted separately. When the page has been refused, property
                // returns true and nothing is removed.
                if (!property(what, *info, place, *p, c, wrapped)) {
                    node->RemoveChild(c);
                    delete c;
                }
            }
            c = next;
        }
        // Keeps the placement messages below from replacing a reason given by a property.
        if (refused()) return nullptr;
        if (std::string where = misplaced(*info, place); !where.empty()) {
            why() = what + " stands where the loader would not build it: " + where;
            return nullptr;
        }
        if (std::string inside = wrongInside(*info, node); !inside.empty()) {
            why() = what + " holds what the loader would not build: " + inside;
            return nullptr;
        }
        // These three read values that the loop above may have shortened or removed, such as a
        // style whose unknown names are gone.
        if (info->role == Role::Dialog) keepDialogClosable(node);
        if (info->role == Role::MenuEntry) menuEntry(what, node);
        if (info->name == "wxTextCtrl") multiLineField(what, node);
        return refused() ? nullptr : info;
    }

    // The pages of a book, and the one it shows first.
    void book(const std::string& what, wxXmlNode* node) {
        // Runs at the book, before the walk reaches its pages, so the marks are settled by the
        // time the pages are checked.
        bool selected = false;
        for (wxXmlNode* page : objectsIn(node)) {
            // Counts over all books of the page. The children are not looked at by class here;
            // wrong ones are refused when they are visited.
            if (++bookPages > bounds.maxBookPages) {
                why() = "its books have more than the " + std::to_string(bounds.maxBookPages) +
                        " pages a page's books may have in all";
                return;
            }
            for (wxXmlNode* c = page->GetChildren(); c;) {
                wxXmlNode* next = c->GetNext();
                // Only "1" marks a page as shown. The first mark is kept and later ones are
                // removed: with the second and third page marked, the third loses its property and
                // the second is shown.
                if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == "selected" && valueOf(c) == "1") {
                    if (selected) {
                        leaveOut(what, "a page marked shown after another one");
                        page->RemoveChild(c);
                        delete c;
                    }
                    selected = true;
                }
                c = next;
            }
        }
    }

    // The cells of a grid: no more items than it has, and its growable
    // rows and columns each within it, once.
    void grid(const std::string& what, wxXmlNode* node) {
        long rows = 0, cols = 0;
        // Read ahead of the property loop, because the growable rows and columns may be written
        // before the counts they depend on.
        countOf(what, node, "rows", rows);
        countOf(what, node, "cols", cols);
        if (refused()) return;
        const long items = static_cast<long>(objectsIn(node).size());
        // A zero leaves that direction open, so the limit holds only when both are given: 2 rows
        // and 3 columns take up to 6 items.
        if (rows > 0 && cols > 0 && items > rows * cols) {
            why() = what + " has " + std::to_string(items) + " items, more than its " + std::to_string(rows) + " by " +
                    std::to_string(cols) + " cells";
            return;
        }
        // With neither count given, the grid is taken as one row.
        const long effectiveRows = rows || cols ? rows : 1;
        // An open direction is worked out from the items, rounded up. 5 items in 2 columns give (5
        // + 2 - 1) / 2 = 3 rows; 5 items in 2 rows give 3 columns; 4 items with no count give 1
        // row and 4 columns.
        const long slotsRows = effectiveRows ? effectiveRows : (cols ? (items + cols - 1) / cols : 0);
        const long slotsCols = cols ? cols : (effectiveRows ? (items + effectiveRows - 1) / effectiveRows : 0);
        // Keyed by the node, which stays in the document for the whole pass since no object is
        // removed. Rows come first, as indices expects.
        gridSlots[node] = {slotsRows, slotsCols};
    }

    // A grid's rows or columns as the loader will read them (a number it
    // cannot read counts as none); a negative one is left out.
    void countOf(const std::string& what, wxXmlNode* node, const char* name, long& count) {
        for (wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) {
            if (c->GetType() != wxXML_ELEMENT_NODE || c->GetName() != name) continue;
            long value = 0;
            // A number above maxCount also leaves the count as it was; the property check later
            // refuses the page for it. Only the first element of that name is looked at.
            if (readNumber(valueOf(c), value) && value >= 0 && value <= bounds.maxCount) count = value;
            return;
        }
    }

    // A page's dialog always shows its title bar with the close button and
    // takes the user's keys: a page may not disable or hide it, or leave
    // the close button off it.
    void keepDialogClosable(wxXmlNode* node) {
        for (wxXmlNode* c = node->GetChildren(); c;) {
            wxXmlNode* next = c->GetNext();
            // Removed whatever they hold, even a value that would change nothing.
            if (c->GetType() == wxXML_ELEMENT_NODE && (c->GetName() == "enabled" || c->GetName() == "hidden")) {
                leaveOut("its wxDialog", "the property " + shown(c->GetName()) + ", as a page's dialog is always "
                                                                                  "enabled and shown");
                node->RemoveChild(c);
                delete c;
            }
            c = next;
        }
        wxXmlNode* style = const_cast<wxXmlNode*>(childNamed(node, "style"));
        // Without a style the loader takes its default for dialogs, which has the title bar, the
        // system menu and the close button.
        if (!style) return;
        std::vector<wxString> tokens = tokensOf(valueOf(style));
        // wxDEFAULT_DIALOG_STYLE contains all three, so nothing is added to it. "wxRESIZE_BORDER"
        // alone becomes "wxRESIZE_BORDER|wxCAPTION|wxSYSTEM_MENU|wxCLOSE_BOX".
        for (const char* needed : {"wxCAPTION", "wxSYSTEM_MENU", "wxCLOSE_BOX"})
            if (std::find(tokens.begin(), tokens.end(), needed) == tokens.end() &&
                std::find(tokens.begin(), tokens.end(), "wxDEFAULT_DIALOG_STYLE") == tokens.end())
                tokens.push_back(needed);
        setValue(style, wxJoin(wxArrayString(tokens.size(), tokens.data()), '|', '\0'));
    }

    // A menu item's shortcut, and one after a tab in its label.
    void menuEntry(const std::string& what, wxXmlNode* node) {
        for (wxXmlNode* c = node->GetChildren(); c;) {
            wxXmlNode* next = c->GetNext();
            if (c->GetType() == wxXML_ELEMENT_NODE) {
                const wxString value = valueOf(c);
                // An empty accel is let through, which readShortcut alone would refuse.
                if (c->GetName() == "accel" && !value.empty() && !readShortcut(value)) {
                    leaveOut(what, "the shortcut \"" + shown(value) + "\", which the toolkit does not read");
                    node->RemoveChild(c);
                    delete c;
                } else if (c->GetName() == "label") {
                    // The loader turns "\t" into a tab, after which the
                    // toolkit reads a shortcut.
                    const int tab = value.Find("\\t");
                    // The tab is two characters in the page, a backslash and a t, hence the + 2.
                    // In "Open\tCtrl+O" it is found at 4 and the shortcut starts at 6. "Open\tnow"
                    // names no key, so the label is cut to "Open".
                    if (tab != wxNOT_FOUND && !readShortcut(value.Mid(tab + 2))) {
                        leaveOut(what, "the shortcut after the tab of its label, which the toolkit does not read");
                        setValue(c, value.Left(tab));
                    }
                }
            }
            c = next;
        }
        const wxXmlNode* radio = childNamed(node, "radio");
        wxXmlNode* checkable = const_cast<wxXmlNode*>(childNamed(node, "checkable"));
        // Both have to be switched on for this; a radio or checkable of "0" is no conflict. The
        // radio property wins.
        if (radio && checkable && valueOf(const_cast<wxXmlNode*>(radio)) == "1" && valueOf(checkable) == "1") {
            leaveOut(what, "the property checkable, as it is a radio item");
            node->RemoveChild(checkable);
            delete checkable;
        }
    }

    static void setValue(wxXmlNode* property, const wxString& value) {
        // Writes the node that valueOf reads, so the next check and the loader see the new value.
        // A property without text gets a node, which the property then owns.
        if (wxXmlNode* v = valueNode(property))
            v->SetContent(value);
        else
            property->AddChild(new wxXmlNode(wxXML_TEXT_NODE, wxEmptyString, value));
    }

    // Elements inside a property: items of a list, properties of a font.
    bool elementsInside(const std::string& what, const wxXmlNode* property, const wxXmlNode* node,
                        const std::function<bool(const wxString&)>& allowed) {
        // False means the page has been refused. Callers then answer as if the property were kept,
        // since removing it has no point any more. Text and comments among the elements are passed
        // over.
        for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) {
            if (c->GetType() != wxXML_ELEMENT_NODE) continue;
            if (allowed(c->GetName())) continue;
            why() = what + " has an element " + shown(c->GetName()) + " inside its property " +
                    shown(property->GetName()) + ", which a page may not have";
            return false;
        }
        return true;
    }

    // Keeps the names the loader knows, each once; false when none is left.
    bool names(const std::string& what, wxXmlNode* node, const std::vector<std::string_view>& known,
               const std::function<bool(std::vector<wxString>&)>& more = {}) {
        // Keeps the order of first appearance. "wxLEFT|wxFOO|wxLEFT" keeps wxLEFT, with one
        // unknown name and one repeated name noted.
        std::vector<wxString> kept;
        size_t unknown = 0, twice = 0;
        wxString firstUnknown;
        for (const wxString& token : tokensOf(valueOf(node))) {
            if (!listed(known, token)) {
                // Only the first unknown name is kept for the message; the rest are just counted.
                if (!unknown++) firstUnknown = token;
            } else if (std::find(kept.begin(), kept.end(), token) != kept.end()) {
                ++twice;
            } else {
                kept.push_back(token);
            }
        }
        const std::string property = std::string(node->GetName().utf8_str());
        if (unknown)
            leaveOut(what, std::to_string(unknown) + " name" + (unknown > 1 ? "s" : "") + " in its " + property +
                               " the loader does not know (\"" + shown(firstUnknown) + "\"" +
                               (unknown > 1 ? ", ..." : "") + ")");
        if (twice)
            leaveOut(what, std::to_string(twice) + " name" + (twice > 1 ? "s" : "") + " given again in its " + property);
        // more works on the names that are left and may take further ones out; it returns false
        // when it did. Since repeats are gone by now, it can count on each name being there once.
        const bool moreKept = !more || more(kept);
        // The text is rewritten only after a change, so a value without faults stays exactly as
        // the page gave it.
        if (unknown || twice || !moreKept) setValue(node, join(kept));
        // With no name left the caller removes the property instead of leaving an empty one.
        return !kept.empty();
    }

    static wxString join(const std::vector<wxString>& tokens) {
        wxString out;
        for (const wxString& t : tokens) out += (out.empty() ? "" : "|") + t;
        return out;
    }

    // A sizer item's flags, checked as the loader checks them against the
    // sizer they stand in: alignment only across a box sizer's line, one
    // alignment a direction, and none with "expand" where it would undo it.
    bool itemFlags(const std::string& what, Line line, std::vector<wxString>& flags) {
        // The index in alignedIn of the sizer's own direction: 0 is horizontal, 1 vertical. A grid
        // has no line and gets -1.
        const int along = line == Line::Horizontal ? 0 : line == Line::Vertical ? 1 : -1;
        bool alignedIn[2] = {false, false};
        wxString expand, centre;
        const auto drop = [&](const wxString& flag, const char* why) {
            leaveOut(what, "its flag " + shown(flag) + ", " + why);
            // Each flag is in the list once and callers pass one that is still there, so find does
            // not return the end, which erase could not take.
            flags.erase(std::find(flags.begin(), flags.end(), flag));
        };
        bool changed = false;
        // Goes over a copy, since drop takes flags out of the list itself.
        for (const wxString& flag : std::vector<wxString>(flags)) {
            Align a = alignOf(flag);
            if (a == Align::Expand) expand = flag;
            if (a == Align::Centre) {
                // In a grid the meaning of centring depends on the other flags, so it waits until
                // they have all been seen.
                if (along < 0) {
                    centre = flag;
                    continue;
                }
                // In a box only the direction across the line can be aligned: centring in a
                // horizontal box counts as vertical alignment.
                a = along == 0 ? Align::Vertical : Align::Horizontal;
            }
            if (a != Align::Horizontal && a != Align::Vertical) continue;
            const int direction = a == Align::Horizontal ? 0 : 1;
            // For example wxALIGN_LEFT in a horizontal box, where the item's place along the line
            // comes from the order of the items.
            if (direction == along) {
                drop(flag, "which aligns along its sizer's line");
                changed = true;
            } else if (alignedIn[direction]) {
                drop(flag, "a second alignment in one direction");
                changed = true;
            } else {
                alignedIn[direction] = true;
            }
        }
        // In a grid, centring goes when the item expands or when both directions are aligned by
        // other flags. Together with wxALIGN_LEFT alone it stays.
        if (!centre.empty() && (!expand.empty() || (alignedIn[0] && alignedIn[1]))) {
            drop(centre, "which other flags undo");
            changed = true;
        }
        // Whether alignment leaves nothing to expand into: for a box the one direction across its
        // line, for a grid both. In a vertical box "wxALIGN_RIGHT|wxEXPAND" gives along 1 and
        // alignedIn[0] true, so wxEXPAND is dropped and the alignment stays.
        const bool across = along >= 0 ? alignedIn[1 - along] : alignedIn[0] && alignedIn[1];
        if (!expand.empty() && across) {
            for (const wxString& flag : std::vector<wxString>(flags))
                if (alignOf(flag) == Align::Expand) drop(flag, "which its alignment undoes");
            changed = true;
        }
        // True when nothing was dropped, which is what names expects of its last argument.
        return !changed;
    }

    // Style names the toolkit takes only in their place and in some
    // company, as it asserts otherwise: one border, a two- or three-state check box (and a third
    // state for the user only with three), no password or enter key in a
    // multi-line field; and extra styles only in the extra style.
    bool styleRules(const std::string& what, const ClassInfo& info, bool extra, std::vector<wxString>& styles) {
        // Each row holds the spellings of one border, and the row number identifies it, so two
        // spellings of the same border do not count as two borders.
        static constexpr std::string_view kBorders[][2] = {
            {"wxSIMPLE_BORDER", "wxBORDER_SIMPLE"}, {"wxSUNKEN_BORDER", "wxBORDER_SUNKEN"},
            {"wxDOUBLE_BORDER", "wxBORDER_DOUBLE"}, {"wxBORDER_THEME", "wxBORDER_THEME"},
            {"wxRAISED_BORDER", "wxBORDER_RAISED"}, {"wxSTATIC_BORDER", "wxBORDER_STATIC"},
            {"wxNO_BORDER", "wxBORDER_NONE"}};
        const auto has = [&](const char* name) { return std::find(styles.begin(), styles.end(), name) != styles.end(); };
        std::vector<wxString> dropped;
        const auto drop = [&](const wxString& name, const char* why) {
            const auto it = std::find(styles.begin(), styles.end(), name);
            // A style that is not there is passed over, so the rules below may drop one without
            // asking first.
            if (it == styles.end()) return;
            leaveOut(what, "the style " + shown(name) + ", " + why);
            dropped.push_back(name);
            styles.erase(it);
        };
        // The loader knows the extra styles' names in the style too, where
        // their bits mean another style (the one of a field's several lines).
        for (const wxString& s : std::vector<wxString>(styles)) {
            const bool extraName = s.StartsWith("wxWS_EX_") || s.StartsWith("wxDIALOG_EX_");
            // The two properties sort themselves out by prefix: wxWS_EX_CONTEXTHELP is dropped
            // from a style, wxCAPTION from an exstyle.
            if (extra != extraName) drop(s, extra ? "which is no extra style" : "which is an extra style");
        }
        // Borders, check box states and field styles are no extra styles, so the rules below have
        // nothing to do.
        if (extra) return dropped.empty();
        int border = -1;
        for (const wxString& s : std::vector<wxString>(styles)) {
            for (int b = 0; b < static_cast<int>(std::size(kBorders)); ++b) {
                if (!same(s, kBorders[b][0]) && !same(s, kBorders[b][1])) continue;
                // The first border named stays. In "wxNO_BORDER|wxBORDER_NONE|wxSIMPLE_BORDER" the
                // second is the same row as the first and only the third is dropped.
                if (border < 0)
                    border = b;
                else if (border != b)
                    drop(s, "a second border");
            }
        }
        if (info.name == "wxCheckBox") {
            // The order of these two lines counts: two states win over three, and once
            // wxCHK_3STATE is gone the next line also drops the third state for the user.
            if (has("wxCHK_2STATE")) drop("wxCHK_3STATE", "as the check box has two states");
            if (!has("wxCHK_3STATE")) drop("wxCHK_ALLOW_3RD_STATE_FOR_USER", "as the check box has two states");
        }
        if (info.name == "wxTextCtrl" && has("wxTE_MULTILINE")) {
            drop("wxTE_PASSWORD", "as the field has several lines");
            drop("wxTE_PROCESS_ENTER", "as the field has several lines");
        }
        return dropped.empty();
    }

    // What a multi-line field has not: a hint, a most length. It wraps its
    // lines as the page asks: what a line costs the toolkit to lay out at
    // the field's width is measured once the page is laid out, and a line
    // past its share shown otherwise (PageLayout.h).
    void multiLineField(const std::string& what, wxXmlNode* node) {
        wxXmlNode* style = const_cast<wxXmlNode*>(childNamed(node, "style"));
        const std::vector<wxString> styles = style ? tokensOf(valueOf(style)) : std::vector<wxString>();
        // A field whose style is missing, or lost wxTE_MULTILINE in the property check, has one
        // line and keeps both properties.
        if (std::find(styles.begin(), styles.end(), "wxTE_MULTILINE") == styles.end()) return;
        for (wxXmlNode* c = node->GetChildren(); c;) {
            wxXmlNode* next = c->GetNext();
            if (c->GetType() == wxXML_ELEMENT_NODE && (c->GetName() == "hint" || c->GetName() == "maxlength")) {
                leaveOut(what, "the property " + shown(c->GetName()) + ", as the field has several lines");
                node->RemoveChild(c);
                delete c;
            }
            c = next;
        }
    }

    // Horizontal is also the loader's choice for a box sizer without an orientation. An entry
    // exists only once the sizer's orient property has been checked.
    Line lineOf(const wxXmlNode* sizer) const {
        const auto it = orientations.find(sizer);
        return it == orientations.end() ? Line::Horizontal : it->second;
    }

    // Checks one property; false when it is to be left out of the page.
    bool property(const std::string& what, const ClassInfo& info, const Place& place, const Property& p, wxXmlNode* node,
                  bool wrapped) {
        const auto none = [](const wxString&) { return false; };
        // A check box is checked by 1 or 2, a radio button's value and a menu
        // item's check by 1.
        const bool checks = (p.name == "checked" && (info.name == "wxCheckBox" || info.name == "wxMenuItem")) ||
                            (p.name == "value" && info.name == "wxRadioButton");
        // The counter goes up only for a control that is shown checked, as the tests before it end
        // the condition otherwise. Returning true after a refusal keeps the caller from removing
        // the node.
        if (checks && (valueOf(node) == "1" || (info.name == "wxCheckBox" && valueOf(node) == "2")) &&
            ++checkedInAll > bounds.maxChecked) {
            why() = "it has more than the " + std::to_string(bounds.maxChecked) +
                    " check boxes, radio buttons and menu items shown checked a page may have";
            return true;
        }
        // The counter stands last in the condition, so only these three kinds raise it. It counts
        // properties, so a window with a font and two colours takes three.
        if ((p.kind == Kind::Font || p.kind == Kind::Colour || p.kind == Kind::Variant) && ++looks > bounds.maxLooks) {
            why() = "its windows are given more than the " + std::to_string(bounds.maxLooks) +
                    " fonts, colours and variants a page may give them";
            return true;
        }
        // Lists and fonts hold elements and have checks of their own. Every other kind falls out
        // of this switch and may hold text only.
        switch (p.kind) {
            case Kind::Items:
                items(what, info, node);
                return true;
            case Kind::Font:
                return font(what, node);
            default:
                break;
        }
        if (!elementsInside(what, node, node, none)) return true;
        // All of the text, for the limits and the messages; the checks of meaning below use
        // valueOf.
        const wxString value = contentOf(node);
        const std::string name(p.name);
        // Notes the fault and gives false, so that it can stand after || as the result when a
        // reading fails.
        const auto bad = [&](const std::string& fault) {
            leaveOut(what, "its " + name + " \"" + shown(value) + "\", " + fault);
            return false;
        };
        switch (p.kind) {
            case Kind::Text:
                // Only a label is wrapped by the wrap property. A hint or tooltip of the same
                // control counts its real line breaks alone.
                text(what, "a " + name + " of", value, wrapped && p.name == "label", true);
                return true;
            case Kind::Pair:
            case Kind::Pixels:
            case Kind::Numbers:
                // A number past the limit refuses the page, while a value that cannot be read only
                // loses the property. With maxPixels at 10000, "20,30000" is refused and "20;30"
                // is left out.
                if (largestNumber(value, bounds.maxPixels) > bounds.maxPixels) {
                    why() = what + " has " + shown(value) + " in its property " + name + ", more than the " +
                            std::to_string(bounds.maxPixels) + " pixels a page may use";
                    return true;
                }
                // Pixels takes one number, the others one or two, and plain Numbers have no dialog
                // units: a ratio of "4,3" is read and "4,3d" is not.
                return readNumbers(valueOf(node), p.kind != Kind::Pixels, p.kind != Kind::Numbers) ||
                       bad("which the loader does not read as a size");
            case Kind::Count:
                return count(what, info, node, name, value, bad);
            case Kind::Indices:
                if (largestNumber(value, bounds.maxCount) > bounds.maxCount) {
                    why() = what + " has " + shown(value) + " in its property " + name + ", more than the " +
                            std::to_string(bounds.maxCount) + " a page may use";
                    return true;
                }
                // The name tells which half of the recorded slots to use.
                return indices(what, node, name == "growablerows");
            case Kind::Styles:
                if (info.role == Role::Menu && name == "exstyle") return true;
                // The style names come from the class, then styleRules goes over those that are
                // left and makes names rewrite the value when it drops one.
                return names(what, node, pageStyleNames(info.name), [&](std::vector<wxString>& styles) {
                    return styleRules(what, info, name == "exstyle", styles);
                });
            case Kind::Flags:
                // Only these two have flags that depend on the sizer around them. Elsewhere the
                // names are checked and nothing more.
                if (info.role == Role::SizerItem || info.role == Role::Spacer)
                    return names(what, node, pageSizerFlagNames(),
                                 [&](std::vector<wxString>& flags) { return itemFlags(what, place.line, flags); });
                return names(what, node, pageSizerFlagNames());
            case Kind::Orient: {
                const std::vector<wxString> tokens = tokensOf(valueOf(node));
                // Exactly one name: "wxHORIZONTAL|wxVERTICAL" is not read.
                const bool read = tokens.size() == 1 && (tokens[0] == "wxHORIZONTAL" || tokens[0] == "wxVERTICAL");
                // Recorded for the items inside, which the walk reaches after this sizer. An
                // orientation that cannot be read is about to be removed, so it is recorded as
                // horizontal, the same answer lineOf gives for none.
                if (info.role == Role::BoxSizer)
                    orientations[node->GetParent()] =
                        read && tokens[0] == "wxVERTICAL" ? Line::Vertical : Line::Horizontal;
                return read || bad("which is neither wxHORIZONTAL nor wxVERTICAL");
            }
            case Kind::Direction:
                return listed(std::array<std::string_view, 3>{"wxVERTICAL", "wxHORIZONTAL", "wxBOTH"}, valueOf(node)) ||
                       bad("which the loader does not know");
            case Kind::GrowMode:
                return listed(std::array<std::string_view, 3>{"wxFLEX_GROWMODE_NONE", "wxFLEX_GROWMODE_SPECIFIED",
                                                              "wxFLEX_GROWMODE_ALL"},
                              valueOf(node)) ||
                       bad("which the loader does not know");
            case Kind::Colour:
                return readColour(valueOf(node)) || bad("which the loader does not read as a colour");
            case Kind::Variant:
                return listed(std::array<std::string_view, 4>{"normal", "small", "mini", "large"}, valueOf(node)) ||
                       bad("which the loader does not know");
            case Kind::Switch:
                // The state 2 is kept only when the style names wxCHK_3STATE, so "2" on a check
                // box without it is left out. Every other switch is kept whatever it holds, since
                // anything but "1" is off.
                if (name == "checked" && info.name == "wxCheckBox") {
                    const wxString v = valueOf(node);
                    const wxXmlNode* style = childNamed(node->GetParent(), "style");
                    const std::vector<wxString> styles =
                        style ? tokensOf(valueOf(const_cast<wxXmlNode*>(style))) : std::vector<wxString>();
                    const bool threeStates = std::find(styles.begin(), styles.end(), "wxCHK_3STATE") != styles.end();
                    return v == "0" || v == "1" || (v == "2" && threeStates) ||
                           bad("which is not a state the check box has");
                }
                return true;
            default:
                return true;
        }
    }

    template <typename Bad>
    bool count(const std::string& what, const ClassInfo& info, wxXmlNode* node, const std::string& name,
               const wxString& value, const Bad& bad) {
        // Tested first and on all of the text, so a huge number refuses the page before readNumber
        // would merely find it unreadable.
        if (largestNumber(value, bounds.maxCount) > bounds.maxCount) {
            why() = what + " has " + shown(value) + " in its property " + name + ", more than the " +
                    std::to_string(bounds.maxCount) + " a page may use";
            return true;
        }
        long n = 0;
        if (!readNumber(valueOf(node), n)) return bad("which the loader does not read as a number");
        // -1 means that nothing is selected and is allowed for that property alone.
        if (n < 0 && !(name == "selection" && n == -1)) return bad("which is less than none");
        if (name == "selection" && (info.name == "wxChoice" || info.name == "wxComboBox")) {
            const wxXmlNode* content = childNamed(node->GetParent(), "content");
            long items = 0;
            if (content)
                for (const wxXmlNode* i = content->GetChildren(); i; i = i->GetNext())
                    items += i->GetType() == wxXML_ELEMENT_NODE;
            // The index starts at 0, so three items allow 0 to 2. Without a content property there
            // are no items, and only -1 passes.
            if (n >= items) return bad("beyond its items");
        }
        return true;
    }

    // A grid's growable rows or columns: each an index within the grid,
    // with a proportion, once.
    bool indices(const std::string& what, wxXmlNode* node, bool rows) {
        const auto it = gridSlots.find(node->GetParent());
        // First are the rows, second the columns. A sizer without an entry has no slots, so no
        // index would fit it.
        const long slots = it == gridSlots.end() ? 0 : rows ? it->second.first : it->second.second;
        // Only a flexible grid reads them.
        if (node->GetParent()->GetAttribute("class") != "wxFlexGridSizer") return true;
        std::vector<long> seen;
        wxString kept;
        size_t faults = 0;
        wxString first;
        // Entries are judged one by one and the good ones are kept as written. With two columns,
        // "0:1,2,0" keeps "0:1": 2 is past the last index 1, and the second 0 repeats the first.
        for (wxString entry : wxSplit(valueOf(node), ',', '\0')) {
            wxString proportion;
            // Splits "2:1" into the index 2 and the proportion 1. Without a colon the proportion
            // is empty and p stays 0.
            const wxString index = entry.BeforeFirst(':', &proportion);
            long i = 0, p = 0;
            unsigned long check = 0;
            // Both readings have to succeed for each number, and the range tests after them rely
            // on i and p being set. An empty entry, as between two commas, fails at the first.
            const bool read = index.ToULong(&check) && readNumber(index, i) &&
                              (proportion.empty() || (proportion.ToULong(&check) && readNumber(proportion, p))) &&
                              i >= 0 && i < slots && p >= 0 && p <= bounds.maxCount &&
                              std::find(seen.begin(), seen.end(), i) == seen.end();
            if (!read) {
                // The first faulty entry is kept as the example for the message.
                if (!faults++) first = entry;
                continue;
            }
            seen.push_back(i);
            kept += (kept.empty() ? "" : ",") + entry;
        }
        if (faults)
            leaveOut(what, std::to_string(faults) + " entr" + (faults > 1 ? "ies" : "y") + " of its " +
                               std::string(node->GetName().utf8_str()) + " not an index within its " +
                               std::to_string(slots) + (rows ? " rows" : " columns") + " or given again (\"" +
                               shown(first) + "\")");
        if (faults) setValue(node, kept);
        // False when no index is left, which removes the property.
        return !seen.empty();
    }

    void items(const std::string& what, const ClassInfo& info, wxXmlNode* node) {
        // From here on, every element in the list is known to be an item.
        if (!elementsInside(what, node, node, [](const wxString& n) { return n == "item"; })) return;
        size_t count = 0;
        for (const wxXmlNode* item = node->GetChildren(); item; item = item->GetNext())
            count += item->GetType() == wxXML_ELEMENT_NODE;
        // Both counts are tested before a single text is measured, so a list that is too long
        // costs no more than counting it.
        if (count > bounds.maxItems) {
            why() = what + " has " + std::to_string(count) + " items, more than the " + std::to_string(bounds.maxItems) +
                    " a list may have";
            return;
        }
        // Added inside the test, so the total carries over to the next list of the page.
        if ((itemsInAll += count) > bounds.maxItemsInAll) {
            why() = "its lists have more than the " + std::to_string(bounds.maxItemsInAll) +
                    " items a page may have in all";
            return;
        }
        const auto none = [](const wxString&) { return false; };
        for (const wxXmlNode* item = node->GetChildren(); item && !refused(); item = item->GetNext()) {
            if (item->GetType() != wxXML_ELEMENT_NODE) continue;
            if (!elementsInside(what, node, item, none)) return;
            // Not laid out: the lines of an item are held to the limit for one text but are not
            // added to those of the page.
            text(what, "an item of", contentOf(item), false, false);
        }
    }

    // A font as the loader reads one without complaint; false when nothing
    // of it is left.
    bool font(const std::string& what, wxXmlNode* node) {
        if (!elementsInside(what, node, node, [](const wxString& n) { return listed(kFontProperties, n); }))
            return true;
        const auto none = [](const wxString&) { return false; };
        // What earlier parts of the font have set: a relativesize after a readable size is left
        // out, and so is an inherit after a readable sysfont.
        bool sized = false, system = false;
        for (wxXmlNode* c = node->GetChildren(); c && !refused();) {
            wxXmlNode* next = c->GetNext();
            // When an element stands inside a font property the page is refused by this call, and
            // the loop ends at its next test.
            if (c->GetType() == wxXML_ELEMENT_NODE && elementsInside(what, node, c, none)) {
                const wxString name = c->GetName();
                const wxString value = valueOf(c);
                const auto in = [&](std::initializer_list<std::string_view> names) {
                    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return same(value, n); });
                };
                // underlined and strikethrough have no branch below and are kept with any value.
                bool keep = true;
                long weight = 0;
                if (name == "size") {
                    keep = points(what, c, bounds.maxFontPoints, " points");
                    sized = keep;
                } else if (name == "relativesize") {
                    keep = !sized && points(what, c, bounds.maxRelativeFontSize, " times the window's");
                } else if (name == "style") {
                    keep = in({"normal", "italic", "slant"});
                } else if (name == "weight") {
                    // Either a number from 1 to 1000 or one of the names.
                    keep = (readNumber(value, weight) && weight > 0 && weight <= 1000) ||
                           in({"thin", "extralight", "light", "normal", "medium", "semibold", "bold", "extrabold",
                               "heavy", "extraheavy"});
                } else if (name == "family") {
                    keep = in({"default", "decorative", "roman", "script", "swiss", "modern", "teletype"});
                } else if (name == "sysfont") {
                    keep = in({"wxSYS_OEM_FIXED_FONT", "wxSYS_ANSI_FIXED_FONT", "wxSYS_ANSI_VAR_FONT",
                               "wxSYS_SYSTEM_FONT", "wxSYS_DEVICE_DEFAULT_FONT", "wxSYS_SYSTEM_FIXED_FONT",
                               "wxSYS_DEFAULT_GUI_FONT"});
                    system = keep;
                } else if (name == "inherit") {
                    keep = !system;
                } else if (name == "face") {
                    keep = face(what, value);
                }
                // A refusal from points or face is the whole answer; the property is then neither
                // noted nor removed.
                if (!keep && !refused()) {
                    leaveOut(what, "its font's " + shown(name) + " \"" + shown(value) + "\", which the loader does "
                                                                                         "not read");
                    node->RemoveChild(c);
                    delete c;
                }
            }
            c = next;
        }
        return true;
    }

    bool face(const std::string& what, const wxString& faces) {
        // Too many names in one list cost the font its face only. Too many fonts with a face,
        // counted over the page, refuse the page below.
        if (wxSplit(faces, ',', '\0').size() > bounds.maxFaceNames) return false;
        if (++fontsWithFace > bounds.maxFontsWithFace) {
            why() = what + " has a font naming a face, more than the " + std::to_string(bounds.maxFontsWithFace) +
                    " fonts of a page may";
            return false;
        }
        return true;
    }

    // A font size: a plain decimal number, as large as text is ever shown.
    bool points(const std::string& what, wxXmlNode* node, double most, const char* unit) {
        // All of the text is taken, so digits split over several nodes are judged together.
        std::string value(contentOf(node).Strip(wxString::both).utf8_str());
        double size = 0;
        // from_chars reads a number without regard to the user's locale, but would also take a
        // sign, an exponent, "inf" or "nan", hence the list of characters. It must also reach the
        // end of the text: "1.2.3" stops at the second point and is not plain.
        const bool plain =
            !value.empty() && value.find_first_not_of("0123456789.") == std::string::npos &&
            std::from_chars(value.data(), value.data() + value.size(), size).ptr == value.data() + value.size();
        // An empty size gives false without a refusal, so font leaves out that property and the
        // page goes on. Any other text that is not a number refuses the page.
        if (!plain && !value.empty())
            why() =
                what + " has a font " + shown(node->GetName()) + " \"" + shown(value) + "\" that is not a plain number";
        else if (plain && !(size <= most))
            why() = what + " has a font size of " + shown(value) + unit + ", more than the " +
                    wxString::FromCDouble(most).ToStdString() + " a page may use";
        return plain;
    }

    // A list shows one item at a time: its items count to the list's and
    // to the page's characters, and to the lines of none but themselves.
    void text(const std::string& what, const std::string& as, const wxString& value, bool wrapped, bool laidOut) {
        // Keeps an earlier reason from being replaced and the totals from growing further.
        if (refused()) return;
        const TextCost cost = textCost(value);
        // The length as the limits count it. It is not always the number of characters, since
        // changes of script or direction are charged extra, and the messages say so where there
        // are any.
        const size_t length = cost.charged();
        const std::string charged =
            cost.changes == 1 ? " (its change of script or direction counted as " +
                                    std::to_string(TextCost::kCharactersPerChange) + ")"
            : cost.changes    ? " (its " + std::to_string(cost.changes) + " changes of script or direction counted as " +
                                 std::to_string(TextCost::kCharactersPerChange) + " each)"
                              : std::string();
        const size_t lineCount = linesOf(value, wrapped);
        // At most one reason is given, from the single text to the whole page. The totals grow
        // inside the conditions, so a text is added to them only after it passed its own limits;
        // the lines of the page are added last, and only for a text that is laid out.
        if (const std::string marks = markRunRefusal(cost); !marks.empty()) {
            why() = what + " has " + as + " " + marks;
        } else if (lineCount > bounds.maxTextLines) {
            why() = what + " has " + as + " " + std::to_string(lineCount) + " lines, more than the " +
                    std::to_string(bounds.maxTextLines) + " a text may have";
        } else if (length > bounds.maxTextCharacters) {
            why() = what + " has " + as + " " + std::to_string(length) + " characters" + charged + ", more than the " +
                    std::to_string(bounds.maxTextCharacters) + " a text may have";
        } else if ((characters += length) > bounds.maxCharactersInAll) {
            why() = "its texts have more than the " + std::to_string(bounds.maxCharactersInAll) +
                    " characters a page may have in all" + (cost.changes ? " (changes of script or direction counted "
                                                                           "as " +
                                                                               std::to_string(
                                                                                   TextCost::kCharactersPerChange) +
                                                                               " each)"
                                                                         : std::string());
        } else if (laidOut && (lines += lineCount) > bounds.maxLinesInAll) {
            why() = "its texts have more than the " + std::to_string(bounds.maxLinesInAll) +
                    " lines a page may have in all";
        }
    }

    const PageContentBounds& bounds;
    PageContentReading reading;
    // This and the counters below run over the whole page and are not reset between objects.
    size_t itemsInAll = 0;
    size_t characters = 0;
    size_t lines = 0;
    size_t bookPages = 0;
    size_t fontsWithFace = 0;
    size_t looks = 0;
    size_t checkedInAll = 0;
    std::unordered_map<const wxXmlNode*, Line> orientations;               // of box sizers
    std::unordered_map<const wxXmlNode*, std::pair<long, long>> gridSlots;  // rows and columns of grid sizers
};

}  // namespace

PageContentReading readPageContent(wxXmlDocument& page, const PageContentBounds& bounds) {
    wxXmlNode* root = page.GetRoot();
    // A document without a resource root gives an empty reading, the same as a page with nothing
    // to report.
    if (!root || root->GetName() != "resource") return {};
    // The removals are made in the caller's document, so the page has to be loaded from that
    // document afterwards for them to count.
    return ContentCheck(bounds).run(root);
}

std::string pageContentRefusal(std::string_view page, const PageContentBounds& bounds) {
    // The stream reads straight from the bytes of page, which stay valid for the call.
    wxMemoryInputStream in(page.data(), page.size());
    wxXmlDocument document;
    {
        // Silences the toolkit's own messages on a faulty document, for this block only.
        wxLogNull quiet;
        // Bytes that are no XML give no refusal text: an empty result says that the content check
        // found nothing, not that the page can be loaded.
        if (!document.Load(in, "UTF-8")) return std::string();
    }
    // The document is local, so whatever the check left out is lost with it, and the caller learns
    // nothing of it.
    return readPageContent(document, bounds).refusal;
}

// Collected from classInfos on first use, in its order. The names point at string literals, so
// they stay valid for the whole run.
const std::vector<std::string_view>& pageClasses() {
    static const std::vector<std::string_view> classes = [] {
        std::vector<std::string_view> names;
        for (const ClassInfo& c : classInfos()) names.push_back(c.name);
        return names;
    }();
    return classes;
}

// Taken from the table the check itself uses, so the two cannot drift apart.
const std::vector<std::string_view>& pageProperties() {
    static const std::vector<std::string_view> properties = [] {
        std::vector<std::string_view> names;
        for (const Property& p : kProperties) names.push_back(p.name);
        return names;
    }();
    return properties;
}

const std::vector<std::string_view>& pageStyleNames(std::string_view pageClass) {
    static const std::unordered_map<std::string_view, std::vector<std::string_view>> byClass = [] {
        std::unordered_map<std::string_view, std::vector<std::string_view>> out;
        for (const ClassInfo& c : classInfos()) {
            // The names of the class come first, then those of every window. A name may be in
            // both, such as wxTAB_TRAVERSAL for wxPanel, which makes no difference to a search.
            std::vector<std::string_view> names = c.styles;
            if (c.windowStyles) names.insert(names.end(), std::begin(kWindowStyles), std::end(kWindowStyles));
            out[c.name] = names;
        }
        return out;
    }();
    // An unknown class gets a reference to this empty list, which outlives the call like the
    // others.
    static const std::vector<std::string_view> none;
    const auto it = byClass.find(pageClass);
    return it == byClass.end() ? none : it->second;
}

const std::vector<std::string_view>& pageSizerFlagNames() {
    // A vector copy of the table, in the form names takes its list of known names.
    static const std::vector<std::string_view> names(std::begin(kSizerFlags), std::end(kSizerFlags));
    return names;
}

}  // namespace admin
