// The text of an administration page once deciphered: strict UTF-8 or
// nothing, translated by the client's own language block and patched before
// the toolkit's layout loader sees it. Text outside the markers the
// translation looks for never changes, and no line the patches are for stays
// unpatched.
//
// Input: a first byte choosing the language, then the page.

#include <string>
#include <vector>

#include "EmbeddedFiles.h"
#include "FuzzSupport.h"
#include "PageText.h"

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

}  // namespace

extern "C" void fuzzTargetSetUp() { languages(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const admin::PageLanguage& language = languages()[data[0] % languages().size()];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // The session takes the page as strict UTF-8 only.
    const std::string strict = admin::validUtf8OrEmpty(bytes);
    if (strict.empty()) return 0;
    const wxString page = wxString::FromUTF8(strict.data(), strict.size());
    FUZZ_CHECK(!page.empty(), "strict UTF-8 the toolkit does not take: " + fuzz::printable(strict));

    const wxString translated = admin::translatePage(language, page);
    bool marked = false;
    for (const char* start : kStartMarkers) marked = marked || page.Find(start) != wxNOT_FOUND;
    if (!marked) FUZZ_CHECK(translated == page, "a page without markers changed: " + fuzz::printable(strict));

    const wxString patched = admin::patchPageScript(translated);
    for (const char* line : kUnpatched)
        FUZZ_CHECK(patched.Find(line) == wxNOT_FOUND, std::string("left unpatched: ") + line);
    const std::string out = admin::toScript(patched);
    FUZZ_CHECK(!out.empty(), "the patched page does not convert back to UTF-8");
    return 0;
}
