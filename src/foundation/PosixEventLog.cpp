#include "PosixEventLog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The logger's time stamp, "Mmm dd hh:mm:ss" in English whatever the locale.
std::string timestamp() {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local)) return "Jan  1 00:00:00";
    char text[32];
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", months[local.tm_mon % 12], local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SystemLogConnection::SystemLogConnection(Settings settings) : config(std::move(settings)) {}

SystemLogConnection::~SystemLogConnection() {
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
}

void SystemLogConnection::closeLocked() { fd.reset(); }

bool SystemLogConnection::connectLocked() {
    if (fd) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (config.socketPath.empty() || config.socketPath.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, config.socketPath.data(), config.socketPath.size());
    // Loggers listen on a datagram socket; a few only on a stream socket.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        fd.reset(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        if (!fd) return false;
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            stream = (type == SOCK_STREAM);
            return true;
        }
        const int error = errno;
        closeLocked();
        if (error != EPROTOTYPE) return false;
    }
    return false;
}

bool SystemLogConnection::sendLocked(const std::string& datagram) {
    if (!connectLocked()) return false;
    // A stream logger separates records by a NUL byte.
    const std::size_t length = datagram.size() + (stream ? 1 : 0);
    for (;;) {
        const ssize_t n = ::send(fd.get(), datagram.c_str(), length, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(length)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

void SystemLogConnection::write(int priority, const std::string& utf8Message) {
    if ((priority & LOG_FACMASK) == 0) priority |= config.facility;
    const std::string body = config.identity + ": " + utf8Message;
    // Appended, not "<" + a temporary: GCC 12 at -O3 warns of a false overlap
    // in the latter.
    std::string datagram = "<";
    datagram += std::to_string(priority) + ">" + timestamp() + " " + body;

    std::lock_guard<std::mutex> lock(mutex);
    if (sendLocked(datagram)) return;
    // The logger may have restarted: connect once more before giving up.
    closeLocked();
    if (sendLocked(datagram)) return;
    closeLocked();
    if (!config.toConsoleOnFailure) return;
    const OwnedFd console(::open(config.consolePath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_APPEND));
    if (console) writeAll(console.get(), body + "\r\n");
}

PosixEventLog::PosixEventLog() : PosixEventLog(Settings{}) {}

PosixEventLog::PosixEventLog(Settings settings)
    : toStandardOutput(settings.toStandardOutput), connection(std::move(settings.connection)) {
    // For the code that calls syslog() itself (crash reports). The identity
    // string lives in `connection` for as long as this target.
    ::openlog(connection.settings().identity.c_str(),
              connection.settings().toConsoleOnFailure ? LOG_CONS : 0, connection.settings().facility);
}

PosixEventLog::~PosixEventLog() { ::closelog(); }

void PosixEventLog::DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) {
    const wxScopedCharBuffer utf8 = msg.utf8_str();
    const std::string text(utf8.data() ? utf8.data() : "", utf8.data() ? utf8.length() : 0);
    if (toStandardOutput) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        char stamp[1000] = "";
        if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%c", &local);
        std::fprintf(stdout, "%s: %s\n", stamp, text.c_str());
        std::fflush(stdout);
        return;
    }
    // Every record at one priority, whatever its level; the logger adds the
    // time and identity, so the message goes alone.
    connection.write(LOG_ALERT, text);
}
