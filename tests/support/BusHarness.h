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
// timers (delayed actions) fire too. Console test programs only (TestMain).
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

// Collects the toolkit's assertions while it lives: a console test run would
// only print them.
class AssertionLog {
public:
    AssertionLog() {
        failed.clear();
        previous = wxSetAssertHandler(&AssertionLog::handle);
    }
    ~AssertionLog() { wxSetAssertHandler(previous); }
    AssertionLog(const AssertionLog&) = delete;
    AssertionLog& operator=(const AssertionLog&) = delete;
    static inline std::vector<std::string> failed;

private:
    static void handle(const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
        failed.push_back(wxString::Format("%s:%d %s %s", file, line, cond, msg).utf8_string());
    }
    wxAssertHandler_t previous;
};

}  // namespace testbus
