// The text of an administration page once deciphered: refused by its shape
// before anything that recurses reads it, then strict UTF-8 or nothing,
// translated by the client's own language block and patched before the
// toolkit's layout loader sees it. Text outside the markers the translation
// looks for never changes, and no line the patches are for stays unpatched.
// What reaches the loader, as the toolkit's own XML reader builds it, is
// within the page's bounds: as deep, as many elements, objects and
// attributes, texts, tags, comments and processing instructions no costlier
// to read, alone or together, no document type and no reference to another
// object. And a page the content check lets through has, as read, objects
// of the allowed classes only, whose properties are all allowed ones, lists
// and texts within their bounds, and grids of no more rows and columns
// than a page may have.
//
// Input: a first byte choosing the language, then the page.

#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "EmbeddedFiles.h"
#include "FuzzSupport.h"
#include "PageContent.h"
#include "PageShape.h"
#include "PageText.h"
#include "StrictUtf8.h"
#include "TextCost.h"

namespace {

const char* const kLanguages[] = {"EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR", "JP-JP", "KO-KO", "BG-BG"};
const char* const kStartMarkers[] = {"<label>", "<![CDATA[", "MsgBox(", "GetTextInput(", "if (value == \""};
const char* const kUnpatched[] = {"var freeSpace = to_int(result);", "freeSpace *= 1024;", "sysupgrade /tmp/firmware.bin"};

const std::vector<admin::PageLanguage>& languages() {
    static const std::vector<admin::PageLanguage> made = [] {
        std::vector<admin::PageLanguage> all;
        const wxString block = getEmbeddedFile("ServerAdmin_language.txt");
        for (const char* code : kLanguages) all.emplace_back(block, code);
        return all;
    }();
    return made;
}

// What reading a run of markup or a text of that many bytes in that many
// pieces cost the reader (measured apart from the shape check, which must
// not take more): one piece more for every 64 bytes.
uint64_t readingCost(uint64_t bytes, uint64_t pieces) { return (pieces + bytes / 64) * bytes; }

uint64_t utf8Bytes(const wxString& text) { return text.utf8_str().length(); }

// The page as the layout loader's XML reader builds it, walked without
// recursion, held against the bounds the shape check promises. Each node
// is counted by the least its markup can have been, so what the walk finds
// can only be less than what the reading cost.
void checkAsRead(const std::string& page) {
    wxMemoryInputStream in(page.data(), page.size());
    wxXmlDocument document;
    if (!document.Load(in)) return;  // the loader refuses it as well
    const admin::PageBounds bounds;
    FUZZ_CHECK(document.GetDoctype().GetRootName().empty(), "a page with a document type was taken");
    size_t elements = 0, objects = 0;
    uint64_t total = 0;
    std::vector<std::pair<const wxXmlNode*, int>> open{{document.GetRoot(), 1}};
    while (!open.empty()) {
        const auto [node, depth] = open.back();
        open.pop_back();
        switch (node->GetType()) {
            case wxXML_TEXT_NODE:
            case wxXML_CDATA_SECTION_NODE: {
                // Copied once for each of its lines.
                const wxScopedCharBuffer text = node->GetContent().utf8_str();
                const uint64_t bytes = text.length();
                const uint64_t cost = readingCost(bytes, 1 + std::count(text.data(), text.data() + bytes, '\n'));
                FUZZ_CHECK(cost <= bounds.maxTextPiecesTimesBytes,
                           "a page with a text of " + std::to_string(bytes) + " bytes too costly to read was taken");
                total += cost;
                continue;
            }
            case wxXML_COMMENT_NODE: {
                const uint64_t bytes = utf8Bytes(node->GetContent()) + 7;  // <!-- -->
                FUZZ_CHECK(readingCost(bytes, 1) <= bounds.maxTextPiecesTimesBytes,
                           "a page with a comment of " + std::to_string(bytes) + " bytes was taken");
                total += readingCost(bytes, 1);
                continue;
            }
            case wxXML_PI_NODE: {
                const uint64_t bytes = utf8Bytes(node->GetName()) + utf8Bytes(node->GetContent()) + 4;  // <? ?>
                FUZZ_CHECK(readingCost(bytes, 1) <= bounds.maxTextPiecesTimesBytes,
                           "a page with a processing instruction of " + std::to_string(bytes) + " bytes was taken");
                total += readingCost(bytes, 1);
                continue;
            }
            case wxXML_ELEMENT_NODE:
                break;
            default:
                continue;
        }
        FUZZ_CHECK(depth <= bounds.maxDepth, "a page read " + std::to_string(depth) + " levels deep was taken");
        FUZZ_CHECK(++elements <= bounds.maxElements, "a page of more elements than its bound was taken");
        objects += node->GetName() == "object";
        FUZZ_CHECK(objects <= bounds.maxObjects, "a page of more objects than its bound was taken");
        FUZZ_CHECK(node->GetName() != "object_ref", "a page referring to another object was taken");
        // The start tag: <name a="v" ...>
        uint64_t tag = utf8Bytes(node->GetName()) + 2;
        size_t attributes = 0;
        for (const wxXmlAttribute* a = node->GetAttributes(); a; a = a->GetNext(), ++attributes)
            tag += utf8Bytes(a->GetName()) + utf8Bytes(a->GetValue()) + 4;
        FUZZ_CHECK(attributes <= bounds.maxAttributes, "a page with an element of " + std::to_string(attributes) +
                                                           " attributes was taken");
        FUZZ_CHECK(readingCost(tag, 1) <= bounds.maxTextPiecesTimesBytes,
                   "a page with a tag of " + std::to_string(tag) + " bytes was taken");
        total += readingCost(tag, 1);
        for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext())
            open.emplace_back(child, depth + 1);
    }
    FUZZ_CHECK(total <= bounds.maxTextPiecesTimesBytes,
               "a page whose texts and markup cost " + std::to_string(total) + " to read was taken");
}

