#include "FirmwareUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include <cerrno>
#include <vector>

#include "OwnedFd.h"
#include "Translation.h"

namespace {

FirmwareDialogs& installed() {
    static FirmwareDialogs dialogs;
    return dialogs;
}

std::optional<wxString> chooseFile(const wxString& message, const wxString& defaultFile, const wxString& wildcard) {
    if (installed().chooseFile) return installed().chooseFile(message, defaultFile, wildcard);
    wxLogMessage("No window to choose a firmware file in");
    return std::nullopt;
}

void showError(const wxString& text) {
    if (installed().showError) installed().showError(text);
    else wxLogError("%s", text);
}

// Reads the whole file and returns 0, or the error number of the failure
// (EIO when the file ended before its length). The content is not kept:
// nothing could use it, and a huge file must not take its size in memory.
int readWholeFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    std::vector<char> chunk(64 * 1024);
    off_t left = st.st_size;
    while (left > 0) {
        const ssize_t got = ::read(fd, chunk.data(), static_cast<size_t>(std::min<off_t>(left, chunk.size())));
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return EIO;
        left -= got;
    }
    return 0;
}

}  // namespace

void setFirmwareDialogs(FirmwareDialogs dialogs) { installed() = std::move(dialogs); }

void updateDongleFirmware(const wxString& defaultFileName) {
    const std::optional<wxString> chosen =
        chooseFile(translate("CHOOSE_FIRMWARE_FILE"), defaultFileName, translate("FIRMWARE_FILES_FILTER") + " (*.cab)|*.cab");
    if (!chosen) return;
    const wxString& path = *chosen;

    if (path.EndsWith("_initial.cab")) {
        showError(wxString::Format(translate("NOT_A_FIRMWARE_UPDATE_FILE"), path));
        return;
    }

    // Non-blocking, so that a named pipe cannot hold the main thread.
    const OwnedFd file(::open(path.fn_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) {
        showError(wxString::Format(translate("FIRMWARE_OPEN_ERROR"), errno, path));
        return;
    }
    const int error = readWholeFile(file.get());
    if (error != 0) {
        showError(wxString::Format(translate("FIRMWARE_READ_ERROR"), error, path));
        return;
    }
    showError(wxString::Format(translate("FIRMWARE_NOT_SIGNED"), path));
}
