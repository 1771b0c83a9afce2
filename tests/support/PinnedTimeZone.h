#pragma once
// Pins the process's local time zone for one test (a POSIX rule or a zone
// name) and puts the previous one back.

#include <stdlib.h>
#include <time.h>

#include <string>

class PinnedTimeZone {
public:
    explicit PinnedTimeZone(const char* tz) {
        if (const char* old = ::getenv("TZ")) saved = old, hadOld = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~PinnedTimeZone() {
        if (hadOld)
            ::setenv("TZ", saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    PinnedTimeZone(const PinnedTimeZone&) = delete;
    PinnedTimeZone& operator=(const PinnedTimeZone&) = delete;

private:
    std::string saved;
    bool hadOld = false;
};
