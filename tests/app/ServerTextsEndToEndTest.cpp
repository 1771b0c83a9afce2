// The program itself, run as a daemon under each locale a user's environment
// names (a UTF-8 one and the C locale), reads a server's texts outside ASCII
// whole: messages and notices in German, Hebrew, Hebrew with Latin and
// digits, Chinese, and bytes that are no text at all, which are shown
// marked; and a hook whose command holds "Gerät" runs that command.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppStandIns.h"
#include "EnvironmentLocale.h"
#include "Payloads.h"
#include "ProgramRun.h"
#include "SimulatedServer.h"

using standins::readFile;
using standins::TempDir;

// Named: the test programs are built as one unit of all their files.
namespace servertexts {

constexpr uint8_t kServerNotice = 24;
constexpr uint8_t kServerMessage = 45;
constexpr uint8_t kStopUsingDevice = 35;

const std::string kGerman = "Der Server wird in f\xC3\xBCnf Minuten neu gestartet. Bitte speichern Sie Ihre Arbeit.";
const std::string kHebrew = "\xD7\x94\xD7\xA9\xD7\xA8\xD7\xAA \xD7\x99\xD7\x95\xD7\xA4\xD7\xA2\xD7\x9C \xD7\x9E\xD7\x97"
                            "\xD7\x93\xD7\xA9 \xD7\x91\xD7\xA2\xD7\x95\xD7\x93 \xD7\x97\xD7\x9E\xD7\xA9 "
                            "\xD7\x93\xD7\xA7\xD7\x95\xD7\xAA";
const std::string kMixed = "\xD7\xA2\xD7\x93\xD7\x9B\xD7\x95\xD7\x9F Server-X 2.5 \xD7\x91\xD7\xA2\xD7\x95\xD7\x93 10 "
                           "\xD7\x93\xD7\xA7\xD7\x95\xD7\xAA";
const std::string kChinese = "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE5\xB0\x86\xE5\x9C\xA8\xE4\xBA\x94\xE5\x88\x86"
                             "\xE9\x92\x9F\xE5\x90\x8E\xE9\x87\x8D\xE5\x90\xAF";

sim::SimMessage serverMessage(const std::string& text) {
    sim::SimMessage m = sim::SimMessage::make(kServerMessage, static_cast<uint32_t>(32 + text.size() + 1));
    m.putText(65, text.size(), text);
    return m;
}

sim::SimMessage serverNotice(const std::string& text) {
    sim::SimMessage m = sim::SimMessage::make(kServerNotice, static_cast<uint32_t>(text.size() + 1));
    m.putText(33, text.size(), text);
    return m;
}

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
        const std::string root = dir.file("root");
        programrun::layOutVhciSysfs(root);
        const std::string name = "orvclient-texts-" + std::to_string(::getpid());
        const std::string program = dir.file(name);
        ASSERT_EQ(::symlink(ORVCLIENT_BINARY, program.c_str()), 0);
        const std::string pidFile = "/var/run/" + name + ".pid";
        const std::string log = dir.file("client.log");
        const std::string out = dir.file("out");
        const std::vector<std::string> environment = environmentlocale::entries(locale);

        // A device another client holds, whose release the daemon may still
        // ask for: its before-unbind hook writes a file named in German.
        sim::SimulatedServer server;
        sim::SimulatedServer::Device held = sim::SimulatedServer::Device::make(0x10001, 0x1234, 0x5678);
        held.state = 3;
        held.boundUuid.fill(0x77);
        server.addDevice(held);
        ASSERT_TRUE(server.start());
        const std::string hookFile = dir.file("Ger\xC3\xA4t.txt");
        std::ofstream(dir.file("orvui.ini")) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:"
                                             << server.port() << "\n[Events]\nonClientBeforeUnbind.SIM-0001=printf "
                                             << "'Ger\xC3\xA4t' > '" << hookFile << "'\n";

        programrun::Subreaper reaper;
        const pid_t starter = programrun::startProgram({program, "-n", "-e", "-l", log, "-c", dir.file("orvui.ini")},
                                                       root, "", "", environment);
        ASSERT_EQ(programrun::waitForProgram(starter), 0) << readFile(log);
        const pid_t daemon = static_cast<pid_t>(std::stol(readFile(pidFile)));
        ASSERT_GT(daemon, 0);
        struct EndDaemon {
            pid_t pid;
            ~EndDaemon() {
                if (pid > 0 && ::kill(pid, SIGTERM) == 0) ::waitpid(pid, nullptr, 0);
            }
        } endDaemon{daemon};
        const auto control = [&](const std::string& command) {
            return programrun::waitForProgram(programrun::startProgram({program, "-t", command}, root, out, "", environment));
        };
        // The daemon's link is ready once it lists the server's device.
        ASSERT_TRUE(waitFor([&] {
            return control("LIST") == 0 && readFile(out).find("--> Sim Device (simhost.65537)") != std::string::npos;
        })) << readFile(out) << readFile(log);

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
             "f\xEF\xBF\xBDnf Minuten \xEF\xBF\xBD" "Ende"},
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
        EXPECT_EQ(control("EVT," + stop), 0) << readFile(out);
        ASSERT_TRUE(server.waitForMessage(kStopUsingDevice, std::chrono::seconds(20))) << readFile(log);
        // The hook had run before the request went out.
        EXPECT_EQ(readFile(hookFile), "Ger\xC3\xA4t") << readFile(log);
        EXPECT_NE(readFile(log).find("Executed /Events/onClientBeforeUnbind.SIM-0001 \"printf 'Ger\xC3\xA4t' > '" +
                                     hookFile + "'\" returned 0"),
                  std::string::npos)
            << readFile(log);

        EXPECT_EQ(control("EXIT"), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
        endDaemon.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        server.stop();
    }
}

}  // namespace servertexts
