#pragma once
// The file log target: every record becomes one line of the file named by
// the `log` option, written and flushed as it arrives. The daemon uses it as
// much as the desktop client, so it lives with the other targets.

#include <wx/log.h>
#include <wx/string.h>

#include <mutex>

#include "EventBus.h"
#include "OwnedFd.h"

class FileCustomLog : public wxLog {
public:
    // Opens (appending, creating when missing) and binds ClearLog.
    explicit FileCustomLog(const wxString& path);
    ~FileCustomLog() override;

    bool isOpen() const;

    // ClearLog: deletes the file and starts a new one with its first line.
    void handleClearLog(wxThreadEvent& event);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    void openLocked();
    void closeLocked();
    void writeLineLocked(const wxString& line);

    wxString path;
    OwnedFd file;  // none while the file could not be opened: records go to standard error
    mutable std::mutex mutex;
    bus::Bindings bindings;
};
