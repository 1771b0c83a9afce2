#pragma once
// The in-memory log target of the desktop client: keeps the latest records
// and hands every record to the log window as a LogItemAdded event.

#include <wx/event.h>
#include <wx/log.h>
#include <wx/object.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "EventBus.h"
#include "Payloads.h"

// One kept record; the same three fields as LogItemEvent, whose copy
// semantics (record information owned by the item) it reuses.
class LogItem : public wxObject {
public:
    LogItem() = default;
    LogItem(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
        : record(level, message, info) {}

    wxLogLevel level() const { return record.level; }
    const wxString& message() const { return record.message; }
    const wxLogRecordInfo& info() const { return record.info; }

private:
    LogItemEvent record;
};

class MemoryCustomLog : public wxLog {
public:
    // Records beyond this many drop the oldest, so a client that runs for
    // months keeps a bounded log; the window holds its own copy of the text.
    static constexpr std::size_t kDefaultLimit = 10000;

    explicit MemoryCustomLog(std::size_t limit = kDefaultLimit);
    ~MemoryCustomLog() override;

    // The kept records, oldest first (a copy).
    std::vector<LogItem> keptRecords() const;

    // ClearLog: forgets every kept record and tells the log window to clear.
    void handleClearLog(wxThreadEvent& event);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    mutable std::mutex mutex;
    std::deque<LogItem> items;
    std::size_t limit;
    bus::Bindings bindings;
};
