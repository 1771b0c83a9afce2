#include "ThreadLog.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <mutex>
#include <vector>

// The toolkit's own functions behind the linker's names for them; the
// "__wrap_" ones below take their place in every call the program makes.
extern "C" {
bool __real__ZN5wxLog22IsThreadLoggingEnabledEv();
bool __real__ZN5wxLog19EnableThreadLoggingEb(bool enable);
void __real__ZN5wxLog5OnLogEmRK8wxStringRK15wxLogRecordInfo(wxLogLevel level, const wxString& text,
                                                             const wxLogRecordInfo& info);
void __real__ZN5wxLog11FlushActiveEv();
}

namespace {

struct Record {
    wxLogLevel level;
    wxString text;
    wxLogRecordInfo info;
};

// Never destroyed: threads may still log while the process ends.
std::mutex& handedOverMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<Record>& handedOver() {
    static auto* records = new std::vector<Record>;
    return *records;
}

// What wxLogNull asks of a thread other than the main one. A plain
// thread_local flag: nothing to free when the thread ends.
thread_local bool threadLoggingOff = false;

void handOver(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app) {
        // No main loop to hand the record to.
        __real__ZN5wxLog5OnLogEmRK8wxStringRK15wxLogRecordInfo(level, text, info);
        return;
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(handedOverMutex());
        first = handedOver().empty();
        // A copy of the characters: the text must share nothing with this thread.
        handedOver().push_back({level, wxString(text.wc_str()), info});
    }
    if (first) app->CallAfter([] { threadlog::flush(); });
}

}  // namespace

namespace threadlog {

void flush() {
    std::vector<Record> records;
    {
        std::lock_guard<std::mutex> lock(handedOverMutex());
        records.swap(handedOver());
    }
    for (const Record& r : records) __real__ZN5wxLog5OnLogEmRK8wxStringRK15wxLogRecordInfo(r.level, r.text, r.info);
}

}  // namespace threadlog

extern "C" {

// wxLog::IsThreadLoggingEnabled(), asked by every log call off the main thread.
bool __wrap__ZN5wxLog22IsThreadLoggingEnabledEv() {
    if (wxThread::IsMain()) return __real__ZN5wxLog22IsThreadLoggingEnabledEv();
    return !threadLoggingOff;
}

// wxLog::EnableThreadLogging(bool), what wxLogNull does off the main thread.
bool __wrap__ZN5wxLog19EnableThreadLoggingEb(bool enable) {
    if (wxThread::IsMain()) return __real__ZN5wxLog19EnableThreadLoggingEb(enable);
    const bool was = !threadLoggingOff;
    threadLoggingOff = !enable;
    return was;
}

// wxLog::OnLog(level, text, info), where every record goes.
void __wrap__ZN5wxLog5OnLogEmRK8wxStringRK15wxLogRecordInfo(wxLogLevel level, const wxString& text,
                                                           const wxLogRecordInfo& info) {
    if (!wxThread::IsMain()) {
        handOver(level, text, info);
        return;
    }
    // What other threads logged before comes first.
    threadlog::flush();
    __real__ZN5wxLog5OnLogEmRK8wxStringRK15wxLogRecordInfo(level, text, info);
}

// wxLog::FlushActive(): what other threads logged is part of what it flushes.
void __wrap__ZN5wxLog11FlushActiveEv() {
    if (wxThread::IsMain()) threadlog::flush();
    __real__ZN5wxLog11FlushActiveEv();
}

}  // extern "C"
