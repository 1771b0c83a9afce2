#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "AppStandIns.h"
#include "ConsoleController.h"
#include "Settings.h"

using namespace standins;

namespace {

// The captured lines without the toolkit's time stamp ("HH:MM:SS: ").
std::vector<std::string> texts(const testbus::LogCapture& log) {
    std::vector<std::string> out;
    // The stamp is ten characters long, with colons at indexes 2 and 8, so "12:34:56: done"
    // becomes "done". The length is tested first, which keeps both index reads and substr(10)
    // within the line; a line without a stamp passes unchanged.
    for (const std::string& line : log.lines)
        out.push_back(line.size() >= 10 && line[2] == ':' && line[8] == ':' ? line.substr(10) : line);
    return out;
}

// Index of the first captured line containing `text`, or -1.
int lineOf(const testbus::LogCapture& log, const std::string& text) {
    for (std::size_t i = 0; i < log.lines.size(); ++i)
        if (log.lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

// exitStatus is global to the process and outlives a test, so it is set to 0 both before and after
// each one; a test expecting 0 would otherwise see the status left by an earlier failure case.
class StartUpTest : public AppTest {
protected:
    void SetUp() override { exitStatus = 0; }
    void TearDown() override {
        exitStatus = 0;
        AppTest::TearDown();
    }
    // gtest builds a new fixture object for every test, so this member is made anew each time. The
    // rounds of a loop inside one test do share it, and a file written in one round is still there
    // in the next.
    TempDir dir;
};

TEST_F(StartUpTest, ControlOptionEndsWithTheReplysStatus) {
    // The status follows from how the reply begins: OK gives 0, FAILED gives 1, ERROR gives 2.
    // "FAILEDX" pins that the word counts even without a colon after it. The last row has no reply
    // at all, only a connection failure, and ends with 2 as well.
    struct Case {
        bool answered;
        const char* text;
        int status;
    } cases[] = {
        {true, "OK", 0},
        {true, "FAILED: Error", 1},
        {true, "ERROR: unknown command", 2},
        {true, "FAILEDX", 1},
        {false, "IPC client AF_UNIX connect error 2 (No such file or directory)", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        exitStatus = 0;
        TestApplication app;
        std::vector<std::string> sent;
        app.services.sendControlRequest = [&](const wxString& command) -> Result<wxString> {
            sent.push_back(command.ToStdString());
            // A failed request carries its text as the error rather than as the value. Both ways
            // must end up in the redirect file, which is why one expectation on reply.txt serves
            // all the rows.
            if (!c.answered) return Failure(wxString(c.text));
            return wxString(c.text);
        };
        const bool run = app.OnInitImpl([&] {
            app.options.controlCommand = "LIST";
            app.options.redirectPath = dir.file("reply.txt");
            return true;
        });
        // The callback returned true, so this false comes from the control command itself: even a
        // reply of OK ends the start-up, and only exitStatus tells success from failure.
        EXPECT_FALSE(run);
        EXPECT_EQ(exitStatus, c.status);
        // Comparing the whole vector also proves that no "IS SERVICE" probe goes out when a
        // control command is given.
        EXPECT_EQ(sent, std::vector<std::string>{"LIST"});
        EXPECT_EQ(readFile(dir.file("reply.txt")), std::string(c.text) + "\n");
        testbus::reopen();
    }
}

// A new process first asks "IS SERVICE". The answer TRUE means a daemon is running, FALSE means a
// window instance is, and either one ends the new process with status 0. Only a window instance
// that finds another window, and was not asked to start minimised, sends "SHOW" afterwards.
TEST_F(StartUpTest, SingleInstanceProbe) {
    struct Case {
        const char* name;
        bool daemon;
        bool answered;
        const char* answer;
        bool minimized;
        std::vector<std::string> sent;
        const char* output;  // what the user reads, "" for nothing
        const char* record;  // a log record, "" for none
    } cases[] = {
        {"second daemon", true, true, "TRUE", false, {"IS SERVICE"}, "",
         "An instance of Orvane Client service is already running!"},
        {"window while a daemon runs", false, true, "TRUE", false, {"IS SERVICE"},
         "Orvane Client is currently running as a service, run:\n\n/opt/orv/orvclient -t \"HELP\"\n\non the "
         "command line for help.\n",
         ""},
        {"second window", false, true, "FALSE", false, {"IS SERVICE", "SHOW"}, "", ""},
        {"second window, minimised", false, true, "FALSE", true, {"IS SERVICE"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testbus::LogCapture log;
        TestApplication app;
        std::vector<std::string> sent;
        // One stub answers every request of a round with the same text, so in the "second window"
        // row "SHOW" is answered FALSE too, and the outcome must not depend on that.
        app.services.sendControlRequest = [&](const wxString& command) -> Result<wxString> {
            sent.push_back(command.ToStdString());
            if (!c.answered) return Failure("");
            return wxString(c.answer);
        };
        const std::string out = dir.file("out.txt");
        // The rounds share one directory. The second row writes out.txt and the later rows expect
        // no output, so a file left over would fail them.
        std::remove(out.c_str());
        const bool run = app.OnInitImpl([&] {
            app.options.daemonMode = c.daemon;
            app.options.startMinimized = c.minimized;
            app.options.redirectPath = out;
            return true;
        });
        // The invocation name comes from the toolkit's argv; the text names it.
        if (std::string(c.output).empty()) {
            EXPECT_EQ(readFile(out), "");
        } else {
            std::string expected = c.output;
            const std::string name = app.invocationName.ToStdString();
            // 18 is the length of "/opt/orv/orvclient", the path written in the table. The actual
            // name may be longer or shorter. The search has to succeed, because replace throws on
            // npos; a new row with output must therefore contain that path.
            expected.replace(expected.find("/opt/orv/orvclient"), 18, name);
            EXPECT_EQ(readFile(out), expected);
        }
        EXPECT_FALSE(run);
        EXPECT_EQ(sent, c.sent);
        if (*c.record) {
            EXPECT_TRUE(log.contains(c.record));
        }
        EXPECT_EQ(exitStatus, 0);
        testbus::reopen();
    }
}

TEST_F(StartUpTest, FullStartUpThenExit) {
    testbus::LogCapture log;
    TestApplication app;
    app.useStandIns();
    wxString languageSet;
    app.services.setLanguage = [&](const wxString& l) { languageSet = l; };
    int preloads = 0;
    app.services.vhciHcdUnavailable = [] { return false; };
    app.services.preloadDriver = [&](LocalApplication&) -> Result<> {
        ++preloads;
        return {};
    };
    // The stream is a temporary, closed at the end of this statement, so the settings are on disk
    // before OnInitImpl reads them.
    std::ofstream(dir.file("orvui.ini")) << "[General]\nLanguage=FR-FR\nRDPMode=1\nQualifyByName=1\n";
    // The command line as the toolkit hands it over; a restart repeats its options.
    const wxArrayString toolkitArguments = wxTheApp->argv.GetArguments();
    // argc and argv are separate members of the global wxTheApp, so both are saved, replaced and
    // put back together.
    const int toolkitCount = wxTheApp->argc;
    const std::string config = dir.file("orvui.ini");
    const char* given[] = {"/opt/orv/orvclient", "-c", config.c_str(), "-e"};
    wxTheApp->argv.Init(4, given);
    wxTheApp->argc = 4;

    const bool run = app.OnInitImpl([&] {
        app.options.configPath = dir.file("orvui.ini");
        app.options.autoFindEnabled = false;
        return true;
    });
    // The toolkit's arguments are restored before the first ASSERT, which leaves the test at once
    // on failure and would hand the made-up command line to later tests. All strings are stored
    // before any pointer is taken, since a growing vector moves its strings and would leave
    // earlier c_str() pointers dangling.
    std::vector<std::string> kept;
    for (const wxString& argument : toolkitArguments) kept.push_back(argument.ToStdString());
    std::vector<const char*> keptPointers;
    for (const std::string& argument : kept) keptPointers.push_back(argument.c_str());
    wxTheApp->argv.Init(toolkitCount, keptPointers.data());
    wxTheApp->argc = toolkitCount;
    ASSERT_TRUE(run);
    EXPECT_EQ(app.invocationName, "/opt/orv/orvclient");
    EXPECT_EQ(app.invocationArguments, (std::vector<wxString>{"-c", config, "-e"}));

    // The start-up records, in order.
    const char* records[] = {"Orvane Client 6.0.2 starting (Compiled: ", "Client OS is ", "Using config at ",
                             "RDP Mode", "Administrator mode", "IPC available at /tmp/orvclient"};
    int previous = -1;
    for (const char* r : records) {
        // A missing record gives -1, which is never greater than previous, so absence fails as
        // surely as wrong order. The comparison is strict: two records cannot be satisfied by the
        // same line.
        const int at = lineOf(log, r);
        EXPECT_GT(at, previous) << r;
        previous = at;
    }
    EXPECT_EQ(languageSet, "FR-FR");
    EXPECT_EQ(preloads, 1);
    EXPECT_TRUE(app.rdpMode);
    EXPECT_TRUE(app.options.adminMode);  // "/General/AdminMode" defaults to true
    EXPECT_TRUE(app.qualifyByName);
    EXPECT_FALSE(app.qualifyByInterface);
    // autoFindEnabled was set only as an option, so finding it in the file shows that start-up
    // writes this one back, unlike the language option in the next test.
    EXPECT_NE(readFile(dir.file("orvui.ini")).find("AutoFind=0"), std::string::npos);
    EXPECT_NE(app.getController(), nullptr);
    EXPECT_TRUE(app.hasConnectionManager());
    EXPECT_EQ(app.getConnectionIPAsString(7), "10.0.0.7");
    EXPECT_EQ(app.getSSLPeerInfoString(7), "CN=server");
    EXPECT_EQ(app.getConnectionIPAsString(8), "");
    // The entire journal is compared, which fixes the order as well: the control channel starts
    // before the monitor.
    EXPECT_EQ(app.journal.entries, (std::vector<std::string>{"ipc start", "monitor started"}));

    // Posting only queues the request; the shutdown proceeds while pumpUntil runs the loop. The
    // exact vector then shows that the application ended once, with status 0.
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
    ASSERT_TRUE(testbus::pumpUntil([&] { return !app.endedWith.empty(); }));
    EXPECT_EQ(app.endedWith, std::vector<int>{0});
}

TEST_F(StartUpTest, LanguageOptionAndAdminSetting) {
    testbus::LogCapture log;
    TestApplication app;
    app.useStandIns();
    wxString languageSet;
    app.services.setLanguage = [&](const wxString& l) { languageSet = l; };
    std::ofstream(dir.file("orvui.ini")) << "[General]\nLanguage=FR-FR\nAdminMode=0\n";
    ASSERT_TRUE(app.OnInitImpl([&] {
        app.options.configPath = dir.file("orvui.ini");
        app.options.language = "DE-DE";
        return true;
    }));
    // The option wins over the FR-FR in the file for this run, while the stored setting stays as
    // it was.
    EXPECT_EQ(languageSet, "DE-DE");
    EXPECT_EQ(settings::read(&app, settings::Language), "FR-FR");  // not written
    EXPECT_FALSE(app.options.adminMode);
    EXPECT_FALSE(log.contains("Administrator mode"));
    EXPECT_FALSE(log.contains("RDP Mode"));
}

TEST_F(StartUpTest, PreloadFailureEndsTheStartUpWithItsReason) {
    // The second reason is empty: the user must still be told something, and the text is then
    // expected to name vhci_hcd.
    for (const char* reason : {"modprobe could not load vhci-hcd", ""}) {
        SCOPED_TRACE(reason);
        testbus::LogCapture log;
        TestApplication app;
        app.useStandIns();
        app.services.vhciHcdUnavailable = [] { return true; };
        app.services.preloadDriver = [&](LocalApplication&) -> Result<> { return Failure(wxString(reason)); };
        const bool run = app.OnInitImpl([&] {
            app.options.configPath = dir.file("orvui.ini");
            app.options.redirectPath = dir.file("out.txt");
            return true;
        });
        EXPECT_FALSE(run);
        const std::string out = readFile(dir.file("out.txt"));
        EXPECT_FALSE(out.empty());
        if (*reason) {
            EXPECT_EQ(out, std::string(reason) + "\n");
            EXPECT_TRUE(log.contains(std::string("Error preloading client driver, ") + reason));
        } else {
            // The underscore matters: the first round's reason spells the module "vhci-hcd", so
            // its text left in out.txt could not pass for this one.
            EXPECT_NE(out.find("vhci_hcd"), std::string::npos);
        }
        EXPECT_EQ(app.getController(), nullptr);
        EXPECT_FALSE(app.hasIpcServer());
        testbus::reopen();
    }
}

TEST_F(StartUpTest, DaemonNeedsItsControlChannel) {
    TestApplication app;
    app.useStandIns(0, /*ipcWorks=*/false);
    app.options.daemonMode = true;
    app.options.redirectPath = dir.file("out.txt");
    EXPECT_FALSE(app.startIPCServer());
    // A channel that fails to start is stopped and deleted, not kept half made.
    EXPECT_EQ(app.journal.entries, (std::vector<std::string>{"ipc start", "ipc stop", "ipc deleted"}));
    EXPECT_FALSE(app.createController());
    EXPECT_EQ(readFile(dir.file("out.txt")), "Orvane Client cannot be started: the stand-in channel does not start\n");

    // A window instance runs on without it.
    app.options.daemonMode = false;
    EXPECT_TRUE(app.createController());
}

TEST_F(StartUpTest, ResponseOutputterTargets) {
    TestApplication app;
    // The redirect file is replaced by each text.
    app.options.redirectPath = dir.file("out.txt");
    app.responseOutputter("first");
    // The expected bytes c3 a9 are the UTF-8 form of the accented letter, so the file's encoding
    // is pinned, along with the newline added after the text.
    app.responseOutputter(wxString::FromUTF8("second, \u00e9"));
    EXPECT_EQ(readFile(dir.file("out.txt")), "second, \xc3\xa9\n");

    // A redirect file that cannot be opened: the text goes to the log.
    testbus::LogCapture log;
    app.options.redirectPath = dir.file("no/such/dir/out.txt");
    app.responseOutputter("Please run with sudo");
    EXPECT_TRUE(log.contains("Please run with sudo"));
}

// A given name beats the flag. Only an empty name lets the flag choose between memory and the
// system log, and "OSEventLog" must match in case; any other spelling is taken as a file path.
TEST_F(StartUpTest, LogTargetChoice) {
    EXPECT_EQ(chooseLogTargetKind("", false), LogTargetKind::Memory);
    EXPECT_EQ(chooseLogTargetKind("", true), LogTargetKind::SystemLog);
    EXPECT_EQ(chooseLogTargetKind("OSEventLog", false), LogTargetKind::SystemLog);
    EXPECT_EQ(chooseLogTargetKind("/var/log/orv.log", true), LogTargetKind::File);
    EXPECT_EQ(chooseLogTargetKind("oseventlog", false), LogTargetKind::File);
}

class ConsoleControllerTest : public AppTest {};

TEST_F(ConsoleControllerTest, MessageBoxesBecomeLogRecordsUntilStopped) {
    TestApplication app;
    app.useStandIns();
    {
        ConsoleController controller("", app, false);
        EXPECT_EQ(app.journal.entries, std::vector<std::string>{"monitor started"});
        controller.start();
        // Made after start(), so that the exact comparison below does not include records written
        // while starting.
        testbus::LogCapture log;
        // The text is never a format.
        bus::post<EventId::DisplaySingleMessageBox>(MessageBoxEvent("100%s done", MessageBoxEvent::kError));
        bus::post<EventId::DisplayCoalescableMessageBox>(MessageBoxEvent("100%s done"));
        testbus::pump();
        EXPECT_EQ(texts(log), (std::vector<std::string>{"100%s done", "100%s done"}));

        controller.stop();
        // Drops anything written up to and including stop(), leaving only what the next event
        // might cause.
        log.lines.clear();
        bus::post<EventId::DisplaySingleMessageBox>(MessageBoxEvent("after stop"));
        testbus::pump();
        EXPECT_TRUE(log.lines.empty());
        // The monitor runs until the controller is deleted.
        EXPECT_FALSE(app.journal.has("monitor stopped"));
    }
    EXPECT_TRUE(app.journal.has("monitor stopped"));
}

TEST_F(ConsoleControllerTest, DaemonQuestionsAreAnsweredYes) {
    TestApplication app;
    app.answer = wxID_NO;
    // Without the language table's seam a key stands for itself.
    const std::string quit = "QUIT_WHILE_USING_MSG";
    {
        testbus::LogCapture log;
        EXPECT_TRUE(app.askQuestion(true, questions::kQuitWhileUsing));
        EXPECT_EQ(texts(log),
                  std::vector<std::string>{quit + " -> defaulting to YES because client is running as a service"});
    }
    {
        // Below the message level nothing is written, and the answer stays yes.
        testbus::LogCapture log;
        // wxLog's level is process-wide, so it is put back before the expectations. At
        // wxLOG_Warning, messages of the less severe wxLOG_Message level are dropped.
        const wxLogLevel saved = wxLog::GetLogLevel();
        wxLog::SetLogLevel(wxLOG_Warning);
        EXPECT_TRUE(app.askQuestion(true, questions::kQuitWhileUsing));
        wxLog::SetLogLevel(saved);
        EXPECT_TRUE(log.lines.empty());
    }
    EXPECT_TRUE(app.questions.empty());
    EXPECT_FALSE(app.askQuestion(false, questions::kQuitWhileUsing));
    EXPECT_EQ(app.questions, std::vector<std::string>{quit});
}

}  // namespace
