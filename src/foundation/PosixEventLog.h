#pragma once
// The system-log target: every record goes to the system logger at one
// priority, message only, under the client's name.
//
// The records are written to the logger's socket as the C library's syslog()
// writes them ("<priority>Mmm dd hh:mm:ss identity: message"), by this class
// itself so that the socket can be pointed elsewhere, e.g. at a test's
// receiver. The C library's syslog state is opened with the same identity for
// code that calls syslog() directly.

#include <wx/log.h>

#include <mutex>
#include <string>
#include <syslog.h>

#include "OwnedFd.h"

// A connection to the system logger.
class SystemLogConnection {
public:
    struct Settings {
        std::string identity = "Orvane Client";
        int facility = LOG_USER;
        bool toConsoleOnFailure = true;  // LOG_CONS
        std::string socketPath = "/dev/log";
        std::string consolePath = "/dev/console";
    };

    explicit SystemLogConnection(Settings settings);
    ~SystemLogConnection();
    SystemLogConnection(const SystemLogConnection&) = delete;
    SystemLogConnection& operator=(const SystemLogConnection&) = delete;

    // Writes one record; falls back to the console when the logger cannot be
    // reached. Never reports back and never logs about itself. Any thread.
    void write(int priority, const std::string& utf8Message);

    const Settings& settings() const { return config; }

private:
    bool connectLocked();
    bool sendLocked(const std::string& datagram);
    void closeLocked();

    Settings config;
    std::mutex mutex;
    OwnedFd fd;
    bool stream = false;
};

class PosixEventLog : public wxLog {
public:
    struct Settings {
        SystemLogConnection::Settings connection;
        // Write "time: message" lines to standard output instead (a platform
        // without a system logger).
        bool toStandardOutput = false;
    };

    PosixEventLog();
    explicit PosixEventLog(Settings settings);
    ~PosixEventLog() override;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    bool toStandardOutput;
    SystemLogConnection connection;
};
