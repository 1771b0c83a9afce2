#include "BusHarness.h"

#include <thread>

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

LogCapture::LogCapture() { previous = wxLog::SetActiveTarget(this); }

LogCapture::~LogCapture() {
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
}

bool LogCapture::contains(const std::string& text) const {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

void LogCapture::DoLogTextAtLevel(wxLogLevel, const wxString& msg) {
    lines.push_back(msg.ToStdString(wxConvUTF8));
}

}  // namespace testbus
