#include "LogLine.h"

const char* logLevelPrefix(wxLogLevel level) {
    switch (level) {
        case wxLOG_FatalError: return "FATAL :";
        case wxLOG_Error: return "ERROR :";
        case wxLOG_Warning: return "WARN  :";
        default: return "INFO  :";
    }
}

wxString formatLogLine(std::time_t when, wxLogLevel level, const wxString& message) {
    std::tm local{};
    char stamp[32] = "";
    if (::localtime_r(&when, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    wxString line(stamp);
    line << ' ' << logLevelPrefix(level) << message;
    return line;
}

void logStartupRecord(const wxString& clientName, const wxString& version) {
    wxLogMessage("%s %s starting (Compiled: %s %s)", clientName, version, __DATE__, __TIME__);
}
