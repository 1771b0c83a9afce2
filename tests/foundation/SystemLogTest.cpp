#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "PosixEventLog.h"
#include "ScopedLogTarget.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// A UNIX datagram socket standing in for /dev/log.
class FakeSystemLogger {
public:
    explicit FakeSystemLogger(const std::string& path) : path(path) { bindSocket(); }
    ~FakeSystemLogger() { closeSocket(); }

    void bindSocket() {
        fs::remove(path);
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    }
    void closeSocket() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        fs::remove(path);
    }
    // The next datagram, or "" when none comes in time.
    std::string receive() {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1) return {};
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, n) : std::string();
    }

    std::string path;
    int fd = -1;
};

PosixEventLog::Settings settingsFor(const std::string& socketPath, const std::string& consolePath) {
    PosixEventLog::Settings s;
    s.connection.socketPath = socketPath;
    s.connection.consolePath = consolePath;
    return s;
}

const std::regex kStamp("^<9>[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ");

TEST(PosixEventLogTest, EveryRecordIsOneAlertDatagramWithTheMessageAlone) {
    TempDir dir("orv-log");
    FakeSystemLogger logger(dir.path + "/log");
    ScopedLogTarget<PosixEventLog> active(new PosixEventLog(settingsFor(logger.path, dir.path + "/console")));

    struct Case {
        void (*log)(const char*);
        const char* message;
    } cases[] = {
        {[](const char* m) { wxLogWarning("%s", wxString::FromUTF8(m)); }, "disk almost full"},
        {[](const char* m) { wxLogError("%s", wxString::FromUTF8(m)); }, "line1\nline2 warn"},     // one record, line feed kept
        {[](const char* m) { wxLogMessage("%s", wxString::FromUTF8(m)); }, "100%n done %s %d"},    // never a format
        {[](const char* m) { wxLogInfo("%s", wxString::FromUTF8(m)); }, "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        c.log(c.message);
        const std::string datagram = logger.receive();
        std::smatch stamp;
        ASSERT_TRUE(std::regex_search(datagram, stamp, kStamp)) << datagram;
        EXPECT_EQ(stamp.suffix().str(), std::string("Orvane Client: ") + c.message);
    }
}

TEST(PosixEventLogTest, ReconnectsAfterTheLoggerRestartsAndFallsBackToTheConsole) {
    TempDir dir("orv-log");
    const std::string console = dir.path + "/console";
    FakeSystemLogger logger(dir.path + "/log");
    ScopedLogTarget<PosixEventLog> active(new PosixEventLog(settingsFor(logger.path, console)));

    wxLogMessage("%s", "before restart");
    EXPECT_NE(logger.receive().find("before restart"), std::string::npos);

    logger.closeSocket();
    logger.bindSocket();
    wxLogMessage("%s", "after restart");
    EXPECT_NE(logger.receive().find("Orvane Client: after restart"), std::string::npos);

    logger.closeSocket();
    std::ofstream(console).flush();
    wxLogError("%s", "nobody listens");
    std::stringstream written;
    written << std::ifstream(console).rdbuf();
    EXPECT_EQ(written.str(), "Orvane Client: nobody listens\r\n");
}

}  // namespace
