/*
 * Builds the text of a log record: local time, level prefix, then the message with control
 * characters escaped so that it stays on one line. The start and end records go through
 * wxLogMessage instead of calling formatLogLine themselves.
 */
#include "LogLine.h"

#include "StrictUtf8.h"

// Each prefix is seven characters wide, so messages line up; levels without a case of their own
// read as INFO.
const char* logLevelPrefix(wxLogLevel level) {
    switch (level) {
        case wxLOG_FatalError: return "FATAL :";
        case wxLOG_Error: return "ERROR :";
        case wxLOG_Warning: return "WARN  :";
        default: return "INFO  :";
    }
}

wxString escapeControlCharacters(const wxString& text) {
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        const wxUint32 v = c.GetValue();
        if (v == '\n') {
            out += "\\n";
        } else if (v == '\r') {
            out += "\\r";
        } else if (v == '\t') {
            out += "\\t";
        } else if (v < 0x20 || v == 0x7F || (v >= 0x80 && v < 0xA0)) {
            // Escape (0x1B) becomes "\x1b"; the upper range also catches U+0085, a line break to
            // some readers.
            out += wxString::Format("\\x%02x", v);
        } else if (v == 0x2028 || v == 0x2029) {
            out += wxString::Format("\\u%04x", v);
        } else if (!isUnicodeScalar(v) && v > 0xFFFF) {
            // No character UTF-8 carries: the text could not be written out at all.
            out += wxString::Format("\\U%08x", v);
        } else if (!isUnicodeScalar(v)) {
            out += wxString::Format("\\u%04x", v);
        } else {
            out += c;
        }
    }
    return out;
}

wxString formatLogLine(std::time_t when, wxLogLevel level, const wxString& message) {
    std::tm local{};
    char stamp[32] = "";
    // When localtime_r fails, the stamp stays empty and the line starts with the space.
    if (::localtime_r(&when, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    wxString line(stamp);
    // Records carry texts from servers, devices and files: a line break in
    // one must not start a record of its own.
    line << ' ' << logLevelPrefix(level) << escapeControlCharacters(message);
    return line;
}

void logStartupRecord(const wxString& clientName, const wxString& version) {
    // The date and time are those of compiling this source file, so rebuilding only others leaves
    // them unchanged.
    wxLogMessage("%s %s starting (Compiled: %s %s)", clientName, version, __DATE__, __TIME__);
}

void logEndRecord(const wxString& clientName, const wxString& version) {
    wxLogMessage("%s %s ended", clientName, version);
}
