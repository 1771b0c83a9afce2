#pragma once
// The comma-separated files the statistics windows append latency samples
// to: one line per sample, no header,
//   date time,"connection name",connection id,milliseconds
// e.g. 2026-01-05 14:03:07,"Lab server",3,12.500000
//
// The connection name comes from the server, so it is always quoted, inner
// quotes doubled, control characters (line breaks among them) made spaces,
// and a leading =, +, - or @ gets a ' before it: a spreadsheet neither runs
// it as a formula nor splits it into more columns or lines.

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>

namespace statisticsfile {

// The connection-name field as written (quotes included).
wxString nameField(const wxString& connectionName);
// One whole line, line feed included. The number is written with a point
// whatever the locale.
wxString line(const wxDateTime& when, const wxString& connectionName, uint16_t connectionId, float latency);
// <documents folder>/<fileName>.
wxString pathInDocuments(const wxString& fileName);

}  // namespace statisticsfile

// Appends lines to one statistics file. Each line opens the file, appends and
// closes it, so nothing is lost when the program ends. The file is created
// with mode 0600 and only written when it is a plain file of this user in a
// folder of this user (never through a link). A failure is logged once;
// after a line is written again, the next failure is logged again.
class StatisticsFile {
public:
    explicit StatisticsFile(const wxString& path) : path_(path) {}

    bool append(const wxString& text);

    const wxString& path() const { return path_; }

private:
    void fail(const wxString& reason);

    wxString path_;
    bool failing = false;
};
