// The text of an administration page once deciphered: refused by its shape
// before anything that recurses reads it, then strict UTF-8 or nothing,
// translated by the client's own language block and patched before the
// toolkit's layout loader sees it. Text outside the markers the translation
// looks for never changes, and no line the patches are for stays unpatched.
// What reaches the loader, as the toolkit's own XML reader builds it, is
// within the page's bounds: as deep, as many elements and objects, texts no
// costlier to read, no document type and no reference to another object.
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
#include "PageShape.h"
#include "PageText.h"
#include "StrictUtf8.h"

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

// The page as the layout loader's XML reader builds it, walked without
// recursion, held against the bounds the shape check promises.
void checkAsRead(const std::string& page) {
    wxMemoryInputStream in(page.data(), page.size());
    wxXmlDocument document;
    if (!document.Load(in)) return;  // the loader refuses it as well
    const admin::PageBounds bounds;
    FUZZ_CHECK(document.GetDoctype().GetRootName().empty(), "a page with a document type was taken");
    size_t elements = 0, objects = 0;
    std::vector<std::pair<const wxXmlNode*, int>> open{{document.GetRoot(), 1}};
    while (!open.empty()) {
        const auto [node, depth] = open.back();
        open.pop_back();
        if (node->GetType() == wxXML_TEXT_NODE || node->GetType() == wxXML_CDATA_SECTION_NODE) {
            // What reading it cost the reader, in pieces it copied the text
            // for: its lines, and for a long line one per 64 bytes (measured
            // apart from the shape check, which must not take more).
            const wxScopedCharBuffer text = node->GetContent().utf8_str();
            const uint64_t bytes = text.length();
            const uint64_t pieces = 1 + std::count(text.data(), text.data() + bytes, '\n') + bytes / 64;
            FUZZ_CHECK(pieces * bytes <= bounds.maxTextPiecesTimesBytes,
                       "a page with a text of " + std::to_string(bytes) + " bytes too costly to read was taken");
        }
        if (node->GetType() != wxXML_ELEMENT_NODE) continue;
        FUZZ_CHECK(depth <= bounds.maxDepth, "a page read " + std::to_string(depth) + " levels deep was taken");
        FUZZ_CHECK(++elements <= bounds.maxElements, "a page of more elements than its bound was taken");
        objects += node->GetName() == "object";
        FUZZ_CHECK(objects <= bounds.maxObjects, "a page of more objects than its bound was taken");
        FUZZ_CHECK(node->GetName() != "object_ref", "a page referring to another object was taken");
        for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext())
            open.emplace_back(child, depth + 1);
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
    checkAsRead(out);
    return 0;
}
