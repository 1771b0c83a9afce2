/*
 * Lets a test's main thread wait for a condition while queued events and log records are
 * delivered, either by polling or inside a real wxWidgets event loop checked by a timer. Both
 * waits end at a time limit and return the condition's value. A log target that stores records as
 * text lets tests search what was logged.
 */
#include "BusHarness.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <thread>

#include "WakeSafeAppConsole.h"

namespace testbus {

bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        pump();
        std::this_thread::yield();
    }
    return true;
}

namespace {

// Ends the loop once the condition holds or the time is up.
class LoopWatch : public wxTimer {
public:
    // Keeps references to the loop and condition, so both must outlive the timer.
    LoopWatch(wxEventLoopBase& loop, const std::function<bool()>& pred, std::chrono::steady_clock::time_point deadline)
        : loop(loop), pred(pred), deadline(deadline) {}
    void Notify() override {
        // Events are delivered first, so the check sees their effects.
        pump();
        if (pred() || std::chrono::steady_clock::now() >= deadline) loop.Exit(0);
    }

private:
    wxEventLoopBase& loop;
    const std::function<bool()>& pred;
    std::chrono::steady_clock::time_point deadline;
};

}  // namespace

bool loopUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    // Threads post meanwhile, and the loop below goes when this returns: only
    // this application object keeps their wake-ups off a loop that has ended.
    if (!dynamic_cast<WakeSafeAppConsole*>(wxAppConsole::GetInstance())) {
        ADD_FAILURE() << "loopUntil needs the console test program's application object";
        return false;
    }
    if (pred()) return true;
    wxConsoleEventLoop loop;
    wxEventLoopActivator active(&loop);
    LoopWatch watch(loop, pred, std::chrono::steady_clock::now() + limit);
    watch.Start(5);
    loop.Run();
    watch.Stop();
    // Delivers what was posted as the loop ended, so the final check includes it.
    pump();
    return pred();
}

LogCapture::LogCapture() { previous = wxLog::SetActiveTarget(this); }

// Flushing first brings records buffered by other threads here, not to the previous target.
LogCapture::~LogCapture() {
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
}

// The text must lie within a single record.
bool LogCapture::contains(const std::string& text) const {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

void LogCapture::DoLogTextAtLevel(wxLogLevel, const wxString& msg) {
    lines.push_back(msg.ToStdString(wxConvUTF8));
}

}  // namespace testbus
