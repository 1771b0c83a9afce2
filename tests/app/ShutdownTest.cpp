#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <fstream>

#include "AppStandIns.h"
#include "Daemon.h"
#include "SignalWatcher.h"
#include "Settings.h"

using namespace standins;

namespace {

// Reads one journal entry as the mark that the chain is through. It is not the last entry of a
// run: with a driver present, "driver deleted" comes after it.
bool chainEnded(const TestApplication& app) { return app.journal.has("connection manager deleted"); }

using ShutdownTest = AppTest;

TEST_F(ShutdownTest, ChainRunsInOrderWithAndWithoutDriver) {
    for (bool withDriver : {true, false}) {
        SCOPED_TRACE(withDriver ? "driver present" : "no driver");
        TestApplication app;
        app.useStandIns(/*devices=*/2);
        app.options.daemonMode = true;  // leaves the loop instead of ending the process
        app.startObjects();
        if (withDriver) {
            ASSERT_TRUE(app.createDriver());
        }
        // Created after the driver and before the post, so it sees the chain from its first event
        // on.
        EventRecorder recorder({EventId::AppExitRequest, EventId::DriverShutdown, EventId::ConnectionsShutdown,
                                EventId::ConnectionsShutdownComplete, EventId::ApplicationShutdown});

        // The payload's flag is askIfBusy. With false no question is put, although two devices are
        // present.
        bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
        ASSERT_TRUE(testbus::pumpUntil([&] { return chainEnded(app); }));

        // Event ids in order of arrival. Without a driver the second one drops out, so 29, 35, 32,
        // 33, 34 becomes 29, 32, 33, 34; the rest of the order has to stay the same.
        std::vector<int> expected = {29, 35, 32, 33, 34};
        if (!withDriver) expected.erase(expected.begin() + 1);
        EXPECT_EQ(recorder.ids, expected);

        // Producers stop before what they feed goes away; the driver is
        // released (on DriverShutdown) before the connections close, and
        // deleted only after them (their protocol handlers feed its queue).
        const Journal& j = app.journal;
        // Journal positions are compared, not times: a smaller position means the entry was
        // written earlier.
        EXPECT_LT(j.at("ipc stop"), j.at("monitor stopped"));
        EXPECT_LT(j.at("monitor stopped"), j.at("connection manager deleted"));
        if (withDriver) {
            EXPECT_LT(j.at("driver stop"), j.at("connections closing"));
            EXPECT_LT(j.at("connection manager deleted"), j.at("driver deleted"));
            EXPECT_FALSE(j.has("driver deleted while running"));
        }
        // In daemon mode the chain leaves the event loop, so no exit status may have been
        // recorded.
        EXPECT_TRUE(app.endedWith.empty());
        EXPECT_FALSE(app.hasConfig());
        EXPECT_FALSE(app.hasIpcServer());
        EXPECT_EQ(app.getController(), nullptr);
    }
}

TEST_F(ShutdownTest, OutsideDaemonModeTheProcessEndsWithStatusZero) {
    TestApplication app;
    app.useStandIns();
    app.startObjects();
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(true));
    ASSERT_TRUE(testbus::pumpUntil([&] { return !app.endedWith.empty(); }));
    EXPECT_EQ(app.endedWith, std::vector<int>{0});
}

TEST_F(ShutdownTest, NoDriverIsCreatedOnceTheShutdownHasBegun) {
    TestApplication app;
    app.useStandIns();
    app.options.daemonMode = true;
    app.startObjects();
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
    // Stops pumping as soon as the shutdown has begun, which leaves the rest of the chain pending
    // while createDriver() is tried.
    ASSERT_TRUE(testbus::pumpUntil([&] { return app.shutdownBegun(); }));
    // A use request handled between the exit request and the end of the
    // chain would otherwise create a driver that DriverShutdown never saw.
    EXPECT_FALSE(app.createDriver());
    ASSERT_TRUE(testbus::pumpUntil([&] { return chainEnded(app); }));
    // Checked after the whole chain, so a driver started late by one of its steps would show up as
    // well.
    EXPECT_FALSE(app.journal.has("driver start"));
}

