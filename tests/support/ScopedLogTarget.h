#pragma once
// Makes a log target the active one for a test, then restores the previous
// target and deletes this one.

#include <wx/log.h>

template <class Target>
class ScopedLogTarget {
public:
    explicit ScopedLogTarget(Target* target) : log(target) { previous = wxLog::SetActiveTarget(target); }
    ~ScopedLogTarget() {
        wxLog::FlushActive();
        wxLog::SetActiveTarget(previous);
        delete log;
    }
    ScopedLogTarget(const ScopedLogTarget&) = delete;
    ScopedLogTarget& operator=(const ScopedLogTarget&) = delete;

    Target* log;

private:
    wxLog* previous;
};
