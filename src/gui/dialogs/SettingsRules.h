#pragma once
// The advanced settings dialog's rules, without a window: the fourteen values
// it edits, how a typed number is read, what a save writes (with each
// number's minimum) and in which order, the languages it offers and the
// certificate files its pickers show.

#include <wx/string.h>

#include <array>

class Application;

namespace settingsdialog {

// The leading decimal number of a typed text: blanks, then an optional sign,
// then digits ("12 secs" is 12, "-3" is -3); 0 when there is none. A number
// beyond what an int holds is the nearest int.
int leadingNumber(const wxString& text);

// One language of the choice: the text key of its name and its code.
struct Language {
    const char* nameKey;
    const char* code;
};
// The ten languages offered, in the order shown.
const std::array<Language, 10>& languages();
// The position of `code` in languages(), or -1 when it is none of them.
int languageIndex(const wxString& code);

// What the dialog edits, as it shows them.
struct Values {
    wxString clientCert;    // setting SSLClientCert
    wxString caFile;        // setting SSLCAFile
    bool qualifyByName = false;
    bool qualifyByInterface = false;
    wxString autoUseDelay;       // setting AutoUseDelaySec, as text
    wxString autoUseRetryDelay;  // setting RetryAutoUseDelaySec, as text
    int pingInterval = 0;
    int pingTimeout = 0;
    int compressionLimit = 0;
    int lookupPeriod = 0;
    int lookupWait = 0;
    int lookupResolution = 0;
    wxString language;
    wxString sslPort;

    bool operator==(const Values&) const = default;
};

// The values as the client holds them now: the settings, and the two
// qualify flags the client runs with.
Values load(Application* app, bool qualifyByName, bool qualifyByInterface);

// The language a save keeps: the code of the entry chosen, or, with no entry
// chosen (the client runs in a language the dialog does not offer), the one
// it opened with, so that an unknown language is never replaced by nothing.
wxString languageToSave(const wxString& chosenCode, const wxString& openedWith);

// Writes every value, in the fixed order of the settings file, each number
// raised to its minimum (ping period 2, ping time-out 1, lookup period 10,
// both multicast waits 2; the lookup wait also kept to the 255 seconds its
// reader can hold); the compression threshold as typed.
void save(Application* app, const Values& values);

// The file chooser's filter for a certificate or key file: `description`
// with the PEM and DER names it offers ("Certificate files (*.pem, *.crt,
// *.cer, *.der)"), matching them in any case, then every file under
// `allFiles`; a wildcard as wxFileDialog takes it.
wxString certificateWildcard(const wxString& description, const wxString& allFiles);

}  // namespace settingsdialog
