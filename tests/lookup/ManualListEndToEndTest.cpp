// The program itself in daemon mode with a manual server list of three
// simulated servers: one by IPv4 address, one by bracketed IPv6 address and
// one on a TLS port behind socat. It reaches all three on its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Loopback.h"
#include "ProgramRun.h"
#include "SimulatedServer.h"
#include "TempDir.h"
#include "TlsPeers.h"

namespace {

constexpr uint8_t kClientReady = 9;

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ManualListEndToEndTest, TheDaemonConnectsToEveryListedServerOnItsOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon's pid file goes to /var/run, which needs root";
    sim::SimulatedServer plain, overIPv6, behindTLS;
    sim::SimulatedServer::Options v6 = overIPv6.options();
    v6.bindAddress = "::1";
    overIPv6.setOptions(v6);
    ASSERT_TRUE(plain.start());
    ASSERT_TRUE(overIPv6.start());
    ASSERT_TRUE(behindTLS.start());
    const uint16_t tlsPort = loopback::closedPort();
    auto front = testtls::startSocatTls(tlsPort, "TCP:127.0.0.1:" + std::to_string(behindTLS.port()));

    TempDir dir("orv-manual");
    ASSERT_FALSE(dir.path.empty());
    programrun::layOutVhciSysfs(dir.file("root"));
    std::ofstream(dir.file("orvui.ini")) << "[General]\nAutoFind=0\nSSLPort=" << tlsPort
                                         << "\nSSLCAFile=" << testtls::Pki::get().caFile << "\n[Settings]\nManualHubs=127.0.0.1:"
                                         << plain.port() << ",[::1]:" << overIPv6.port() << ",127.0.0.1:" << tlsPort
                                         << "\n";
    // A name of its own keeps its pid file apart from any other client's.
    const std::string name = "orvclient-manual-" + std::to_string(::getpid());
    const std::string program = dir.file(name);
    ASSERT_EQ(::symlink(ORVCLIENT_BINARY, program.c_str()), 0);
    const std::string log = dir.file("client.log");

    programrun::Subreaper reaper;
    ASSERT_EQ(programrun::runAndWait({program, "-n", "-e", "-l", log, "-c", dir.file("orvui.ini")}, dir.file("root")),
              0)
        << readAll(log);
    const std::string pidText = readAll("/var/run/" + name + ".pid");
    ASSERT_FALSE(pidText.empty());
    const pid_t daemon = static_cast<pid_t>(std::stol(pidText));

    EXPECT_TRUE(plain.waitForMessage(kClientReady, std::chrono::seconds(20))) << readAll(log);
    EXPECT_TRUE(overIPv6.waitForMessage(kClientReady, std::chrono::seconds(20))) << readAll(log);
    EXPECT_TRUE(behindTLS.waitForMessage(kClientReady, std::chrono::seconds(20))) << readAll(log);

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readAll(log);
}

}  // namespace
