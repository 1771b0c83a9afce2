/*
 * Looks up interface texts in one text block by plain search, falling back from the current
 * language to EN-US. The block is fetched once, on first use, into a static; the other functions
 * take it as an argument.
 */
#include "KVMTranslation.h"

#include "EmbeddedFiles.h"
#include "Translation.h"

namespace {

const wxString kEnglish = "EN-US";

}  // namespace

const wxString& kvmLanguageBlock() {
    static const wxString block = getKVMLanguageBlock();
    return block;
}

wxString lookupKVMTranslation(const wxString& block, const wxString& language, const wxString& key) {
    const size_t section = block.find(language);
    if (section == wxString::npos) return key;
    const size_t line = block.find("\n" + key + "\t", section);
    if (line == wxString::npos) return key;
    const size_t equals = block.find('=', line);
    if (equals == wxString::npos) return key;
    const size_t end = block.find('\n', equals);
    if (end == wxString::npos) return key;
    // With a line break at 0, "OK", a tab, "=Yes" and a line break at 8, equals is 4, so substr(5,
    // 3) gives "Yes".
    wxString value = block.substr(equals + 1, end - equals - 1);
    value.Replace("\\n", "\n");
    return value;
}

wxString translateKVM(const wxString& block, const wxString& key) {
    const wxString text = lookupKVMTranslation(block, currentLanguage(), key);
    // A returned key is the only sign of a miss, so a value equal to its key also goes on to the
    // EN-US lookup.
    if (text != key) return text;
    return lookupKVMTranslation(block, kEnglish, key);
}

wxString translateKVM(const wxString& key) { return translateKVM(kvmLanguageBlock(), key); }

wxString translateKVMLayout(const wxString& block, const wxString& layout, const wxString& language) {
    // The block has the shape of the main language table, whose layout pass
    // already replaces whole words and escapes values.
    const LanguageTable table(block);
    return table.translateText(table.translateText(layout, language), kEnglish);
}
