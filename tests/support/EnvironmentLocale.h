#pragma once
// The locales a user's environment names, as the tests start the program
// under them: "C.UTF-8" (always installed: LANG and LC_ALL name it) and "C"
// (LANG names it, LC_ALL and LC_CTYPE are empty, so a caller's own locale
// does not get in). For a program the tests start, its environment entries;
// for code in the test's own process, a scope that sets the environment and
// takes the encoding from it as the program's start does, and puts both
// back after.

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "LocaleText.h"

namespace environmentlocale {

// The two the tests run each case under.
inline const std::vector<std::string>& both() {
    static const std::vector<std::string> names = {"C.UTF-8", "C"};
    return names;
}

// "NAME=value" entries for ProgramRun's startProgram.
inline std::vector<std::string> entries(const std::string& name) {
    if (name == "C") return {"LANG=C", "LC_ALL=", "LC_CTYPE="};
    return {"LANG=" + name, "LC_ALL=" + name, "LC_CTYPE="};
}

class Scope {
public:
    explicit Scope(const std::string& name) : previousLocale(std::setlocale(LC_CTYPE, nullptr)) {
        for (const std::string& entry : entries(name)) {
            const std::string variable = entry.substr(0, entry.find('='));
            const char* value = std::getenv(variable.c_str());
            saved.push_back({variable, value ? std::optional<std::string>(value) : std::nullopt});
            ::setenv(variable.c_str(), entry.substr(entry.find('=') + 1).c_str(), 1);
        }
        codesetTaken = takeLocaleEncodingFromEnvironment();
    }
    ~Scope() {
        for (const auto& [variable, value] : saved) {
            if (value)
                ::setenv(variable.c_str(), value->c_str(), 1);
            else
                ::unsetenv(variable.c_str());
        }
        std::setlocale(LC_CTYPE, previousLocale.c_str());
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // "UTF-8" or "ANSI_X3.4-1968".
    const std::string& codeset() const { return codesetTaken; }

private:
    std::string previousLocale;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    std::string codesetTaken;
};

}  // namespace environmentlocale
