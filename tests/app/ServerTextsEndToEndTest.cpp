// The program itself, run as a daemon under each locale a user's environment
// names (a UTF-8 one and the C locale), reads a server's texts outside ASCII
// whole: messages and notices in German, Hebrew, Hebrew with Latin and
// digits, Chinese, and bytes that are no text at all, which are shown
// marked; and a hook whose command holds "Gerät" runs that command.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppStandIns.h"
#include "DaemonRun.h"
#include "EnvironmentLocale.h"
#include "Payloads.h"
#include "ProgramRun.h"
#include "ServerTextSamples.h"
#include "SimulatedServer.h"

using standins::readFile;
using standins::TempDir;

// Named: the test programs are built as one unit of all their files.
namespace servertexts {

using namespace servertextsamples;

constexpr uint8_t kStopUsingDevice = 35;

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    for (const auto end = std::chrono::steady_clock::now() + limit;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(ServerTextsEndToEndTest, TextsOutsideAsciiAreShownWholeAndAHookOutsideAsciiRunsUnderEveryLocale) {
    if (::geteuid() != 0) GTEST_SKIP() << "the pid file goes to /var/run, which needs root";
    for (const std::string& locale : environmentlocale::both()) {
        SCOPED_TRACE("LANG=" + locale);
        TempDir dir;
        DaemonRun daemon(dir, "texts", environmentlocale::entries(locale));
        const std::string log = daemon.logFile();

        // A device another client holds, whose release the daemon may still
        // ask for: its before-unbind hook writes a file named in German.
        sim::SimulatedServer server;
        server.addDevice(deviceAnotherClientHolds(0x10001));
        ASSERT_TRUE(server.start());
        const std::string hookFile = dir.file("Ger\xC3\xA4t.txt");
        std::ofstream(dir.file("orvui.ini")) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:"
                                             << server.port() << "\n[Events]\nonClientBeforeUnbind.SIM-0001=printf "
                                             << "'Ger\xC3\xA4t' > '" << hookFile << "'\n";
        ASSERT_TRUE(daemon.start({"-e", "-l", log, "-c", dir.file("orvui.ini")})) << readFile(log);
        ASSERT_TRUE(daemon.lists("--> Sim Device (simhost.65537)")) << daemon.output() << readFile(log);

        // Each text as its own record of the log, which the file keeps in UTF-8.
        const struct {
            const char* what;
            sim::SimMessage message;
            std::string shown;
        } texts[] = {
            {"German", serverMessage(kGerman), kGerman},
            {"Hebrew", serverMessage(kHebrew), kHebrew},
            {"Hebrew, Latin and digits", serverMessage(kMixed), kMixed},
            {"Chinese", serverMessage(kChinese), kChinese},
            {"bytes that are no text", serverMessage("f\xFCnf Minuten \xFF" "Ende"),
             "f" + kUnreadByte + "nf Minuten " + kUnreadByte + "Ende"},
            {"a notice in German", serverNotice(kGerman), kGerman + " (127.0.0.1:" + std::to_string(server.port()) + ")"},
        };
        for (const auto& t : texts) {
            SCOPED_TRACE(t.what);
            server.sendToAll(t.message);
            EXPECT_TRUE(waitFor([&] { return readFile(log).find("INFO  :" + t.shown + "\n") != std::string::npos; }))
                << readFile(log);
        }

        // The first connection of the daemon has id 1.
        const std::string stop = QualifiedAddressPayload(0x10001, 1).toXML(58).ToStdString();
        EXPECT_EQ(daemon.control("EVT," + stop), 0) << daemon.output();
        ASSERT_TRUE(server.waitForMessage(kStopUsingDevice, std::chrono::seconds(20))) << readFile(log);
        // The hook had run before the request went out.
        EXPECT_EQ(readFile(hookFile), "Ger\xC3\xA4t") << readFile(log);
        EXPECT_NE(readFile(log).find("Executed /Events/onClientBeforeUnbind.SIM-0001 \"printf 'Ger\xC3\xA4t' > '" +
                                     hookFile + "'\" returned 0"),
                  std::string::npos)
            << readFile(log);

        EXPECT_EQ(daemon.exit(), 0);
        server.stop();
    }
}

}  // namespace servertexts
