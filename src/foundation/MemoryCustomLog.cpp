#include "MemoryCustomLog.h"

MemoryCustomLog::MemoryCustomLog(std::size_t limit) : limit(limit ? limit : 1) {
    bindings.bind(EventId::ClearLog, &MemoryCustomLog::handleClearLog, this);
}

MemoryCustomLog::~MemoryCustomLog() {
    bindings.unbindAll();
    std::lock_guard<std::mutex> lock(mutex);
    items.clear();
}

std::vector<LogItem> MemoryCustomLog::keptRecords() const {
    std::lock_guard<std::mutex> lock(mutex);
    return {items.begin(), items.end()};
}

void MemoryCustomLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) {
    // Held while posting, so a clear never falls between keeping a record and
    // announcing it.
    std::lock_guard<std::mutex> lock(mutex);
    if (items.size() >= limit) items.pop_front();
    items.emplace_back(level, msg, info);
    bus::post<EventId::LogItemAdded>(LogItemEvent(level, msg, info));
}

void MemoryCustomLog::handleClearLog(wxThreadEvent&) {
    // Not passed on: the active target owns the clear.
    std::lock_guard<std::mutex> lock(mutex);
    items.clear();
    bus::post(EventId::ClearLogText);
}
