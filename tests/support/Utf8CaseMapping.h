#pragma once
// The configuration file compares entry names through the C library's case
// mapping, which follows the locale: under a UTF-8 one "É" and "é" name one
// entry, and so do the Kelvin sign and "K". The client holds its file to the
// C locale's rules (its configuration lock, LocaleText.h), while the keys are
// built under the locale the program took from its environment; tests of
// keys under the file's rules make that a UTF-8 one for their duration.

#include <clocale>
#include <string>

class Utf8CaseMapping {
public:
    Utf8CaseMapping() : previous(std::setlocale(LC_CTYPE, nullptr)) { std::setlocale(LC_CTYPE, "C.UTF-8"); }
    ~Utf8CaseMapping() { std::setlocale(LC_CTYPE, previous.c_str()); }
    Utf8CaseMapping(const Utf8CaseMapping&) = delete;
    Utf8CaseMapping& operator=(const Utf8CaseMapping&) = delete;

private:
    std::string previous;
};
