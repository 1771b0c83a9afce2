#include "FileCustomLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "LocaleText.h"
#include "LogLine.h"
#include "Payloads.h"
#include "Translation.h"

namespace {

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// In the locale's encoding, as a terminal shows it.
void writeToStandardError(const wxString& line) {
    const std::string text = localeBytes(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

FileCustomLog::FileCustomLog(const wxString& path) : path(path) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        openLocked();
    }
    bindings.bind(EventId::ClearLog, &FileCustomLog::handleClearLog, this);
}

FileCustomLog::~FileCustomLog() {
    bindings.unbindAll();
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
}

bool FileCustomLog::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return file.valid();
}

void FileCustomLog::openLocked() {
    // Non-blocking only while opening: a FIFO without a reader must not hang
    // the start-up.
    const wxCharBuffer name = path.fn_str();
    file.reset(name.data() && *name.data()
                   ? ::open(name.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666)
                   : (errno = ENOENT, -1));
    if (!file) {
        const int error = errno;
        bus::post<EventId::DisplaySingleMessageBox>(MessageBoxEvent(
            fillPlaces(translate("LOGFILE_OPEN_ERROR_MSG"), {path, wxString::Format("%d", error)}),
            MessageBoxEvent::kError));
        return;
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    writeLineLocked(formatLogLine(std::time(nullptr), wxLOG_Info, "Log Started"));
}

void FileCustomLog::closeLocked() { file.reset(); }

void FileCustomLog::handleClearLog(wxThreadEvent&) {
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
    // Only a regular file is deleted: a log sent to a device or a pipe is
    // simply reopened.
    const wxCharBuffer name = path.fn_str();
    struct stat info {};
    if (name.data() && ::lstat(name.data(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(name.data());
    openLocked();
}

void FileCustomLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) {
    const wxString line = formatLogLine(std::time(nullptr), level, msg);
    std::lock_guard<std::mutex> lock(mutex);
    if (!file) {
        writeToStandardError(line);
        return;
    }
    writeLineLocked(line);
}

void FileCustomLog::writeLineLocked(const wxString& line) {
    // Line and line feed in one write, so concurrent writers never interleave.
    // (The UTF-8 buffer lives in the string it came from: keep that alive.)
    const wxString withEnd = line + "\n";
    const wxScopedCharBuffer text = withEnd.utf8_str();
    writeAll(file.get(), text.data(), text.length());
}
