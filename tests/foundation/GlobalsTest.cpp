/*
 * Checks how the program compares version texts, splits server addresses, recognises rendezvous
 * ids, names the client and picks its IPC paths. The parsing tests walk a table of rows and stream
 * a value of the row into each expectation, so a failure tells which row broke. Identity and paths
 * are tested twice: through functions that take their sources as arguments, and through the calls
 * that read the running process. The latter depend on the machine, so parts of their results are
 * checked only loosely.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "FakeApplication.h"
#include "Globals.h"
#include "IPCPaths.h"
#include "Settings.h"

namespace {

TEST(GlobalsTest, VersionCompare) {
    struct Row {
        const char* a;
        const char* b;
        // Expected result of a < b. The comparison is strict, so equal versions such as 3.6 and
        // 3.6.6 give false.
        bool less;
    };
    const Row rows[] = {
        {"4.1.8", "4.1.9", true},
        {"4.1.9", "4.1.9", false},
        {"4.10.0", "4.9.9", false},  // numbers, not text
        {"4.9.9", "4.10.0", true},
        {"3.6", "3.6.7", true},      // 3.6 reads as 3.6.6
        {"3.6", "3.6.6", false},
        {"5", "4.9.9", false},       // 5 reads as 5.5.5
        {"5", "5.5.6", true},
        {"1.2.3.4", "1.2.5", true},  // major 1, minor from "2.3", patch 4
        {"", "0.0.1", true},
        {"abc", "0.0.0", false},     // no numbers: 0.0.0
        {" 2.-1.0", "2.0.0", true},  // blanks and signs as the C library reads them
        {"2.0.0", "2.0.0beta", false},
        {"99999999999.0.0", "1.0.0", false},  // clamped, no overflow
    };
    // The four-part row compares 1, 2, 4 with 1, 2, 5: the "3" inside the middle part is dropped,
    // and 4 < 5 makes it less.
    for (const Row& row : rows) EXPECT_EQ(isVersionLess(row.a, row.b), row.less) << row.a << " < " << row.b;
}

TEST(GlobalsTest, SplitHostPort) {
    struct Row {
        const char* text;
        const char* host;
        int port;
    };
    // Brackets stay in the host. Without brackets, text with several colons such as fe80::1 is
    // taken whole as the host, and the port is the default.
    const Row rows[] = {
        {"server", "server", 7575},
        {"server:7573", "server", 7573},
        {"  server:7573 \t", "server", 7573},
        {"[::1]:7575", "[::1]", 7575},
        {"[::1]:8000", "[::1]", 8000},
        {"[::1]", "[::1]", 7575},
        {"[fe80::1%eth0]:9", "[fe80::1%eth0]", 9},
        {"fe80::1", "fe80::1", 7575},
        {"::1", "::1", 7575},
        {"10.0.0.1:80x", "10.0.0.1", 80},
        {"10.0.0.1", "10.0.0.1", 7575},
        {"host: 81", "host", 81},
        {"host:-5", "host", -5},
        {"host:70000", "host", 70000},  // no range check
        // No number after the colon, or one beyond 64 bits: the default port.
        {"host:", "host", 7575},
        {"host:abc", "host", 7575},
        {"[::1]:", "[::1]", 7575},
        {"host:99999999999999999999999", "host", 7575},
        {"", "", 7575},
    };
    for (const Row& row : rows) {
        // No row expects these starting values, so an output that splitHostPort left unwritten
        // would show up as a mismatch.
        wxString host = "stale";
        int port = -99;
        splitHostPort(row.text, host, port, 7575);
        EXPECT_EQ(host, row.host) << row.text;
        EXPECT_EQ(port, row.port) << row.text;
    }
}

TEST(GlobalsTest, RendezvousIdRecognition) {
    const wxString id24 = "abcdefghijk-mnopqrstuvw1";  // 24 characters, one "-"
    // Guards the sample itself: its row stands for a length well inside the accepted range of 21
    // to 29 characters.
    ASSERT_EQ(id24.length(), 24u);
    struct Row {
        wxString text;
        bool is;
    };
    const Row rows[] = {
        {id24, true},
        {"abcdefghij-mnopqrstuv", true},          // 21
        {"abcdefghijklmn-pqrstuvwxyz123", true},  // 29
        {"abcdefghi-mnopqrstuv", false},          // 20
        {"abcdefghijklmn-pqrstuvwxyz1234", false},  // 30
        {"abcdefghijk-mnopqrstu-w1", false},      // a second "-"
        {"abcdefghijkmnopqrstuvw12", false},      // no "-"
        {"abcdefghijk-mnopq.stuvw1", false},      // host names, IPv4
        {"abcdefghijk-mnopq:stuvw1", false},      // IPv6, host and port
        {" bcdefghijk-mnopqrstuvw ", true},       // no trimming, no character check
    };
    for (const Row& row : rows) EXPECT_EQ(isZelvioId(row.text), row.is) << row.text;
}

TEST(GlobalsTest, ClientIdentitySources) {
    struct Row {
        const char* configured;
        bool android;
        // Null stands for a variable that is not set; the choice then passes on to the password
        // entry.
        const char* sudo;
        const char* gecos;
        const char* login;
        const char* want;
    };
    const Row rows[] = {
        {"  My Client \t", true, "bob", "Alice", "alice", "My Client"},
        {"   ", true, "bob", "Alice", "alice", "android"},
        {"", false, "bob", "Alice", "alice", "bob (bob)"},
        {"", false, "", "Alice Example,Room 1,555", "alice", "Alice Example (alice)"},
        {"", false, nullptr, "Alice Example", "alice", "Alice Example (alice)"},
        {"", false, nullptr, "", "daemon", " (daemon)"},
        {"", false, nullptr, ",x", "daemon", " (daemon)"},
        {"", false, nullptr, nullptr, nullptr, " ()"},
        {"", false, nullptr, "Ren\xC3\xA9", "rene", "Ren\xC3\xA9 (rene)"},
    };
    // The sources are tried in order: the trimmed configured id, the platform, the sudo user, then
    // the password entry. From gecos only the text before the first comma is used, so "Alice
    // Example,Room 1,555" gives "Alice Example". With all three account values null the result is
    // still " ()".
    for (const Row& row : rows)
        EXPECT_EQ(globals::clientIdentityFrom(row.configured, row.android, row.sudo, row.gecos, row.login),
                  wxString::FromUTF8(row.want))
            << row.want;
}

// The real sources: configuration, environment and password database.
TEST(GlobalsTest, ClientIdentityOfThisProcess) {
    const char* old = std::getenv("SUDO_USER");
    // Copied at once, because the setenv and unsetenv calls below may invalidate the pointer that
    // getenv returned.
    const std::string saved = old ? old : "";

    FakeApplication app;
    app.values[settings::ClientId.key] = "  desk-7  ";
    EXPECT_EQ(getClientIdentity(&app), "desk-7");

    // A configured id of blanks only counts as none, so the lookup goes on to the environment.
    app.values[settings::ClientId.key] = "   ";
    setenv("SUDO_USER", "alice", 1);
    EXPECT_EQ(getClientIdentity(&app), "alice (alice)");

    unsetenv("SUDO_USER");
    const struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // Only the login part is compared, since the full name before it depends on the account that
    // runs the test.
    EXPECT_TRUE(getClientIdentity(&app).EndsWith(" (" + wxString(pw->pw_name) + ")")) << getClientIdentity(&app);
    // Without an application there is no configured id to read, so the result must equal that of
    // the blank one.
    EXPECT_EQ(getClientIdentity(nullptr), getClientIdentity(&app));

    // If the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (old) setenv("SUDO_USER", saved.c_str(), 1);
}

TEST(IPCPathsTest, PlatformChoice) {
    const IPCPathsRecord plain = ipcpaths::choose("#1 SMP PREEMPT_DYNAMIC Debian 6.1.0", false);
    EXPECT_EQ(plain.isAndroid, 0);
    EXPECT_EQ(plain.requestPipe, "/tmp/orvclient");
    EXPECT_EQ(plain.responsePipe, "/tmp/orvclient_response");

    // Either sign alone is enough: "android" in the kernel version text, or the data directory
    // being there.
    for (auto [version, dataDir] : {std::pair{"#1 SMP android14-6.1", false}, std::pair{"#1 SMP", true}}) {
        const IPCPathsRecord a = ipcpaths::choose(version, dataDir);
        EXPECT_EQ(a.isAndroid, 1) << version;
        EXPECT_EQ(a.requestPipe, "/data/data/orvclient_ipc");
        EXPECT_EQ(a.responsePipe, "/data/data/orvclient_ipc_response");
        // The socket does not move with the platform.
        EXPECT_EQ(a.socketPath(), "/tmp/orvclient_ipc/socket");
    }
    // uname failed: the defaults stand whatever else holds.
    EXPECT_EQ(ipcpaths::choose(nullptr, true).isAndroid, 0);

    // The real choice depends on the machine, so the test asks only that some path was set.
    initIPCPaths();
    EXPECT_FALSE(IPCPaths.requestPipe.empty());

    // A test root moves all three paths and nothing else.
    const IPCPathsRecord moved = ipcpaths::underRoot(plain, "/tmp/x");
    // The root is put in front of the whole path, so "/tmp/x" and "/tmp/orvclient" join to
    // "/tmp/x/tmp/orvclient".
    EXPECT_EQ(moved.requestPipe, "/tmp/x/tmp/orvclient");
    EXPECT_EQ(moved.responsePipe, "/tmp/x/tmp/orvclient_response");
    EXPECT_EQ(moved.socketPath(), "/tmp/x/tmp/orvclient_ipc/socket");
    EXPECT_EQ(ipcpaths::underRoot(plain, "").socketPath(), plain.socketPath());
}

}  // namespace
