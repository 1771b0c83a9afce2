// The program itself, run as a daemon under each locale a user's environment
// names (a UTF-8 one, the C locale and an 8-bit one), reads a server's texts
// outside ASCII whole: messages and notices in German, Hebrew, Hebrew with
// Latin and digits, Chinese, and bytes that are no UTF-8, which are read in
// the 8-bit locale's encoding and shown marked under the others; a hook
// whose command holds "Gerät" runs that command. A server's name and serial
// and a device's texts with bytes that are no UTF-8 are shown whole in LIST,
// SERVER INFO and DEVICE INFO, and two servers whose names differ only in
// such a byte keep their own addresses and their own settings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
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

// U+FFFD followed by the selector of byte 0xFC, 0xFE or 0xFF, in UTF-8: how
// a name shows a byte no reading takes, and keeps which byte it was.
const std::string kMarkFC = kUnreadByte + "\xF3\xA0\x87\xAC";
const std::string kMarkFE = kUnreadByte + "\xF3\xA0\x87\xAE";
const std::string kMarkFF = kUnreadByte + "\xF3\xA0\x87\xAF";

std::string environmentText(const std::string& locale) {
    std::string text;
    for (const std::string& entry : environmentlocale::entries(locale)) text += entry + " ";
    return text;
}

TEST(ServerTextsEndToEndTest, TextsOutsideAsciiAreShownWholeAndAHookOutsideAsciiRunsUnderEveryLocale) {
    if (::geteuid() != 0) GTEST_SKIP() << "the pid file goes to /var/run, which needs root";
    for (const std::string& locale : environmentlocale::all()) {
        SCOPED_TRACE(environmentText(locale));
        const bool eightBit = locale == environmentlocale::kEightBit;
        TempDir dir;
        DaemonRun daemon(dir, "texts", environmentlocale::entries(locale));
        const std::string log = daemon.logFile();

        // A device another client holds, whose release the daemon may still
        // ask for: its before-unbind hook writes a file named in German.
        sim::SimulatedServer server;
        server.addDevice(deviceAnotherClientHolds(0x10001));
        ASSERT_TRUE(server.start());
        const std::string hookFile = dir.file("Ger\xC3\xA4t.txt");
        // The hook's command goes to the shell in the locale's encoding.
        const std::string hookWrote = eightBit ? "Ger\xE4t" : "Ger\xC3\xA4t";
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
            // Read in the locale's encoding only where the program took it
            // from the environment as it started.
            {"bytes that are no UTF-8", serverMessage("f\xFCnf Minuten \xFF" "Ende"),
             eightBit ? "f\xC3\xBCnf Minuten \xC3\xBF" "Ende" : "f" + kUnreadByte + "nf Minuten " + kUnreadByte + "Ende"},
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
        EXPECT_EQ(readFile(dir.file(hookWrote + ".txt")), hookWrote) << readFile(log);
        EXPECT_NE(readFile(log).find("Executed /Events/onClientBeforeUnbind.SIM-0001 \"printf 'Ger\xC3\xA4t' > '" +
                                     hookFile + "'\" returned 0"),
                  std::string::npos)
            << readFile(log);

        EXPECT_EQ(daemon.exit(), 0);
        server.stop();
    }
    if (const std::string why = environmentlocale::withoutEightBit(); !why.empty()) GTEST_SKIP() << why;
}

