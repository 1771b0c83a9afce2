/*
 * Turns settings into the values the dialog edits and back again. load() fills a Values record
 * from the settings store, and save() writes one out, applying the limits on the way. The dialog
 * uses leadingNumber() and languageToSave() in between to turn what its controls hold into such a
 * record. languages() is the one table behind the choice's entries, their positions and their
 * codes.
 */
#include "SettingsRules.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "Settings.h"

namespace settingsdialog {

int leadingNumber(const wxString& text) {
    size_t i = 0;
    while (i < text.length() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // One sign at most is taken. A second one ends the number before any digit, so "--3" gives 0,
    // as a lone "-" does.
    if (i < text.length() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (static_cast<int>(text[i].GetValue()) - '0');
        // Capping at each digit keeps the next multiplication far inside a long long, however many
        // digits follow. The cap is one above INT_MAX so that "-2147483648" still comes out as
        // INT_MIN; without a minus sign, the clamp at the end brings it down to 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The position in this table is also the position in the dialog's choice, and the code is what
// gets stored. A new language also needs the array size raised, here and in the header.
const std::array<Language, 10>& languages() {
    static const std::array<Language, 10> table = {{
        {"ENGLISH_LANGUAGE", "EN-US"},
        {"CHINESE_LANGUAGE", "ZH-CN"},
        {"FRENCH_LANGUAGE", "FR-FR"},
        {"RUSSIAN_LANGUAGE", "RU-RU"},
        {"GERMAN_LANGUAGE", "DE-DE"},
        {"ITALIAN_LANGUAGE", "IT-IT"},
        {"SPANISH_LANGUAGE", "ES-AR"},
        {"JAPANESE_LANGUAGE", "JP-JP"},
        {"KOREAN_LANGUAGE", "KO-KO"},
        {"BULGARIAN_LANGUAGE", "BG-BG"},
    }};
    return table;
}

// The comparison is exact, case included: "FR-FR" gives 2, "fr-fr" gives -1.
int languageIndex(const wxString& code) {
    const auto& all = languages();
    for (size_t i = 0; i < all.size(); ++i)
        if (code == all[i].code) return static_cast<int>(i);
    return -1;
}

Values load(Application* app, bool qualifyByName, bool qualifyByInterface) {
    Values v;
    v.clientCert = settings::read(app, settings::SSLClientCert);
    v.caFile = settings::read(app, settings::SSLCAFile);
    v.qualifyByName = qualifyByName;
    v.qualifyByInterface = qualifyByInterface;
    v.autoUseDelay = settings::read(app, settings::AutoUseDelaySec);
    v.autoUseRetryDelay = settings::read(app, settings::RetryAutoUseDelaySec);
    v.pingInterval = settings::read(app, settings::PingInterval);
    v.pingTimeout = settings::read(app, settings::PingTimeout);
    v.compressionLimit = settings::read(app, settings::CompressionLimit);
    v.lookupPeriod = settings::read(app, settings::AutoRefreshLookupPeriod);
    v.lookupWait = settings::read(app, settings::BonjourLookupTimeout);
    v.lookupResolution = settings::read(app, settings::BonjourResolverTimeout);
    v.language = settings::read(app, settings::Language);
    v.sslPort = settings::read(app, settings::SSLPort);
    return v;
}

wxString languageToSave(const wxString& chosenCode, const wxString& openedWith) {
    return chosenCode.empty() ? openedWith : chosenCode;
}

// The limits apply only to what is written; `v` itself stays as given. An emptied number field
// arrives as 0, so the ping period becomes 2 and the lookup period 10, while a lookup wait of 300
// becomes 255.
void save(Application* app, const Values& v) {
    // Each number goes to the file at once, as the texts and flags do.
    constexpr bool flush = true;
    // Auto-find keeps its wait in 8 bits; a longer one would wrap around.
    constexpr int kLongestLookupWait = 255;
    settings::write(app, settings::SSLClientCert, v.clientCert);
    settings::write(app, settings::SSLCAFile, v.caFile);
    settings::write(app, settings::QualifyByName, v.qualifyByName);
    settings::write(app, settings::QualifyByInterface, v.qualifyByInterface);
    settings::write(app, settings::AutoUseDelaySec, v.autoUseDelay);
    settings::write(app, settings::RetryAutoUseDelaySec, v.autoUseRetryDelay);
    settings::write(app, settings::PingInterval, std::max(v.pingInterval, 2), flush);
    settings::write(app, settings::PingTimeout, std::max(v.pingTimeout, 1), flush);
    settings::write(app, settings::CompressionLimit, v.compressionLimit, flush);
    settings::write(app, settings::AutoRefreshLookupPeriod, std::max(v.lookupPeriod, 10), flush);
    settings::write(app, settings::BonjourLookupTimeout, std::clamp(v.lookupWait, 2, kLongestLookupWait), flush);
    settings::write(app, settings::BonjourResolverTimeout, std::max(v.lookupResolution, 2), flush);
    settings::write(app, settings::Language, v.language);
    settings::write(app, settings::SSLPort, v.sslPort);
}

wxString certificateWildcard(const wxString& description, const wxString& allFiles) {
    // What the client reads: PEM, and DER under its usual names. The
    // desktop's file chooser matches a pattern's case exactly, so each letter
    // is offered in either case ("*.[pP][eE][mM]"): "h.Pem" as well as
    // "a.pem" and "b.PEM".
    const char* const kExtensions[] = {"pem", "crt", "cer", "der"};
    wxString shown, patterns;
    // Builds two lists in step: the readable one, "*.pem, *.crt", for the label, and the one used
    // for matching, whose patterns wxWidgets wants separated by semicolons.
    for (const char* extension : kExtensions) {
        shown += wxString(shown.empty() ? "" : ", ") + "*." + extension;
        wxString pattern = "*.";
        for (const char* c = extension; *c; ++c)
            pattern += wxString::Format("[%c%c]", *c, static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
        patterns += wxString(patterns.empty() ? "" : ";") + pattern;
    }
    // Two pairs of label and pattern, separated by "|", so neither text passed in may contain that
    // character. The last pattern is "*" rather than "*.*", which also takes in names without a
    // dot.
    return wxString::Format("%s (%s)|%s|%s (*)|*", description, shown, patterns, allFiles);
}

}  // namespace settingsdialog