bool among(const std::vector<std::string_view>& names, const wxString& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return name == wxString(n.data(), n.size()); });
}

// Every object the loader could build from a page let through: of an
// allowed class, with allowed properties only; a dialog only at the top.
void checkContentAsRead(const std::string& page) {
    wxMemoryInputStream in(page.data(), page.size());
    wxXmlDocument document;
    if (!document.Load(in, "UTF-8") || document.GetRoot()->GetName() != "resource") return;
    const admin::PageContentBounds bounds;
    size_t items = 0;
    std::vector<std::pair<const wxXmlNode*, bool>> objects;
    for (const wxXmlNode* top = document.GetRoot()->GetChildren(); top; top = top->GetNext())
        if (top->GetType() == wxXML_ELEMENT_NODE) objects.emplace_back(top, true);
    while (!objects.empty()) {
        const auto [node, top] = objects.back();
        objects.pop_back();
        FUZZ_CHECK(node->GetName() == "object", "a page with an element " + std::string(node->GetName().utf8_str()) +
                                                    " where objects stand was taken");
        const wxString cls = node->GetAttribute("class");
        FUZZ_CHECK(among(admin::pageClasses(), cls), "a page with a " + std::string(cls.utf8_str()) + " was taken");
        FUZZ_CHECK(top || cls != "wxDialog", "a page with a dialog inside an object was taken");
        FUZZ_CHECK(node->GetAttribute("subclass").empty(), "a page with a subclass was taken");
        for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) {
            if (c->GetType() != wxXML_ELEMENT_NODE) continue;
            if (c->GetName() == "object") {
                objects.emplace_back(c, false);
                continue;
            }
            FUZZ_CHECK(cls != "script" && among(admin::pageProperties(), c->GetName()),
                       "a page whose " + std::string(cls.utf8_str()) + " has the property " +
                           std::string(c->GetName().utf8_str()) + " was taken");
            // What the toolkit builds from it, counted as the loader reads it.
            const wxString value = c->GetNodeContent();
            if (c->GetName() == "content") {
                size_t count = 0;
                for (const wxXmlNode* i = c->GetChildren(); i; i = i->GetNext())
                    count += i->GetType() == wxXML_ELEMENT_NODE;
                FUZZ_CHECK(count <= bounds.maxItems,
                           "a page with a list of " + std::to_string(count) + " items was taken");
                items += count;
            } else if (c->GetName() == "label" || c->GetName() == "value" || c->GetName() == "title") {
                const size_t lines = 1 + value.Freq('\n');
                FUZZ_CHECK(lines <= bounds.maxTextLines,
                           "a page with a text of " + std::to_string(lines) + " lines was taken");
                FUZZ_CHECK(value.length() <= bounds.maxTextCharacters, "a page with a text of " +
                                                                            std::to_string(value.length()) +
                                                                            " characters was taken");
            } else if (c->GetName() == "cols" || c->GetName() == "rows") {
                long n = 0;
                FUZZ_CHECK(!value.ToLong(&n) || n <= bounds.maxCount,
                           "a page with a grid of " + std::string(value.utf8_str()) + " was taken");
            }
        }
    }
    FUZZ_CHECK(items <= bounds.maxItemsInAll, "a page with " + std::to_string(items) + " items in all was taken");
}