// A server named "Bad\xFFServer f\xFCnf" with serial "BAD\xFF-0001", whose
// device has a vendor, product and serial with such bytes, beside a server
// whose name and serial differ only in that 0xFF (0xFE), each under each
// locale: every text whole in LIST, SERVER INFO and DEVICE INFO (they were
// empty, a device "without" a serial); each address LIST prints names its
// own server or device; and the auto-use switch of one server is not the
// other's.
TEST(ServerTextsEndToEndTest, NamesSerialsAndDeviceTextsThatAreNoUtf8AreShownWholeAndKeptApart) {
    if (::geteuid() != 0) GTEST_SKIP() << "the pid file goes to /var/run, which needs root";
    for (const std::string& locale : environmentlocale::all()) {
        SCOPED_TRACE(environmentText(locale));
        const bool eightBit = locale == environmentlocale::kEightBit;
        TempDir dir;
        DaemonRun daemon(dir, "names", environmentlocale::entries(locale));
        const std::string log = daemon.logFile();

        sim::SimulatedServer::Options first;
        first.name = "Bad\xFFServer f\xFCnf";
        first.serial = "BAD\xFF-0001";
        sim::SimulatedServer::Options second = first;
        second.name = "Bad\xFEServer f\xFCnf";
        second.serial = "BAD\xFE-0001";
        sim::SimulatedServer a(first), b(second);
        // Held by another client, so that an auto-use switch asks for nothing.
        sim::SimulatedServer::Device device = deviceAnotherClientHolds(0x10001);
        device.vendor = "Gro\xDF" "e Firma";
        device.product = "Ger\xE4t \xFF";
        device.serial = "DEV\xFE-9";
        a.addDevice(device);
        b.addDevice(deviceAnotherClientHolds(0x10001));
        ASSERT_TRUE(a.start() && b.start());
        std::ofstream(dir.file("orvui.ini")) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:"
                                             << a.port() << ",127.0.0.1:" << b.port() << "\n";
        ASSERT_TRUE(daemon.start({"-e", "-l", log, "-c", dir.file("orvui.ini")})) << readFile(log);

        // What each reads as, in UTF-8.
        const std::string nameA =
            eightBit ? "Bad\xC3\xBFServer f\xC3\xBCnf" : "Bad" + kMarkFF + "Server f" + kMarkFC + "nf";
        const std::string nameB =
            eightBit ? "Bad\xC3\xBEServer f\xC3\xBCnf" : "Bad" + kMarkFE + "Server f" + kMarkFC + "nf";
        const std::string serialA = eightBit ? "BAD\xC3\xBF-0001" : "BAD" + kMarkFF + "-0001";
        const std::string vendor = eightBit ? "Gro\xC3\x9F" "e Firma" : "Gro" + kUnreadByte + "e Firma";
        const std::string product = eightBit ? "Ger\xC3\xA4t \xC3\xBF" : "Ger" + kUnreadByte + "t " + kUnreadByte;
        const std::string deviceSerial = eightBit ? "DEV\xC3\xBE-9" : "DEV" + kMarkFE + "-9";
        const std::string lineA = nameA + " (simhost:" + std::to_string(a.port()) + ")";
        const std::string lineB = nameB + " (simhost:" + std::to_string(b.port()) + ")";
        ASSERT_TRUE(daemon.lists(lineB) && daemon.lists(lineA) && daemon.lists("--> " + product + " ("))
            << daemon.output() << readFile(log);

        // The device's address as LIST prints it, on the line after A's.
        std::string list = daemon.output();
        const size_t deviceLine = list.find('\n', list.find(lineA)) + 1;
        const size_t open = list.find(" (", list.find("--> ", deviceLine)) + 2;
        const std::string address = list.substr(open, list.find(')', open) - open);
        EXPECT_EQ(list.substr(deviceLine, open - 2 - deviceLine), "   --> " + product) << list;

        const std::string pairA = "simhost:" + std::to_string(a.port());
        EXPECT_EQ(daemon.control("SERVER INFO," + pairA), 0) << daemon.output();
        EXPECT_NE(daemon.output().find("NAME: " + nameA + "\n"), std::string::npos) << daemon.output();
        EXPECT_NE(daemon.output().find("SERIAL NUMBER: " + serialA + "\n"), std::string::npos) << daemon.output();
        EXPECT_EQ(daemon.control("DEVICE INFO," + address), 0) << address << "\n" << daemon.output();
        for (const std::string& shown :
             {"VENDOR: " + vendor + "\n", "PRODUCT: " + product + "\n", "SERIAL: " + deviceSerial + "\n"})
            EXPECT_NE(daemon.output().find(shown), std::string::npos) << shown << "\n" << daemon.output();
        // By its name, typed in the locale's encoding (the C locale has no
        // letter beyond ASCII to type it with): where the two names read
        // alike (a mark, whichever byte it keeps), it names neither server
        // and the answer gives the pair of each, which names it alone.
        if (eightBit) {
            EXPECT_EQ(daemon.control("SERVER INFO,Bad\xFFServer f\xFCnf"), 0) << daemon.output();
            EXPECT_NE(daemon.output().find("PORT: " + std::to_string(a.port()) + "\n"), std::string::npos)
                << daemon.output();
        } else if (locale != "C") {
            EXPECT_EQ(daemon.control("SERVER INFO," + nameA), 2) << daemon.output();
            EXPECT_NE(daemon.output().find("names 2 servers"), std::string::npos) << daemon.output();
            EXPECT_NE(daemon.output().find(lineA), std::string::npos) << daemon.output();
            EXPECT_NE(daemon.output().find(lineB), std::string::npos) << daemon.output();
        }

        // Server A's auto-use switch, by the pair of its line: its own key.
        EXPECT_EQ(daemon.control("AUTO USE HUB," + pairA), 0) << daemon.output();
        EXPECT_TRUE(daemon.lists(lineA + " *\n")) << daemon.output();
        EXPECT_NE(daemon.output().find(lineB + " \n"), std::string::npos) << daemon.output();

        EXPECT_EQ(daemon.exit(), 0);
        a.stop();
        b.stop();
    }
    if (const std::string why = environmentlocale::withoutEightBit(); !why.empty()) GTEST_SKIP() << why;
}

}  // namespace servertexts