TEST_F(ShutdownTest, ARunningDriverIsStoppedBeforeItIsDeleted) {
    TestApplication app;
    app.useStandIns();
    // A driver that did not take part in the chain (it never saw DriverShutdown).
    app.services.createDriver = [&](LocalApplication&) {
        return std::make_unique<Driver>(app.journal, 0, true, /*handlesShutdown=*/false);
    };
    app.options.daemonMode = true;
    app.startObjects();
    ASSERT_TRUE(app.createDriver());
    // Posting this event directly skips the earlier steps, so no DriverShutdown comes first and
    // the stop has to happen on the way to the deletion.
    bus::post(EventId::ApplicationShutdown);
    ASSERT_TRUE(testbus::pumpUntil([&] { return app.journal.has("driver deleted"); }));
    EXPECT_LT(app.journal.at("driver stop"), app.journal.at("driver deleted"));
}

TEST_F(ShutdownTest, QuestionWhenDevicesAreInUse) {
    // One row per situation: the first four values are the setup, the last two the outcome. In the
    // first row a window client with 1 device is asked, answers No, and the chain must not run, so
    // DriverShutdown is counted 0 times.
    struct Case {
        const char* name;
        bool daemon;
        bool askIfBusy;
        std::size_t devices;
        // Preset even where no question is expected. Those rows use wxID_NO, so a decision that
        // consulted the answer anyway would stop the chain and fail the row.
        int answer;
        bool asked;
        bool chainRuns;
    } cases[] = {
        {"window, busy, answered No", false, true, 1, wxID_NO, true, false},
        {"window, busy, answered Yes", false, true, 1, wxID_YES, true, true},
        // The toolkit answers Escape and the close box so.
        {"window, busy, dismissed", false, true, 1, wxID_CANCEL, true, false},
        {"window, busy, a result without a button", false, true, 1, wxID_NONE, true, false},
        {"window, idle", false, true, 0, wxID_NO, false, true},
        {"SIGTERM-style request while busy", false, false, 3, wxID_NO, false, true},
        {"daemon, busy", true, true, 1, wxID_NO, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testbus::reopen();
        testbus::LogCapture log;
        TestApplication app;
        app.useStandIns(c.devices);
        app.options.daemonMode = c.daemon;
        app.answer = c.answer;
        app.startObjects();
        ASSERT_TRUE(app.createDriver());
        EventRecorder recorder({EventId::DriverShutdown});

        bus::post<EventId::AppExitRequest>(AppExitRequestPayload(c.askIfBusy));
        // A chain that runs has an end to wait for. One that must not run has none, so the bus is
        // pumped a fixed five times to give a wrong start the chance to show.
        if (c.chainRuns)
            EXPECT_TRUE(testbus::pumpUntil([&] { return chainEnded(app); }));
        else
            for (int i = 0; i < 5; ++i) testbus::pump();  // every stand-in answers at once

        EXPECT_EQ(!app.questions.empty(), c.asked);
        EXPECT_EQ(chainEnded(app), c.chainRuns);
        // A refused request must not reach the driver at all, since its device is still in use.
        EXPECT_EQ(recorder.count(EventId::DriverShutdown), c.chainRuns ? 1 : 0);
        if (c.daemon) {
            EXPECT_TRUE(log.contains(" -> defaulting to YES because client is running as a service"));
        }
        // A refusal must leave the client fully usable. Were the shutdown marked as begun,
        // createDriver() would refuse from then on.
        if (!c.chainRuns) {
            EXPECT_FALSE(app.shutdownBegun());
        }
    }
}

TEST_F(ShutdownTest, OnlyTheFirstExitRequestStartsTheChain) {
    TestApplication app;
    app.useStandIns();
    app.options.daemonMode = true;
    app.startObjects();
    EventRecorder recorder({EventId::ConnectionsShutdown});
    // Both requests are queued before the bus is pumped, so the second is handled when the first
    // has already started the chain.
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
    ASSERT_TRUE(testbus::pumpUntil([&] { return chainEnded(app); }));
    EXPECT_EQ(recorder.count(EventId::ConnectionsShutdown), 1);
}

TEST_F(ShutdownTest, SigtermBecomesOneExitRequestEach) {
    TestApplication app;
    app.useStandIns();
    app.options.daemonMode = true;
    app.bindStartupHandlers();
    EventRecorder recorder({EventId::AppExitRequest});
    // The current signal count is the watcher's baseline: the count belongs to the process, and
    // signals from before this point must not turn into requests.
    SignalWatcher watcher(app, sigterm::count());

    // raise() returns only after the signal handler has run, so both signals are counted before
    // the first check().
    std::raise(SIGTERM);
    std::raise(SIGTERM);
    watcher.check();
    watcher.check();  // nothing new
    testbus::pump();

    // Two signals and two checks give two events: the first check() posts one request per new
    // signal, the second adds none.
    ASSERT_EQ(recorder.events.size(), 2u);
    for (const auto& e : recorder.events) {
        auto request = bus::payloadIf<AppExitRequestPayload>(e);
        ASSERT_TRUE(request);
        // A termination signal must not wait for somebody to answer a question, so its request
        // forbids asking.
        EXPECT_FALSE(request->askIfBusy);
    }
    ASSERT_EQ(app.systemRecords.size(), 2u);
    EXPECT_EQ(app.systemRecords[0], std::make_pair(LOG_INFO, std::string("Caught SIGTERM, shutting down client")));
}

TEST_F(ShutdownTest, DaemonEndRemovesThePidFileAndHonoursTheExitFlags) {
    TempDir dir;
    TestApplication app;
    app.useStandIns();
    app.options.daemonMode = true;
    app.pidFileDirectory = dir.path;
    app.invocationShortName = "orvclient-test";
    // The file is written by the test with a made-up pid; markPidFileWritten() then makes the
    // application treat it as its own, which is what lets the shutdown remove it.
    ASSERT_TRUE(daemonmode::writePidFile(dir.path, "orvclient-test", 4242));
    app.markPidFileWritten();
    app.options.configPath = dir.file("orvui.ini");
    app.initializeAndLoadConfig();
    // Writing a setting puts the configuration file on disk. Without it the check for its removal
    // below would pass for nothing, hence the assertion that it exists.
    ASSERT_TRUE(settings::write(&app, settings::Language, "DE-DE"));
    ASSERT_TRUE(wxFileExists(dir.file("orvui.ini")));
    app.deleteConfigOnExit = true;
    app.restartOnExit = true;
    app.startObjects();

    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
    ASSERT_TRUE(testbus::pumpUntil([&] { return chainEnded(app); }));
    // One more pump after the mark, so that work still queued at the chain's end is done before
    // the files and the restart count are checked.
    testbus::pump();
    EXPECT_FALSE(wxFileExists(dir.file("orvclient-test.pid")));
    EXPECT_FALSE(wxFileExists(dir.file("orvui.ini")));
    EXPECT_EQ(app.restarts, 1);
}

// This process's children, by pid.
std::set<pid_t> childProcesses() {
    std::set<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Processes are the entries of /proc whose names are digits only, which also makes the
        // std::stol below safe from names it can't parse.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this read. The text is then empty, has no ")"
        // and is skipped below.
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ")".
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // For "812 (a) b) S 700 1" the rest is " S 700 1": the state S is read first, only to get
        // to the parent, 700.
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        if (rest >> state >> parent && parent == ::getpid()) children.insert(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// The restart after a settings change gives the new process the options this
// one was started with: the configuration file above all, which the user was
// editing (a name with a blank in it: no shell splits it).
TEST_F(ShutdownTest, RestartStartsTheProgramWithTheOptionsItWasStartedWith) {
    TempDir dir;
    // Stands in for the program: it stops itself, so its command line can
    // be read while it lives.
    const std::string program = dir.file("restarted");
    // The temporary stream closes at the end of this statement. That matters because Linux refuses
    // to execute a file that is still open for writing. In the script, $$ is the shell's own pid.
    std::ofstream(program) << "#!/bin/sh\nkill -STOP $$\n";
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const std::vector<std::string> options = {"-c", dir.file("my settings.ini"), "-q", "DE-DE", "-l",
                                              dir.file("client.log")};

    TestApplication app;
    app.useStandIns();
    for (const std::string& option : options) app.invocationArguments.push_back(wxString::FromUTF8(option));
    app.restartWith = program;
    app.restartOnExit = true;
    app.startObjects();
    // The test process may have other children already, so the new one is found as the difference
    // between this set and the one taken after the chain.
    const std::set<pid_t> before = childProcesses();
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
    ASSERT_TRUE(testbus::pumpUntil([&] { return chainEnded(app); }));
    EXPECT_EQ(app.endedWith, std::vector<int>{0});

    std::vector<pid_t> started;
    for (pid_t child : childProcesses())
        if (!before.count(child)) started.push_back(child);
    ASSERT_EQ(started.size(), 1u) << "one new process";
    const pid_t restarted = started.front();
    int status = 0;
    // WUNTRACED makes waitpid() return for a stopped child too. The script stops itself and
    // doesn't exit, so without the flag this call would block.
    ASSERT_EQ(::waitpid(restarted, &status, WUNTRACED), restarted);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the program did not run: " << status;

    std::ifstream in("/proc/" + std::to_string(restarted) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    // The kernel ends each argument with a NUL. In "a", NUL, "b c", NUL (6 bytes) the first
    // argument ends at 1 and the second at 5; the position then becomes 6 and the loop ends
    // without an empty extra entry.
    for (std::size_t at = 0; at < cmdline.size();) {
        const std::size_t end = cmdline.find('\0', at);
        arguments.push_back(cmdline.substr(at, end - at));
        at = end + 1;
    }
    // For a "#!" script the kernel starts the interpreter and passes it the script's path, so both
    // come before the options.
    std::vector<std::string> expected = {"/bin/sh", program};
    expected.insert(expected.end(), options.begin(), options.end());
    EXPECT_EQ(arguments, expected);
    // A session's id is the pid of the process that created it, so equality means the new process
    // leads its own session.
    EXPECT_EQ(::getsid(restarted), restarted) << "a session of its own, to outlive this one";
    ::kill(restarted, SIGKILL);
    ::waitpid(restarted, &status, 0);
}

TEST_F(ShutdownTest, InstallServiceRequest) {
    for (std::size_t devices : {1u, 0u}) {
        SCOPED_TRACE(devices);
        testbus::reopen();
        TestApplication app;
        app.useStandIns(devices);
        app.options.daemonMode = true;
        // A restart is requested up front so that both branches can show what becomes of it.
        app.restartOnExit = true;
        app.startObjects();
        ASSERT_TRUE(app.createDriver());
        EventRecorder recorder({EventId::DisplaySingleMessageBox, EventId::AppExitRequest});
        bus::post(EventId::InstallServiceRequest);
        if (devices) {
            testbus::pump();
            // The message box is the only event recorded: with a device in use, no exit request
            // may follow.
            ASSERT_EQ(recorder.ids, std::vector<int>{28});
            auto box = bus::payloadIf<MessageBoxEvent>(recorder.events[0]);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->message, "INSTALL_SERVICE_BUSY_USING_MSG");
            EXPECT_EQ(box->style, 516);
            // The refused installation must not cancel the restart that was asked for earlier.
            EXPECT_FALSE(app.noRestart);
        } else {
            // Ends without the restart that was asked for earlier.
            ASSERT_TRUE(testbus::pumpUntil([&] { return chainEnded(app); }));
            EXPECT_TRUE(app.noRestart);
            EXPECT_EQ(app.restarts, 0);
        }
    }
}

TEST_F(ShutdownTest, SmallHandlers) {
    TestApplication app;
    app.bindStartupHandlers();

    // The rows share one application, so each starts from the flag the row before left: "off" has
    // to clear what "ON" left set.
    const std::pair<const char*, bool> traces[] = {
        {"traceMsgs=on", true}, {"traceMsgs=ON", true}, {"traceMsgs=off", false}, {"", false}};
    for (const auto& [text, expected] : traces) {
        bus::postString(EventId::TraceMessagesCommand, text);
        testbus::pump();
        EXPECT_EQ(app.traceMessages.load(), expected) << text;
    }

    // Plays another part of the program that sends an echo request and notes who replied, taken
    // from the reply's event object.
    struct Requester : wxEvtHandler {
        wxObject* answeredBy = nullptr;
        void onReply(wxThreadEvent& e) { answeredBy = e.GetEventObject(); }
    } requester;
    requester.Bind(wxEVT_THREAD, &Requester::onReply, &requester, static_cast<int>(EventId::EchoReply));
    // The event object doubles as the return address: the reply goes to the handler named here.
    bus::postObject(EventId::EchoRequest, &requester);
    bus::post(EventId::EchoRequest);  // no event object: not answered, no harm
    bus::post(EventId::IgnoredEvent);
    ASSERT_TRUE(testbus::pumpUntil([&] { return requester.answeredBy != nullptr; }));
    EXPECT_EQ(requester.answeredBy, static_cast<wxObject*>(&app));
}

TEST_F(ShutdownTest, KeyPasswordRequestsAreAlwaysAnswered) {
    for (bool daemon : {true, false}) {
        SCOPED_TRACE(daemon ? "daemon" : "window");
        testbus::reopen();
        TestApplication app;
        app.options.daemonMode = daemon;
        app.keyPassword = "s3cret";
        app.bindStartupHandlers();
        // Shared between the asker and the handler through a shared_ptr, so the state stays valid
        // as long as either of them holds it.
        auto wait = std::make_shared<PasswordWait>();
        bus::post<EventId::GetPassword>(GetPasswordPayload("Enter the SSL certificate password:", wait));
        testbus::pump();
        // Locked only after the pump, so this thread doesn't hold the mutex while the request is
        // being handled.
        std::lock_guard<std::mutex> lock(wait->mutex);
        // The flag is separate from the answer, so an asker can tell an empty password from one
        // not given yet.
        EXPECT_TRUE(wait->done);
        // Nobody can type a password for a daemon: the key is tried without one.
        EXPECT_EQ(wait->answer, daemon ? "" : "s3cret");
        EXPECT_EQ(app.questions.size(), daemon ? 0u : 1u);
    }
}

TEST_F(ShutdownTest, CrashReportGoesToTheSystemLogAndTheUser) {
    TempDir dir;
    TestApplication app;
    app.options.redirectPath = dir.file("out.txt");
    // Called directly, so the report is produced without a real crash.
    app.OnFatalExceptionImpl();

    ASSERT_GE(app.systemRecords.size(), 3u);
    EXPECT_EQ(app.systemRecords.front().second, "Orvane Client crashed, backtrace follows...");
    EXPECT_EQ(app.systemRecords.back().second, "Orvane Client backtrace complete");
    // The opening and closing records plus at most 16 backtrace lines make 18; the lower bound of
    // 3 asks for at least one such line.
    EXPECT_LE(app.systemRecords.size(), 18u);
    // Skips the first and the last record, which have their own texts. rfind() with position 0 can
    // match only at the start, so it tests for the prefix.
    for (std::size_t i = 1; i + 1 < app.systemRecords.size(); ++i) {
        EXPECT_EQ(app.systemRecords[i].first, LOG_ERR);
        EXPECT_EQ(app.systemRecords[i].second.rfind("[bt]: ", 0), 0u);
    }
    std::ifstream out(dir.file("out.txt"));
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Unfortunately Orvane Client has crashed.\n\nPlease see syslog for more information.\n");
}

TEST_F(ShutdownTest, RestartStartsTheProgramWithoutArguments) {
    TempDir dir;
    const std::string script = dir.file("client.sh");
    const std::string marker = dir.file("started");
    {
        // The inner scope closes the script before it is started, since a file still open for
        // writing can't be executed.
        std::ofstream s(script);
        s << "#!/bin/sh\necho \"$#\" > " << marker << "\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    LocalApplication::asyncRestartClient(script, {});
    // The shell creates the marker before echo writes to it, so the wait is for a readable word,
    // not just for the file to exist.
    ASSERT_TRUE(testbus::pumpUntil([&] {
        std::ifstream m(marker);
        std::string n;
        return static_cast<bool>(m >> n);
    }));
    std::ifstream m(marker);
    int arguments = -1;
    m >> arguments;
    EXPECT_EQ(arguments, 0);
}

}  // namespace
