// Port power (switching and cycling the hub port a device sits on) and debug
// mode (the kernel logs the USB traffic of the devices used through this
// client between two marker lines of the system log, and the lines between
// them are copied into one file for a fault report).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "LocalApplication.h"
#include "Translation.h"

namespace {

// The second half of a power cycle follows the first after this long.
constexpr std::chrono::seconds kPowerCycleOffTime{2};
// The system log is given this long to take the last marker line.
constexpr std::chrono::seconds kDebugLogSettleTime{1};

// Writes `content` to `path`, owner-only, replacing whatever is there without
// following it: the text goes into a new file beside it, which then takes the
// name. 0, or the error number.
int replaceFilePrivately(const std::string& path, const std::string& content) {
    std::string temp = path + ".XXXXXX";
    OwnedFd file(::mkostemp(temp.data(), O_CLOEXEC));  // 0600, never an existing file
    if (!file) return errno;
    const int fd = file.get();
    size_t done = 0;
    int error = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    const int closeError = file.closeReportingError();
    if (!error) error = closeError;
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) ::unlink(temp.c_str());
    return error;
}

}  // namespace

void LocalApplication::bindAccessoryHandlers() {
    bindings.bind(EventId::SaveDevicePassword, &LocalApplication::handleSaveDevicePassword, this);
    bindings.bind(EventId::SetConfigEntry, &LocalApplication::handleSetConfigEntry, this);
    bindings.bind(EventId::IgnoreDeviceRequest, &LocalApplication::handleIgnoreDevice, this);
    bindings.bind(EventId::CustomCommand, &LocalApplication::handleCustomCommand, this);
    bindings.bind(EventId::CustomDeviceEvent, &LocalApplication::handleCustomDeviceEvent, this);
    bindings.bind(EventId::PortPowerCycle, &LocalApplication::handlePortPowerCycle, this);
    bindings.bind(EventId::PortPowerControlAck, &LocalApplication::handlePortPowerControlAck, this);
    bindings.bind(EventId::DebugModeToggle, &LocalApplication::handleDebugModeToggle, this);
    bindings.bind(EventId::DebugFinished, &LocalApplication::handleDebugFinished, this);
}

void LocalApplication::handlePortPowerCycle(wxThreadEvent& event) {
    const auto port = bus::payloadIf<QualifiedAddressPayload>(event);
    if (!port) return;
    const uint32_t address = port->address;
    const uint16_t connectionId = port->connectionId;
    // The device is not looked up: the server's answer decides.
    bus::post<EventId::SendPortPower>(PortPowerControlPayload(address, connectionId, 0));
    delayed.after(kPowerCycleOffTime, [address, connectionId] {
        bus::post<EventId::SendPortPower>(PortPowerControlPayload(address, connectionId, 1));
    });
}

void LocalApplication::handlePortPowerControlAck(wxThreadEvent& event) {
    const auto ack = bus::payloadIf<PortPowerControlAckPayload>(event);
    if (!ack || ack->result == 0) return;
    wxLogError("Error %d switching port power, please see server log for more details",
               static_cast<int32_t>(ack->result));
}

void LocalApplication::handleDebugModeToggle(wxThreadEvent&) {
    const std::size_t connections = connectionManager ? connectionManager->connectionCount() : 0;
    if (connections == 0) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(translate("DEBUG_MODE_NEEDS_A_SERVER"), MessageBoxEvent::kError));
        return;
    }
    if (connections > 1) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(translate("DEBUG_MODE_NEEDS_ONE_SERVER"), MessageBoxEvent::kError));
        return;
    }
    if (!debugMode && !askQuestion(options.daemonMode, questions::kDebugMode)) return;
    createDriver();
    debugMode = !debugMode;
    if (debugMode)
        debugTag = wxString::Format(
            "%lld", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count()));
    bus::post<EventId::SetDriverDebugLevel>(SetDebugLevelPayload(debugMode ? 1 : 0, debugTag));
    if (!debugMode) bus::post(EventId::DebugFinished);
}

void LocalApplication::handleDebugFinished(wxThreadEvent&) {
    // A timer in place of a sleep: the client goes on answering meanwhile.
    delayed.after(kDebugLogSettleTime, [this] { writeDebugExtract(); });
}

void LocalApplication::writeDebugExtract() {
    ::sync();
    // The lines from the first that holds the run's "on" marker up to and
    // including the next that holds its "off" marker. The tag is the
    // client's own number, so nothing from outside shapes the search.
    const std::string on = std::string(debugTag.utf8_str()) + ", 1";
    const std::string off = std::string(debugTag.utf8_str()) + ", 0";
    std::string extract;
    int error = 0;
    {
        std::ifstream log(std::string(systemLogPath.utf8_str()));
        if (!log) error = errno ? errno : ENOENT;
        std::string line;
        bool inside = false;
        while (std::getline(log, line)) {
            if (!inside && line.find(on) != std::string::npos) inside = true;
            if (!inside) continue;
            extract += line;
            extract += '\n';
            if (line.find(off) != std::string::npos) inside = false;
            // A run that was switched off goes no further.
            if (!inside) break;
        }
    }
    const int written = replaceFilePrivately(std::string(debugExtractPath.utf8_str()), extract);
    if (!error) error = written;
    if (error) {
        std::fprintf(stderr, "Error %d at debug finished, %s", error, std::strerror(error));
        std::fflush(stderr);
    }
    bus::post<EventId::DisplaySingleMessageBox>(MessageBoxEvent(
        wxString::Format(translate("DEBUG_INFORMATION_SAVED_IN"), debugExtractPath), MessageBoxEvent::kInformation));
}
