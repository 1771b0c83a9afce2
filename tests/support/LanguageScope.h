#pragma once
// Sets the process-wide language of the user interface for a while and puts
// the one before back.

#include <wx/string.h>

#include "Translation.h"

class LanguageScope {
public:
    explicit LanguageScope(const wxString& code) : previous(currentLanguage()) { setCurrentLanguage(code); }
    ~LanguageScope() { setCurrentLanguage(previous); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    wxString previous;
};
