#pragma once
// Helpers for tests that drive the bus from the test's main thread.

#include <wx/app.h>
#include <wx/log.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "EventBus.h"

namespace testbus {

// Runs queued events on this (main) thread once.
inline void pump() {
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    wxLog::FlushActive();
}

// Pumps until pred() holds or the limit passes; returns pred().
bool pumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Like pumpUntil, but runs a real event loop meanwhile, so that main-loop
// timers (delayed actions) fire too.
bool loopUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Reopens the bus on the test application after a test closed it.
inline void reopen() { bus::attach(wxTheApp); }

// Collects the log records written while it lives.
class LogCapture : public wxLog {
public:
    LogCapture();
    ~LogCapture() override;
    std::vector<std::string> lines;
    bool contains(const std::string& text) const;

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;

private:
    wxLog* previous;
};

}  // namespace testbus
