#pragma once
// The text form of one log record, shared by the log file and the log window:
// local date "%Y-%m-%d", time "%H:%M:%S", a blank, a seven-character level
// prefix and the message right after it.

#include <wx/log.h>
#include <wx/string.h>

#include <ctime>

// "FATAL :", "ERROR :", "WARN  :" or "INFO  :" (every level below warning).
const char* logLevelPrefix(wxLogLevel level);

// One line without its line feed, e.g. "2024-05-01 13:04:05 WARN  :disk full".
// Control characters in the message are escaped, so a record is always one line.
wxString formatLogLine(std::time_t when, wxLogLevel level, const wxString& message);

// The text with line breaks, tabs and other control characters written as
// "\n", "\r", "\t", "\xNN" or "\uNNNN", and code points UTF-8 cannot
// carry (surrogates, beyond U+10FFFF) as "\uNNNN" or "\UNNNNNNNN".
wxString escapeControlCharacters(const wxString& text);

// Logs the first record of a run, "<name> <version> starting (Compiled: <date> <time>)".
void logStartupRecord(const wxString& clientName, const wxString& version);
// Logs the last record of a run, "<name> <version> ended".
void logEndRecord(const wxString& clientName, const wxString& version);