// What the content check leaves of a page it takes: only what the loader
// reads without complaint, as far as its names, marks and dialog go.
void checkContentAsLeft(const std::string& page) {
    wxMemoryInputStream in(page.data(), page.size());
    wxXmlDocument document;
    if (!document.Load(in, "UTF-8") || document.GetRoot()->GetName() != "resource") return;
    const admin::PageContentReading reading = admin::readPageContent(document);
    FUZZ_CHECK(reading.refusal.empty(), "a page taken whole is refused once read again: " + reading.refusal);
    FUZZ_CHECK(reading.leftOutCount >= reading.leftOut.size(), "more values told left out than were");
    // What is left is all the check takes: read again, nothing more is left
    // out of it.
    {
        wxXmlDocument again(document);
        const admin::PageContentReading second = admin::readPageContent(again);
        FUZZ_CHECK(second.refusal.empty() && second.leftOutCount == 0,
                   "what the check left of a page is refused or mended again: " +
                       (second.leftOut.empty() ? second.refusal : second.leftOut.front()));
    }
    std::vector<wxXmlNode*> open{document.GetRoot()};
    while (!open.empty()) {
        wxXmlNode* node = open.back();
        open.pop_back();
        for (wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) open.push_back(c);
        if (node->GetType() == wxXML_TEXT_NODE || node->GetType() == wxXML_CDATA_SECTION_NODE) {
            static const std::vector<std::string_view> laidOut = {"label", "title", "value", "hint",
                                                                  "tooltip", "help", "accel", "item"};
            const wxXmlNode* property = node->GetParent();
            if (property && among(laidOut, property->GetName()))
                FUZZ_CHECK(admin::textCost(node->GetContent()).longestMarkRun <= admin::TextCost::kMostMarksInARow,
                           "a text of more combining marks in a row than a text may have was left");
            continue;
        }
        if (node->GetType() != wxXML_ELEMENT_NODE || node->GetName() == "object") continue;
        const wxXmlNode* object = node->GetParent();
        if (!object || object->GetName() != "object") continue;
        const std::string cls(object->GetAttribute("class").utf8_str());
        const wxString name = node->GetName();
        if (cls == "wxDialog")
            FUZZ_CHECK(name != "enabled" && name != "hidden", "a dialog's " + std::string(name.utf8_str()) + " was left");
        const std::vector<std::string_view>* known = nullptr;
        if ((name == "style" || name == "exstyle") && cls != "script" && cls != "wxMenu")
            known = &admin::pageStyleNames(cls);
        else if (name == "flag" && (cls == "sizeritem" || cls == "spacer"))
            known = &admin::pageSizerFlagNames();
        if (!known) continue;
        wxString value;
        for (const wxXmlNode* v = node->GetChildren(); v; v = v->GetNext())
            if (v->GetType() == wxXML_TEXT_NODE || v->GetType() == wxXML_CDATA_SECTION_NODE) {
                value = v->GetContent();
                break;
            }
        std::vector<std::string> seen;
        wxString token;
        const auto end = [&] {
            if (token.empty()) return;
            const std::string t(token.utf8_str());
            FUZZ_CHECK(among(*known, token), "the name " + t + " the loader does not know was left in a " + cls);
            FUZZ_CHECK(std::find(seen.begin(), seen.end(), t) == seen.end(), "the name " + t + " was left twice");
            seen.push_back(t);
            token.clear();
        };
        for (const wxUniChar ch : value) {
            if (ch == '|' || ch == ' ' || ch == '\t' || ch == '\n')
                end();
            else
                token += ch;
        }
        end();
    }
}

}  // namespace

extern "C" void fuzzTargetSetUp() { languages(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const admin::PageLanguage& language = languages()[data[0] % languages().size()];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!admin::pageRefusal(bytes).empty()) return 0;
    // The session takes the page as strict UTF-8 only.
    const wxString page = textFromStrictUtf8(bytes);
    FUZZ_CHECK(page.empty() == (bytes.empty() || !fuzz::wellFormedUtf8(bytes)),
               (page.empty() ? "well-formed UTF-8 refused: " : "taken though not well-formed UTF-8: ") +
                   fuzz::printable(bytes));
    if (page.empty()) return 0;

    const wxString translated = admin::translatePage(language, page);
    bool marked = false;
    for (const char* start : kStartMarkers) marked = marked || page.Find(start) != wxNOT_FOUND;
    if (!marked) FUZZ_CHECK(translated == page, "a page without markers changed: " + fuzz::printable(bytes));

    const wxString patched = admin::patchPageScript(translated);
    for (const char* line : kUnpatched)
        FUZZ_CHECK(patched.Find(line) == wxNOT_FOUND, std::string("left unpatched: ") + line);
    const std::string out = admin::toScript(patched);
    FUZZ_CHECK(!out.empty(), "the patched page does not convert back to UTF-8");
    // The session holds what the loader reads to the bounds once more: the
    // translation and the patches lengthen texts.
    if (!admin::pageRefusal(out).empty()) return 0;
    checkAsRead(out);
    if (admin::pageContentRefusal(out).empty()) {
        checkContentAsRead(out);
        checkContentAsLeft(out);
    }
    return 0;
}
