#pragma once
// The locales a user's environment names, as the tests start the program
// under them: "C.UTF-8" (always installed: LANG and LC_ALL name it) and "C"
// (LANG names it, LC_ALL and LC_CTYPE are empty, so a caller's own locale
// does not get in), and an 8-bit one, "de_DE.ISO-8859-1", made once for the
// test program with localedef into a directory of its own that LOCPATH
// names, so nothing on the machine changes (none where localedef or its
// sources are missing). For a program the tests start, its environment
// entries; for code in the test's own process, a scope that sets the
// environment and takes the encoding from it as the program's start does,
// and puts both back after.

#include <sys/wait.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LocaleText.h"
#include "TempDir.h"

namespace environmentlocale {

// The two the tests run each case under.
inline const std::vector<std::string>& both() {
    static const std::vector<std::string> names = {"C.UTF-8", "C"};
    return names;
}

// The 8-bit locale's name.
inline const std::string kEightBit = "de_DE.ISO-8859-1";

// The 8-bit locale, made the first time it is asked for; its directory goes
// when the test program ends.
class EightBitLocale {
public:
    static const EightBitLocale& get() {
        static const EightBitLocale made;
        return made;
    }
    // The directory LOCPATH names; empty when the locale could not be made.
    const std::string& directory() const { return dir; }
    // Why there is none (for GTEST_SKIP).
    const std::string& whyNone() const { return why; }

private:
    EightBitLocale() {
        if (::system("command -v localedef >/dev/null 2>&1") != 0) {
            why = "localedef is not installed (the libc-bin package)";
            return;
        }
        if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE") ||
            !std::filesystem::exists("/usr/share/i18n/charmaps/ISO-8859-1.gz")) {
            why = "the locale sources of de_DE or ISO-8859-1 are missing (the locales package)";
            return;
        }
        if (temp.path.empty()) {
            why = "no directory for the locale could be made under /tmp";
            return;
        }
        // Warnings about the sources end it with 1 and still write the locale.
        const std::string command = "localedef -i de_DE -f ISO-8859-1 '" + temp.file(kEightBit) + "' >/dev/null 2>&1";
        const int status = ::system(command.c_str());
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1 ||
            !std::filesystem::exists(temp.file(kEightBit + "/LC_CTYPE"))) {
            why = "localedef -i de_DE -f ISO-8859-1 failed";
            return;
        }
        dir = temp.path;
    }
    TempDir temp{"orv-locale"};
    std::string dir;
    std::string why;
};

// The three locales where the 8-bit one can be made, else the first two.
inline std::vector<std::string> all() {
    std::vector<std::string> names = both();
    if (!EightBitLocale::get().directory().empty()) names.push_back(kEightBit);
    return names;
}

// Why the 8-bit locale is not among them (a test that ran under the other
// two then skips with it); empty when it is.
inline std::string withoutEightBit() {
    return EightBitLocale::get().directory().empty()
               ? "ran under C.UTF-8 and C only: " + EightBitLocale::get().whyNone()
               : std::string();
}

// "NAME=value" entries for ProgramRun's startProgram.
inline std::vector<std::string> entries(const std::string& name) {
    if (name == "C") return {"LANG=C", "LC_ALL=", "LC_CTYPE="};
    if (name == kEightBit) return {"LANG=" + name, "LC_ALL=" + name, "LC_CTYPE=", "LOCPATH=" + EightBitLocale::get().directory()};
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

    // "UTF-8", "ANSI_X3.4-1968" or "ISO-8859-1".
    const std::string& codeset() const { return codesetTaken; }

private:
    std::string previousLocale;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    std::string codesetTaken;
};

}  // namespace environmentlocale
