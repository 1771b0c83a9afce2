/*
 * Formats latency measurements as comma-separated lines and appends text to a file in UTF-8. Each
 * append opens the folder and the file anew, checks both, and writes only if they belong to this
 * user. The `failing` flag carries over between calls, so a lasting problem is logged once.
 */
#include "StatisticsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "OwnedFd.h"

namespace statisticsfile {

namespace {

// Covers line breaks and tabs too, so a name can never split its record over two lines.
bool isControl(wxUniChar c) {
    const auto v = c.GetValue();
    return v < 0x20 || (v >= 0x7F && v <= 0x9F);
}

// Spreadsheet programs take a cell that starts with one of these for a formula.
bool startsFormula(wxUniChar c) { return c == '=' || c == '+' || c == '-' || c == '@'; }

}  // namespace

// The apostrophe makes a spreadsheet read the field as text, and inner quotes are doubled as CSV
// requires: the name =A"1 becomes "'=A""1".
wxString nameField(const wxString& connectionName) {
    wxString field = "\"";
    if (!connectionName.empty() && startsFormula(connectionName[0])) field += '\'';
    for (const wxUniChar c : connectionName) {
        if (isControl(c))
            field += ' ';
        else if (c == '"')
            field += "\"\"";
        else
            field += c;
    }
    field += '"';
    return field;
}

wxString line(const wxDateTime& when, const wxString& connectionName, uint16_t connectionId, float latency) {
    // FromCDouble() writes a decimal point in every locale; a decimal comma would add a column. A
    // latency of 1.5 is written as 1.500000.
    return when.Format("%Y-%m-%d %H:%M:%S") + "," + nameField(connectionName) + "," +
           wxString::Format("%u", static_cast<unsigned>(connectionId)) + "," +
           wxString::FromCDouble(static_cast<double>(latency), 6) + "\n";
}

wxString pathInDocuments(const wxString& fileName) {
    return wxStandardPaths::Get().GetDocumentsDir() + wxFileName::GetPathSeparator() + fileName;
}

}  // namespace statisticsfile

namespace {

wxString systemError(int error) { return wxString::Format("error %d (%s)", error, std::strerror(error)); }

}  // namespace

// Logs only the first of a run of failures; a later append that succeeds clears the flag.
void StatisticsFile::fail(const wxString& reason) {
    if (!failing) wxLogError("Latency statistics are not written to %s: %s", path_, reason);
    failing = true;
}

bool StatisticsFile::append(const wxString& text) {
    const wxFileName name(path_);
    const std::string folderName(name.GetPath().fn_str());
    const std::string fileName(name.GetFullName().fn_str());

    // The folder must be this user's, so no other user can put a file or a
    // link in place of ours.
    const OwnedFd folder(::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!folder) {
        fail("cannot open the folder, " + systemError(errno));
        return false;
    }
    if (::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) {
        fail("the folder belongs to another user");
        return false;
    }
    // Non-blocking only while opening, so a pipe put there cannot hang the window.
    const OwnedFd file(::openat(folder.get(), fileName.c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file) {
        fail("cannot open the file, " + systemError(errno));
        return false;
    }
    // Tests the opened file itself, not its name. A link count other than 1 would mean the same
    // file is also reachable under another name.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        fail("it is not a plain file of this user");
        return false;
    }
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* data = utf8.data();
    size_t left = utf8.length();
    // write() may take only part of the text, so the loop goes on from where it stopped and
    // repeats a call a signal interrupted. A result of 0 sets no errno and is reported as a full
    // disk.
    while (left > 0) {
        const ssize_t n = ::write(file.get(), data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail("cannot write, " + systemError(n < 0 ? errno : ENOSPC));
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    failing = false;
    return true;
}
