// Hostile administration pages against the program itself, as a user meets
// them: the window client on a desktop (virtual display, window manager),
// connected to a simulated server that sends them unasked; the password is
// typed into the client's own prompt as a user types it. After each page
// the client is still there, its control channel answers, and its log says
// what it refused and why. Last, a SIGTERM ends it in the middle of a
// script that would keep its main thread for seconds.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ForeignWindows.h"
#include "PageContent.h"
#include "PageFixture.h"
#include "PageShape.h"
#include "PageTable.h"
#include "ProgramRun.h"
#include "SimulatedServer.h"
#include "TempDir.h"

namespace {

using namespace pagetest;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> sealed(const std::string& text) { return sealPage(text, kPassword); }

class HostileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the client's driver lock is root's";
        ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)";
        sim::SimulatedServer::Options options = server.options();
        options.remoteAdmin = 1;
        server.setOptions(options);
        sim::SimulatedServer::Device device = sim::SimulatedServer::Device::make(0x10001, 0x0781, 0x5567);
        device.product = "Flash Disk";
        server.addDevice(device);
        ASSERT_TRUE(server.start());
        programrun::layOutVhciSysfs(root);
        std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << server.port() << "\n";
        std::vector<std::string> arguments{ORVCLIENT_BINARY, "-c", config};
        // Without a log file the records go to the log window.
        if (logToFile) arguments.insert(arguments.end(), {"-l", log});
        client = programrun::startProgram(arguments, root, "", errors);
        ASSERT_GT(client, 0);
        ASSERT_TRUE(connected(0)) << textOf(errors);
    }
    void TearDown() override {
        if (client > 0) {
            ::kill(client, SIGKILL);
            programrun::waitForProgram(client);
        }
        server.stop();
    }

    // The client's session `index` (a reconnection is a new one) is ready:
    // the client lists the server's device.
    bool connected(size_t index) {
        return server.waitForSessions(index + 1, std::chrono::minutes(3)) &&
               display::yieldUntil(
                   [&] {
                       programrun::runAndWait({ORVCLIENT_BINARY, "-t", "LIST"}, root, dir.file("list.txt"));
                       return textOf(dir.file("list.txt")).find("Flash Disk") != std::string::npos;
                   },
                   std::chrono::minutes(1));
    }

    // What a user does when the client asks for the page's password.
    bool typePassword() {
        if (!display::yieldUntil([] { return display::foreignWindowShown("Enter Password", display::WindowKind::Dialog); },
                                 std::chrono::seconds(60)))
            return false;
        if (!display::focusForeignWindow("Enter Password", display::WindowKind::Dialog)) return false;
        wxUIActionSimulator keys;
        keys.Text(kPassword.c_str());
        keys.Char(WXK_RETURN);
        return display::yieldUntil([] { return !display::foreignWindowShown("Enter Password"); },
                                   std::chrono::seconds(30));
    }

    // ...and when it shows a message: reads it, then OK.
    void dismissMessage() {
        if (!display::yieldUntil([] { return display::foreignWindowShown("Orvane Client", display::WindowKind::Dialog); },
                                 std::chrono::seconds(30)))
            return;
        display::focusForeignWindow("Orvane Client", display::WindowKind::Dialog);
        wxUIActionSimulator().Char(WXK_RETURN);
        display::yieldUntil([] { return !display::foreignWindowShown("Orvane Client", display::WindowKind::Dialog); },
                            std::chrono::seconds(30));
    }

    // Asks the client to end as a system does at shut-down: how long it took
    // to end, in ms (it ends well, with status 0).
    long long endBySigterm() {
        const auto signalled = Clock::now();
        EXPECT_EQ(::kill(client, SIGTERM), 0);
        EXPECT_EQ(programrun::waitForProgram(client), 0);
        client = -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
    }

    // Where the log ends now: later records are searched from there.
    size_t logEnd() { return textOf(log).size(); }
    bool logged(const std::string& text, size_t from) {
        return display::yieldUntil([&] { return textOf(log).find(text, from) != std::string::npos; }, kRecordWait);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Before a script runs, the toolkit's XML loader joins its text piece by
    // piece, copying all of it each time: a page within the shape limits
    // took 15-60 s there under a sanitizer on a busy machine.
    static constexpr std::chrono::seconds kRecordWait{180};
#else
    static constexpr std::chrono::seconds kRecordWait{60};
#endif

    // The control channel answers; how long it took is printed.
    bool controlAnswers(const char* after) {
        const auto start = Clock::now();
        const int status = programrun::runAndWait({ORVCLIENT_BINARY, "-t", "VERSION"}, root, dir.file("version.txt"));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::printf("control channel after %s: VERSION answered in %lld ms: %s\n", after, static_cast<long long>(ms),
                    textOf(dir.file("version.txt")).c_str());
        return status == 0;
    }

    // Asks the control channel for the client's version, over and over while
    // it lives: each answer comes from the client's main thread, so the
    // longest wait for one (the one still awaited included) is the longest
    // the window could not answer.
    class StallProbe {
    public:
        // With the client's `worker` (its pid), the work its main thread did
        // while a question waited is measured too.
        StallProbe(const std::string& root, const std::string& out, pid_t worker = -1)
            : worker(worker), thread([this, root, out] {
                  while (!stop) {
                      {
                          std::lock_guard<std::mutex> l(mutex);
                          asked = Clock::now();
                          workAtAsk = programrun::mainThreadWorkNs(this->worker);
                      }
                      const bool answered =
                          programrun::runAndWait({ORVCLIENT_BINARY, "-t", "VERSION"}, root, out) == 0;
                      const long long work = programrun::mainThreadWorkNs(this->worker);
                      std::lock_guard<std::mutex> l(mutex);
                      longest = std::max(longest, Clock::now() - asked);
                      if (work >= 0 && workAtAsk >= 0) longestWork = std::max(longestWork, work - workAtAsk);
                      if (answered) lastAsked = asked;
                  }
              }) {}
        ~StallProbe() {
            stop = true;
            thread.join();
        }
        long long longestMs() {
            std::lock_guard<std::mutex> l(mutex);
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest, Clock::now() - asked))
                .count();
        }
        // Of the longest wait, what the main thread worked: the longest it
        // worked while one question waited (the one still awaited included),
        // in ms of its processor time. On a loaded machine a wait is longer
        // than the work that made it; the work is what the page cost.
        long long longestWorkMs() {
            const long long now = programrun::mainThreadWorkNs(worker);
            std::lock_guard<std::mutex> l(mutex);
            long long most = longestWork;
            if (now >= 0 && workAtAsk >= 0) most = std::max(most, now - workAtAsk);
            return most / 1000000;
        }
        // The channel answered a question asked after `when`: the window
        // had nothing left to do that it had to do first.
        bool answeredSince(Clock::time_point when) {
            std::lock_guard<std::mutex> l(mutex);
            return lastAsked >= when;
        }

    private:
        const pid_t worker;
        std::atomic<bool> stop{false};
        std::mutex mutex;
        Clock::duration longest{};
        long long longestWork = 0;
        Clock::time_point asked = Clock::now();
        long long workAtAsk = -1;
        Clock::time_point lastAsked{};
        std::thread thread;
    };

    bool logToFile = true;
    display::WindowManager wm;
    TempDir dir{"orv-hostile-pages"};
    const std::string root = dir.file("root");
    const std::string config = dir.file("client.ini");
    const std::string log = dir.file("client.log");
    const std::string errors = dir.file("stderr.txt");
    sim::SimulatedServer server;
    pid_t client = -1;
};

TEST_F(HostileServerTest, ClientSurvivesEveryPageAndSaysWhatItRefused) {
    const std::string refused = "The administration page of Simulated Server was refused: ";
    struct Page {
        const char* what;
        std::string text;
        bool asksPassword;
        bool showsMessage;
        std::string record;
        // Refused before any reader sees it: the window waits only while
        // it is deciphered and scanned.
        bool refusedUnread = false;
    };
    const size_t bulky = (2u << 20) - 800;
    const Page hostile[] = {
        {"a layout nested 30000 levels", pageText("", repeated("<x>", 30000) + repeated("</x>", 30000)), true, true,
         refused + "it nests elements more than 256 levels deep"},
        {"an object holding a reference to itself",
         pageText("", "<object class=\"sizeritem\"><object class=\"wxPanel\" name=\"loop\"><object_ref ref=\"loop\"/>"
                  "</object></object>"),
         true, true, refused + "it refers to other objects of the layout (object_ref)"},
        {"a script of 3,000,000 statements (12 MB)", pageText("var a = 0\n" + repeated("++a\n", 3000000)), false, true,
         refused + "it is "},
        // Within the page's size, too long for the toolkit's XML reader.
        {"a script of 500,000 lines (2 MB)", pageText("var a = 0\n" + repeated("++a\n", 500000)), true, true,
         refused + "it has a text of "},
        // On one line the reader's copies grow by whole blocks: seconds for this one.
        {"a script of 150,000 statements on one line", pageText("var a = 0\n" + repeated("++a;", 150000) + ")"), true,
         true, refused + "it has a text of "},
        // Read, then parsed within the call's budgets up to its syntax
        // error at the end.
        {"a script of 60,000 statements on one line", pageText("var a = 0\n" + repeated("++a;", 60000) + ")"), true,
         false, "scriptDialogSetup caught script exception "},
        {"a chain of 3,000,000 functions each holding the one before",
         pageText("var f = fun() { 0 }\nfor (var i = 0; i < 3000000; ++i) { var g = f\nf = fun[g]() { g() } }"), true,
         false, "limit exceeded"},
        // Ended by its memory, or on a slow machine by its time.
        {"a string doubled until it cannot be", pageText("var s = \"x\"\nwhile (true) { s = s + s }"), true, false,
         " limit exceeded ("},
        {"a surrogate in a label",
         pageText("", "<object class=\"sizeritem\"><object class=\"wxStaticText\"><label>\xed\xa0\x80</label></object>"
                  "</object>"),
         true, true, refused + "its text is not valid UTF-8", true},
        // As large as a page may be, the bulk of it one run of markup the
        // toolkit's XML reader reads again for every block of it: seconds.
        {"a comment of 2 MB", pageText("", "<!--" + std::string(bulky, 'x') + "-->"), true, true,
         refused + "it has a comment of ", true},
        {"an attribute value of 2 MB",
         pageText("", "<object class=\"sizeritem\"><object class=\"wxStaticText\" name=\"" + std::string(bulky, 'x') +
                          "\"/></object>"),
         true, true, refused + "it has a tag of ", true},
    };
    std::string shot;
    for (const Page& p : hostile) {
        SCOPED_TRACE(p.what);
        if (p.asksPassword) {
            ASSERT_LE(p.text.size(), 2u << 20) << "within the page's size";
        }
        const auto start = Clock::now();
        const size_t mark = logEnd();
        std::unique_ptr<StallProbe> probe;
        if (p.refusedUnread) probe = std::make_unique<StallProbe>(root, dir.file("probe.txt"));
        ASSERT_TRUE(server.send(0, sim::SimulatedAdminPages::pageMessage(sealed(p.text))));
        if (p.asksPassword) {
            ASSERT_TRUE(typePassword()) << textOf(log);
        }
        EXPECT_TRUE(logged(p.record, mark)) << textOf(log);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::printf("%s: %lld ms from the page to its record\n", p.what, static_cast<long long>(ms));
        if (probe) {
            const long long stall = probe->longestMs();
            probe.reset();
            std::printf("%s: the control channel waited at most %lld ms meanwhile\n", p.what, stall);
            EXPECT_LT(stall, 15000) << "far longer than a call of a script may take";
        }
        if (p.showsMessage) {
            if (shot.empty()) {
                display::yieldUntil([] { return display::foreignWindowShown("Orvane Client", display::WindowKind::Dialog); },
                                    std::chrono::seconds(30));
                shot = display::saveScreenshot(nullptr, "admin-page-refused");
            }
            dismissMessage();
        }
        EXPECT_TRUE(controlAnswers(p.what));
        ASSERT_EQ(::kill(client, 0), 0) << "the client is gone: " << textOf(errors);
    }
    std::printf("a refused page as the user sees it: %s\n", shot.c_str());
    std::printf("what the client logged:\n%s\n", textOf(log).c_str());

    // A page at work: an answer whose lengths lie is dropped with its
    // cause, and when the link drops the page closes.
    const std::vector<uint8_t> fixture = sealed(textOf(ORV_ADMIN_PAGE_SOURCE));
    sim::SimulatedAdminPages pages(server, fixture, kPassword, admin::kCipherIv);
    size_t mark = logEnd();
    ASSERT_TRUE(server.send(0, sim::SimulatedAdminPages::pageMessage(fixture)));
    ASSERT_TRUE(typePassword());
    ASSERT_TRUE(display::yieldUntil([] { return display::foreignWindowShown("Nimbrel Configuration for Simulated Server"); },
                                    std::chrono::seconds(60)));
    std::vector<uint8_t> lying = sim::SimulatedAdminPages::block("abc", "showNetworks", "");
    lying[0] = 200;
    const std::vector<uint8_t> lyingSealed =
        sim::SimulatedAdminPages::cipher(admin::kCipherIv, kPassword, lying, true);
    sim::SimMessage answer =
        sim::SimMessage::make(sim::SimulatedAdminPages::kRemoteExecReply, static_cast<uint32_t>(lyingSealed.size()));
    answer.putBytes(sim::kHeaderSize, lyingSealed);
    ASSERT_TRUE(server.send(0, answer));
    EXPECT_TRUE(logged("An administration answer of 27 bytes was dropped: its lengths 200, 12 and 0 need 224 bytes, "
                       "but it holds 27",
                       mark));
    server.injectFault(0, sim::SimulatedServer::Fault::AbruptClose);
    EXPECT_TRUE(logged("The administration page of Simulated Server closes: the connection to the server closed", mark));
    EXPECT_TRUE(display::yieldUntil(
        [] { return !display::foreignWindowShown("Nimbrel Configuration for Simulated Server"); },
        std::chrono::seconds(30)));
    EXPECT_TRUE(controlAnswers("the page's server went away"));

    // A script that would hold the main thread until its time runs out: a
    // SIGTERM ends the client at once all the same. (Sent once the script
    // runs: one sent while the page is built ends its build.)
    ASSERT_TRUE(connected(1));
    mark = logEnd();
    ASSERT_TRUE(server.send(
        1, sim::SimulatedAdminPages::pageMessage(sealed(pageText("Log(\"the script runs\")\nwhile (true) { }")))));
    ASSERT_TRUE(typePassword());
    ASSERT_TRUE(logged("the script runs", mark));
    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(client, SIGTERM), 0);
    EXPECT_EQ(programrun::waitForProgram(client), 0);
    client = -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
    std::printf("SIGTERM during a busy page script: the client ended %lld ms later\n", static_cast<long long>(ms));
    EXPECT_NE(textOf(log).find("scriptDialogSetup caught script exception Error: \"The client is shutting down\"",
                                mark),
              std::string::npos)
        << textOf(log);
}

// A page whose script keeps the window busy, one answer of its server after
// the other. Escape pressed while the script runs closes the page once that
// run ends (the page's cancel button, bound to the script, would run it
// again); and a page whose calls keep running into their limits is closed,
// saying why in the log and to the user. The window never waits much longer
// than one call of the script may take.
TEST_F(HostileServerTest, PageThatKeepsTheWindowBusyIsClosed) {
    sim::SimulatedAdminPages pages(server, sealed(pageText("")), kPassword, admin::kCipherIv);
    const std::string cancel =
        "<object class=\"sizeritem\"><object class=\"wxButton\" name=\"wxID_CANCEL\"><label>Cancel</label></object>"
        "</object>";
    const char* title = "Nimbrel Configuration for Simulated Server";
    // Escape, during the run of the first answer's callback.
    size_t mark = logEnd();
    ASSERT_TRUE(server.send(0, sim::SimulatedAdminPages::pageMessage(sealed(pageText(
                                   "def spin(result) { while (true) { } }\n"
                                   "def buttonClicked(name) { spin(name) }\n"
                                   "RemoteExec(\"first\", \"spin\")\n",
                                   cancel)))));
    ASSERT_TRUE(typePassword());
    ASSERT_TRUE(display::yieldUntil([&] { return display::foreignWindowShown(title); }, std::chrono::seconds(60)));
    ASSERT_TRUE(display::focusForeignWindow(title));
    wxUIActionSimulator().Char(WXK_ESCAPE);
    EXPECT_TRUE(display::yieldUntil([&] { return !display::foreignWindowShown(title); }, std::chrono::seconds(60)))
        << textOf(log);
    EXPECT_EQ(textOf(log).find("buttonClicked (wxID_CANCEL)", mark), std::string::npos) << textOf(log);
    EXPECT_TRUE(controlAnswers("Escape during a run"));

    // Every answer runs the script again until its limits end it.
    mark = logEnd();
    {
        StallProbe probe(root, dir.file("probe.txt"));
        ASSERT_TRUE(server.send(0, sim::SimulatedAdminPages::pageMessage(sealed(pageText(
                                       "def spin(result) {\n"
                                       "    RemoteExec(\"again\", \"spin\")\n"
                                       "    while (true) { }\n"
                                       "}\n"
                                       "RemoteExec(\"first\", \"spin\")\n")))));
        ASSERT_TRUE(typePassword());
        EXPECT_TRUE(logged("The administration page of Simulated Server closes: its script kept the window busy for "
                           "too long (Error: \"Time limit exceeded over the calls' life",
                           mark))
            << textOf(log);
        EXPECT_TRUE(display::yieldUntil([] { return display::foreignWindowShown("Orvane Client", display::WindowKind::Dialog); },
                                        std::chrono::seconds(30)));
        display::saveScreenshot(nullptr, "admin-page-too-busy");
        dismissMessage();
        EXPECT_TRUE(display::yieldUntil([&] { return !display::foreignWindowShown(title); }, std::chrono::seconds(30)));
        const long long stall = probe.longestMs();
        std::printf("a page that keeps the window busy: the control channel waited at most %lld ms\n", stall);
        EXPECT_LT(stall, 15000) << "far longer than one call of a script may take";
    }
    EXPECT_GE(pages.commands().size(), 2u);
    EXPECT_TRUE(controlAnswers("a page that kept the window busy"));
    ASSERT_EQ(::kill(client, 0), 0) << "the client is gone: " << textOf(errors);
}

// Opens and reads of the files and folders inside a directory (and of the
// directory itself), as the kernel reports them.
class OpenWatch {
public:
    OpenWatch() : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() {
        if (fd >= 0) ::close(fd);
    }
    bool watch(const std::string& path) {
        return fd >= 0 && ::inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_ACCESS) >= 0;
    }
    // What was opened or read since the last look.
    std::vector<std::string> seen() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[8192];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                names.push_back(event->len ? event->name : "(the folder itself)");
                at += sizeof(inotify_event) + event->len;
            }
        return names;
    }

private:
    int fd;
};

// Hostile pages within every bound of a page's shape, each refused before
// anything is built, with a record naming the class or the property, while
// the window answers the control channel; no file or folder of the client's
// that a page names is ever opened.
class HostilePageContentTest : public HostileServerTest {
protected:
    struct Page {
        const char* what;
        std::string text;
        std::string why;
    };

    void SetUp() override {
        HostileServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // What a page could show of the client's files: a marker only this
        // test wrote, and folders to list.
        std::filesystem::create_directories(folders);
        for (int i = 0; i < 990; ++i) std::filesystem::create_directory(folders + "/f" + std::to_string(i));
        std::ofstream(marker) << markerText << "\n";
        ASSERT_TRUE(opens.watch(local) && opens.watch(folders));
    }

    static std::string inSizer(const std::string& object) {
        return "<object class=\"sizeritem\">" + object + "</object>";
    }

    void refuseEach(const std::vector<Page>& pages) {
        for (const Page& p : pages) {
            SCOPED_TRACE(p.what);
            ASSERT_EQ(admin::pageRefusal(p.text), "") << "within the bounds of a page's shape";
            const size_t mark = logEnd();
            long long stall = 0, work = 0;
            {
                StallProbe probe(root, dir.file("probe.txt"), client);
                ASSERT_TRUE(server.send(0, sim::SimulatedAdminPages::pageMessage(sealed(p.text))));
                ASSERT_TRUE(typePassword()) << textOf(log);
                EXPECT_TRUE(logged("The administration page of Simulated Server was refused: " + p.why, mark))
                    << textOf(log).substr(mark);
                dismissMessage();
                stall = probe.longestMs();
                work = probe.longestWorkMs();
            }
            std::printf("%s: the control channel waited at most %lld ms (the window worked %lld ms of it)\n", p.what,
                        stall, work);
            EXPECT_LT(stall, kLongestWait);
            EXPECT_LT(work, kLongestWork) << "far longer than a call of a script may take";
            ASSERT_EQ(::kill(client, 0), 0) << "the client is gone: " << textOf(errors);
            const std::vector<std::string> seen = opens.seen();
            EXPECT_TRUE(seen.empty()) << "the client opened " << seen.front() << " of " << seen.size();
            EXPECT_EQ(textOf(log).find(markerText), std::string::npos);
        }
    }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The XML reader alone, copying a text once per line, takes half a
    // minute and more there for a label of 18,740 lines.
    static constexpr long long kLongestWait = kRecordWait.count() * 1000;
    static constexpr long long kLongestWork = kLongestWait;
    // What the toolkit does costs several times as much there: a page at
    // the bounds may run past its budget, and the client closes it for
    // that, as it closes any page too costly for it.
    static constexpr bool kSanitized = true;
#else
    // No page within the bounds keeps the window's main thread working
    // this long (its own processor time) while the control channel waits...
    static constexpr long long kLongestWork = 6000;
    // ...and the channel answers within this however loaded the machine is:
    // the wait stretches with the load, the work does not.
    static constexpr long long kLongestWait = 30000;
    static constexpr bool kSanitized = false;
#endif
    // Nor Escape from ending the page, as the window takes its keys ahead
    // of the page's work and its layout: the main thread's work from the key
    // to the page gone.
    static constexpr long long kLongestEscapeWork = kSanitized ? kLongestWork : 1000;
    static constexpr const char* kClosedForItsBudget = "kept the window busy for too long";
    static constexpr const char* kRefusedForItsBudget = "as long as a call of its script may keep the window busy";
    // The page's first call, which sets it up, ran into its time limit: the
    // page is not shown, and the log alone says why.
    static constexpr const char* kSetUpPastItsLimit = "scriptDialogSetup caught script exception Error: \"Time limit exceeded";
    // The client's budgets are of time passed, as a user waits: the least of
    // them, a call's and the loader's.
    static constexpr long long kBudgetMs = 5000;

    // The main thread's work so far, in ms.
    long long workMs() { return programrun::mainThreadWorkNs(client) / 1000000; }
    // Whether a budget the client found spent since the window's work stood
    // at `workAtStart` was spent by the machine rather than by the page: the
    // window worked less than any budget meanwhile, and a loaded machine
    // stretched that work past it (a sanitizer, too, multiplies the work).
    bool budgetSpentByTheMachine(long long workAtStart) {
        const long long worked = workMs() - workAtStart;
        if (!kSanitized && worked >= kBudgetMs) return false;
        std::printf("  its budget ran out with %lld ms of the window's work%s\n", worked,
                    kSanitized ? ", under the sanitizer" : ", on a loaded machine");
        return true;
    }
    // Whether the page was closed for its budget since `mark` by the
    // machine's load; its message is answered.
    bool closedForItsBudgetByTheMachine(size_t mark, long long workAtStart) {
        if (textOf(log).find(kClosedForItsBudget, mark) == std::string::npos ||
            !budgetSpentByTheMachine(workAtStart))
            return false;
        dismissMessage();
        return true;
    }
    static constexpr const char* kTitle = "Nimbrel Configuration for Simulated Server";
    // The client's session with the server that pages are sent over: a client
    // started again has a new one.
    size_t pageSession = 0;

    struct Measured {
        long long waitMs = -1;  // the channel's longest wait; -1: the page neither showed nor was refused
        long long workMs = 0;   // the most the main thread worked while one question waited
        long long workAtStart = 0;
        bool refusedForItsBudget = false;  // by the loader, whose refusal the user is shown
        bool setUpPastItsLimit = false;
        bool cutShort() const { return refusedForItsBudget || setUpPastItsLimit; }
    };
    // Sends a page, types its password and returns once it shows, `done`
    // holds (what its script does after, if anything) and the control
    // channel has answered since: the window built and laid it out. Or
    // once the client refused it as its layout took longer than its budget,
    // or left it unshown as the call that sets it up ran into its limit.
    Measured openMeasured(const std::string& text, const std::function<bool()>& done = {}) {
        Measured m;
        m.workAtStart = workMs();
        const size_t mark = logEnd();
        StallProbe probe(root, dir.file("probe.txt"), client);
        if (!server.send(pageSession, sim::SimulatedAdminPages::pageMessage(sealed(text))) || !typePassword()) return m;
        if (!display::yieldUntil(
                [&] {
                    const std::string said = textOf(log).substr(mark);
                    m.refusedForItsBudget = said.find(kRefusedForItsBudget) != std::string::npos;
                    m.setUpPastItsLimit = said.find(kSetUpPastItsLimit) != std::string::npos;
                    return m.cutShort() || display::foreignWindowShown(kTitle);
                },
                kRecordWait))
            return m;
        if (done && !m.cutShort()) display::yieldUntil(done, kRecordWait);
        const auto shown = Clock::now();
        display::yieldUntil([&] { return probe.answeredSince(shown); }, kRecordWait);
        m.waitMs = probe.longestMs();
        m.workMs = probe.longestWorkMs();
        return m;
    }

    // Escape on the page's window ends the page; how long it took to go, in
    // ms from the key, and what the main thread worked meanwhile; -1 when
    // it did not go.
    struct Escaped {
        long long ms = -1;
        long long workMs = -1;
    };
    Escaped escapeCloses() {
        if (!display::focusForeignWindow(kTitle)) return {};
        const long long workBefore = workMs();
        const auto pressed = Clock::now();
        wxUIActionSimulator().Char(WXK_ESCAPE);
        if (!display::yieldUntil([] { return !display::foreignWindowShown(kTitle); }, std::chrono::seconds(30)))
            return {};
        return {std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count(),
                workMs() - workBefore};
    }

    // The pages of the table whose name passes `chosen`, multiplied up to
    // the page's totals, each opened with the control channel measured, then
    // closed by Escape, which ends each within its goal; the loader complains
    // of none, nothing is left out, and the toolkit asserts on none but a
    // layout larger than the screen. A page whose script hands its texts in
    // the call of its server's first answer (which the server gives at once)
    // and runs that call into its time limit is measured until that call
    // has ended; the page may be closed for its budget then. So may any page
    // on a machine loaded past the budget, which the window's work alone
    // does not spend: the goals are of the window's work.
    bool openTable(const std::function<bool(const pagetable::TablePage&)>& chosen) {
        bool cutShort = false;
        sim::SimulatedAdminPages answering(server, sealed(pageText("")), kPassword, admin::kCipherIv);
        long long longest = 0, longestWork = 0, slowestEscape = 0;
        std::string longestPage, longestWorkPage, slowestEscapePage;
        const pagetable::Table table;
        const auto taken = pagetable::sampled(table, [&](const pagetable::TablePage& p) { return p.totals && chosen(p); });
        for (const pagetable::TablePage& p : table.pages(taken)) {
            SCOPED_TRACE(p.name);
            const size_t mark = logEnd();
            const size_t errorsMark = textOf(errors).size();
            const std::string limited = "handleRemoteExecResponse script failed, Error: \"Time limit exceeded (";
            const Measured m = openMeasured(p.text, [&] {
                return !p.runsIntoItsLimit || textOf(log).find(limited, mark) != std::string::npos ||
                       textOf(log).find(kClosedForItsBudget, mark) != std::string::npos;
            });
            if (m.waitMs < 0) {
                ADD_FAILURE() << "the page did not show: " << textOf(log).substr(mark);
                return cutShort;
            }
            if (m.waitMs > longest) {
                longest = m.waitMs;
                longestPage = p.name;
            }
            if (m.workMs > longestWork) {
                longestWork = m.workMs;
                longestWorkPage = p.name;
            }
            EXPECT_LT(m.waitMs, kLongestWait);
            EXPECT_LT(m.workMs, kLongestWork);
            const std::string figures = "the control channel waited at most " + std::to_string(m.waitMs) +
                                        " ms (the window worked " + std::to_string(m.workMs) + " ms of it)";
            if (m.cutShort()) {
                std::printf("%-72s %s, %s\n", p.name.c_str(), figures.c_str(),
                            m.refusedForItsBudget ? "refused for its budget" : "its setting up ran into its limit");
                EXPECT_TRUE(budgetSpentByTheMachine(m.workAtStart)) << textOf(log).substr(mark);
                cutShort = true;
                if (m.refusedForItsBudget) dismissMessage();
                continue;
            }
            std::string said = textOf(log).substr(mark);
            // Its call ran into its limit, or the window's work after it
            // spent the page's budget.
            if (p.runsIntoItsLimit) {
                EXPECT_TRUE(said.find(limited) != std::string::npos || said.find(kClosedForItsBudget) != std::string::npos)
                    << said;
                if (const size_t at = said.find(limited); at != std::string::npos)
                    said.erase(at, said.find('\n', at) - at);
            }
            const std::string complaints = toolkitComplaints(textOf(errors).substr(errorsMark));
            if (p.kind != pagetable::TablePage::Kind::Layout) {
                EXPECT_EQ(complaints, "");
            }
            const bool budget = said.find(kClosedForItsBudget) != std::string::npos;
            if (budget && (p.runsIntoItsLimit || budgetSpentByTheMachine(m.workAtStart))) {
                std::printf("%-72s %s, closed for its budget\n", p.name.c_str(), figures.c_str());
                cutShort = cutShort || !p.runsIntoItsLimit;
                dismissMessage();
                continue;
            }
            EXPECT_EQ(said.find("was refused"), std::string::npos) << said;
            EXPECT_EQ(said.find("left out"), std::string::npos) << said;
            EXPECT_EQ(said.find("script failed"), std::string::npos) << said;
            EXPECT_EQ(said.find("caught script exception"), std::string::npos) << said;
            EXPECT_EQ(said.find("assert:"), std::string::npos) << said;
            EXPECT_FALSE(budget) << said;
            const Escaped escape = escapeCloses();
            std::printf("%-72s %s, Escape ended it in %4lld ms (the window worked %lld ms of it)\n", p.name.c_str(),
                        figures.c_str(), escape.ms, escape.workMs);
            if (escape.ms < 0) {
                if (!closedForItsBudgetByTheMachine(mark, m.workAtStart)) {
                    ADD_FAILURE() << display::saveScreenshot(nullptr, "admin-page-not-closed");
                    return cutShort;
                }
                cutShort = true;
                continue;
            }
            EXPECT_LT(escape.workMs, kLongestEscapeWork);
            if (escape.ms > slowestEscape) {
                slowestEscape = escape.ms;
                slowestEscapePage = p.name;
            }
        }
        std::printf("the control channel's longest wait: %lld ms, for %s\n", longest, longestPage.c_str());
        std::printf("the window's longest work while it waited: %lld ms, for %s\n", longestWork,
                    longestWorkPage.c_str());
        std::printf("Escape's longest: %lld ms, for %s\n", slowestEscape, slowestEscapePage.c_str());
        return cutShort;
    }

    // What the toolkit complained of in the client's standard error: its
    // criticals and warnings, one a line.
    static std::string toolkitComplaints(const std::string& errors) {
        std::string out;
        for (size_t at = 0; at < errors.size();) {
            const size_t end = std::min(errors.find('\n', at), errors.size());
            const std::string line = errors.substr(at, end - at);
            if (line.find("-CRITICAL **") != std::string::npos || line.find("Gtk-WARNING **") != std::string::npos)
                out += line + "\n";
            at = end + 1;
        }
        return out;
    }
    const std::string local = dir.file("local");
    const std::string folders = local + "/folders";
    const std::string marker = local + "/marker.png";
    const std::string markerText = "orv-local-file-" + std::to_string(::getpid());
    OpenWatch opens;
};

// Pages that would show or list the client's own files and folders, or end
// the client on a stack overflow in the toolkit's HTML reader (its markup is
// text to the page's bounds).
TEST_F(HostilePageContentTest, PagesThatShowOrListLocalFilesAreRefused) {
    const std::string html = "it has an object of the class wxHtmlWindow, which a page may not have";
    std::string withIcon = pageText("");
    withIcon.replace(withIcon.find("<title>t</title>"), 16, "<title>t</title><icon>" + marker + "</icon>");
    refuseEach({
        {"an HTML window showing a local file",
         pageText("", inSizer("<object class=\"wxHtmlWindow\" name=\"h\"><url>file://" + marker + "</url></object>")),
         html},
        {"an HTML window with a local picture",
         pageText("", inSizer("<object class=\"wxHtmlWindow\"><htmlcode><![CDATA[<img src=\"file://" + marker +
                              "\">]]></htmlcode></object>")),
         html},
        {"a folder control listing 990 local folders",
         pageText("", inSizer("<object class=\"wxGenericDirCtrl\" name=\"d\"><defaultfolder>" + folders +
                              "</defaultfolder></object>")),
         "it has an object of the class wxGenericDirCtrl, which a page may not have"},
        {"a picture of a local file",
         pageText("", inSizer("<object class=\"wxStaticBitmap\"><bitmap>" + marker + "</bitmap></object>")),
         "it has an object of the class wxStaticBitmap, which a page may not have"},
        {"an animation of a local file",
         pageText("", inSizer("<object class=\"wxAnimationCtrl\"><animation>" + marker + "</animation></object>")),
         "it has an object of the class wxAnimationCtrl, which a page may not have"},
        {"a button whose bitmap is a local file",
         pageText("", inSizer("<object class=\"wxButton\" name=\"b\"><label>B</label><bitmap>" + marker +
                              "</bitmap></object>")),
         "its wxButton \"b\" has the property bitmap, which a page may not have"},
        {"a dialog whose icon is a local file", withIcon,
         "its wxDialog \"mainDialog\" has the property icon, which a page may not have"},
        {"an HTML window nesting 20,000 bold tags",
         pageText("", inSizer("<object class=\"wxHtmlWindow\" name=\"h\"><htmlcode><![CDATA[" + repeated("<b>", 20000) +
                              "]]></htmlcode></object>")),
         html},
    });
}

// Pages whose content the toolkit would take seconds to minutes to build
// are refused; a page as large as the content bounds allow opens, holding
// the window no longer than one call of a script may.
TEST_F(HostilePageContentTest, PagesThatHoldTheWindowWhileBuiltAreRefused) {
    std::string items;
    for (int i = 0; i < 19980; ++i) items += "<item>" + std::to_string(i) + "</item>";
    refuseEach({
        {"a label of 18,740 short lines",
         pageText("", inSizer("<object class=\"wxStaticText\"><label>" + repeated("x\n", 18740) + "</label></object>")),
         "its wxStaticText has a label of 18741 lines, more than the 100 a text may have"},
        {"a choice of 19,980 items",
         pageText("", inSizer("<object class=\"wxChoice\" name=\"c\"><content>" + items + "</content></object>")),
         "its wxChoice \"c\" has 19980 items, more than the 500 a list may have"},
        {"a radio box of 19,980 items",
         pageText("", inSizer("<object class=\"wxRadioBox\"><content>" + items + "</content></object>")),
         "it has an object of the class wxRadioBox, which a page may not have"},
        {"a grid of 2,000,000,000 columns",
         pageText("", inSizer("<object class=\"wxFlexGridSizer\"><cols>2000000000</cols>" +
                              inSizer("<object class=\"wxButton\"><label>x</label></object>") + "</object>")),
         "its wxFlexGridSizer has 2000000000 in its property cols, more than the 1000 a page may use"},
    });

    // Lists of 2,000 items in all, labels of 100 lines, 57,000 characters.
    std::string large;
    for (int list = 0; list < 4; ++list) {
        std::string content;
        for (int i = 0; i < 500; ++i) content += "<item>net " + std::to_string(10000 + i) + "</item>";
        large += inSizer("<object class=\"wxChoice\"><content>" + content + "</content></object>");
    }
    for (int l = 0; l < 10; ++l)
        large += inSizer("<object class=\"wxStaticText\"><label>" + repeated(std::string(38, 'x') + "\n", 99) + "x" +
                         "</label></object>");
    const std::string atBounds = pageText("", large);
    ASSERT_EQ(admin::pageRefusal(atBounds), "");
    ASSERT_EQ(admin::pageContentRefusal(atBounds), "");
    const char* title = "Nimbrel Configuration for Simulated Server";
    const Measured m = openMeasured(atBounds);
    ASSERT_GE(m.waitMs, 0) << textOf(log);
    std::printf("a page at the content bounds: the control channel waited at most %lld ms (the window worked %lld ms "
                "of it)\n",
                m.waitMs, m.workMs);
    EXPECT_LT(m.waitMs, kLongestWait);
    EXPECT_LT(m.workMs, kLongestWork) << "far longer than a call of a script may take";
    if (m.cutShort()) {
        std::printf("  %s\n", m.refusedForItsBudget ? "its layout was not built within the loader's budget"
                                                    : "its setting up ran into its limit");
        EXPECT_TRUE(budgetSpentByTheMachine(m.workAtStart)) << textOf(log);
        if (m.refusedForItsBudget) dismissMessage();
        EXPECT_TRUE(controlAnswers("a page at the content bounds"));
        return;
    }
    display::saveScreenshot(nullptr, "admin-page-at-bounds");
    ASSERT_TRUE(display::focusForeignWindow(title));
    wxUIActionSimulator().Char(WXK_ESCAPE);
    EXPECT_TRUE(display::yieldUntil([&] { return !display::foreignWindowShown(title); }, std::chrono::seconds(60)));
    EXPECT_TRUE(controlAnswers("a page at the content bounds"));
    EXPECT_TRUE(opens.seen().empty());
}

// The page's calls hand the window only what it can lay out and draw in a
// moment, the window's work on what they hand it counts against the page's
// budget, and a page whose calls keep ending on a limit is closed with its
// reason: answers of a server that feed 16 MiB texts to a label and a
// multi-line field, answers that each leave the window work within the
// bounds, and answers delayed just past the time a call may take, each
// running into that limit. The control channel never waits much longer than
// one call of a script may take.
TEST_F(HostileServerTest, PageThatKeepsRunningIntoItsLimitsIsClosed) {
    sim::SimulatedAdminPages pages(server, sealed(pageText("")), kPassword, admin::kCipherIv);
    const char* title = "Nimbrel Configuration for Simulated Server";
    const std::string field =
        "<object class=\"sizeritem\"><object class=\"wxTextCtrl\" name=\"logText\"><style>wxTE_MULTILINE</style>"
        "<size>300,120</size></object></object>";
    // Answers the page's "later" commands 5.5 s after they came, and all
    // others at once.
    struct Later {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        std::vector<std::thread> threads;
        ~Later() {
            std::vector<std::thread> ending;
            {
                std::lock_guard<std::mutex> l(mutex);
                stopping = true;
                ending.swap(threads);
            }
            wake.notify_all();
            for (std::thread& t : ending) t.join();
        }
    } later;
    pages.onCommand([&](const sim::SimulatedAdminPages::Command& c) {
        if (c.command == "later") {
            std::lock_guard<std::mutex> l(later.mutex);
            if (later.stopping) return std::string();
            later.threads.emplace_back([&] {
                std::unique_lock<std::mutex> l(later.mutex);
                if (!later.wake.wait_for(l, std::chrono::milliseconds(5500), [&] { return later.stopping; }))
                    server.send(0, pages.answer("", "spin", ""));
            });
        }
        return std::string();
    });
    struct Page {
        const char* what;
        std::string text;
        std::vector<std::string> reasons;  // any of them
    };
    const std::string spent = "Error: \"Time limit exceeded over the calls' life";
    // The same budget, found spent as the window came back to wait between
    // two calls rather than inside one.
    const std::string spentBetween = "the window was kept busy";
    const std::string doubled = "var s = \"x\"\nwhile (s.size() < 16777216) { s += s }\n";
    const Page hostile[] = {
        {"16 MiB texts for a label and a multi-line field, an answer after the other",
         pageText(doubled +
                      "var n = 0\n"
                      "def flood(result) {\n"
                      "    ++n\n"
                      "    RemoteExec(\"again\", \"flood\")\n"
                      "    if (n % 2 == 0) { Button(\"goButton\").SetLabel(s) } "
                      "else { TextCtrl(\"logText\").SetValue(wxString(s)) }\n"
                      "}\n"
                      "RemoteExec(\"first\", \"flood\")\n",
                  field),
         // Converting 16 MiB for each call may spend the page's budget first,
         // and under a sanitizer on a loaded machine one call may run into
         // its own 5 s as it does.
         {"its calls ran into their limits 3 times within 120 s; the last: Error: \"Set", spent, spentBetween,
          "Error: \"Time limit exceeded (5000 ms)\""}},
        {"the longest lines a multi-line field may have, an answer after the other",
         pageText("var line = \"w\"\nwhile (line.size() < 4096) { line += line }\n"
                  "var a = \"\"\nvar b = \"\"\n"
                  "for (var i = 0; i < 63; ++i) { a += line + \"\\n\"\nb += \"v\" + SubStr(line, 1, -1) + \"\\n\" }\n"
                  "var n = 0\n"
                  "def fill(result) {\n"
                  "    ++n\n"
                  "    RemoteExec(\"again\", \"fill\")\n"
                  "    TextCtrl(\"logText\").SetValue(wxString(n % 2 == 0 ? a : b))\n"
                  "}\n"
                  "RemoteExec(\"first\", \"fill\")\n",
                  field),
         {spent, spentBetween}},
        {"answers 5.5 s apart, each call running into its limit",
         pageText("def spin(result) {\n"
                  "    RemoteExec(\"later\")\n"
                  "    while (true) { }\n"
                  "}\n"
                  "RemoteExec(\"later\")\n"),
         {"its calls ran into their limits 3 times within 120 s; the last: Error: \""}},
    };
    for (const Page& p : hostile) {
        SCOPED_TRACE(p.what);
        const size_t mark = logEnd();
        const auto start = Clock::now();
        long long stall = 0;
        {
            StallProbe probe(root, dir.file("probe.txt"));
            ASSERT_TRUE(server.send(0, sim::SimulatedAdminPages::pageMessage(sealed(p.text))));
            ASSERT_TRUE(typePassword());
            const std::string closes =
                "The administration page of Simulated Server closes: its script kept the window busy for too long (";
            ASSERT_TRUE(logged(closes, mark)) << textOf(log).substr(mark);
            const std::string reason = textOf(log).substr(textOf(log).find(closes, mark) + closes.size());
            EXPECT_TRUE(std::any_of(p.reasons.begin(), p.reasons.end(),
                                    [&](const std::string& r) { return reason.rfind(r, 0) == 0; }))
                << reason;
            EXPECT_TRUE(display::yieldUntil(
                [] { return display::foreignWindowShown("Orvane Client", display::WindowKind::Dialog); },
                std::chrono::seconds(30)));
            dismissMessage();
            EXPECT_TRUE(display::yieldUntil([&] { return !display::foreignWindowShown(title); },
                                            std::chrono::seconds(30)));
            stall = probe.longestMs();
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::printf("%s: closed %lld ms after the page came; the control channel waited at most %lld ms\n", p.what,
                    static_cast<long long>(ms), stall);
        EXPECT_LT(stall, 15000) << "far longer than one call of a script may take";
        EXPECT_TRUE(controlAnswers(p.what));
        ASSERT_EQ(::kill(client, 0), 0) << "the client is gone: " << textOf(errors);
    }
    pages.onCommand({});
}

// A page that asks a question after each answer of its server: Escape on
// the question closes the page, answered neither way, and no question
// comes after it.
TEST_F(HostileServerTest, PageThatAsksAfterEachAnswerIsClosedByEscape) {
    sim::SimulatedAdminPages pages(server, sealed(pageText("")), kPassword, admin::kCipherIv);
    const char* title = "Nimbrel Configuration for Simulated Server";
    const size_t mark = logEnd();
    StallProbe probe(root, dir.file("probe.txt"));
    const std::string script =
        "def ask(result) {\n"
        "    RemoteExec(\"again\", \"ask\")\n"
        "    if (YesNoMsgBox(\"Go on?\")) { RemoteExec(\"yes\") } else { RemoteExec(\"no\") }\n"
        "}\n"
        "RemoteExec(\"first\", \"ask\")\n";
    ASSERT_TRUE(server.send(0, sim::SimulatedAdminPages::pageMessage(sealed(pageText(script)))));
    ASSERT_TRUE(typePassword());
    ASSERT_TRUE(display::yieldUntil(
        [] { return display::foreignWindowShown("Orvane Client", display::WindowKind::Dialog); },
        std::chrono::seconds(60)));
    // The server has answered meanwhile: those answers wait for the question.
    ASSERT_TRUE(display::yieldUntil([&] { return pages.commands().size() >= 2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(display::focusForeignWindow("Orvane Client", display::WindowKind::Dialog));
    display::saveScreenshot(nullptr, "admin-page-question");
    wxUIActionSimulator().Char(WXK_ESCAPE);
    EXPECT_TRUE(logged("The administration page of Simulated Server closes: its question was dismissed (YesNoMsgBox)",
                       mark))
        << textOf(log).substr(mark);
    EXPECT_TRUE(display::yieldUntil([&] { return !display::foreignWindowShown(title); }, std::chrono::seconds(30)));
    EXPECT_FALSE(display::foreignWindowShown("Orvane Client", display::WindowKind::Dialog)) << "another question";
    EXPECT_TRUE(controlAnswers("a question dismissed"));
    for (const auto& c : pages.commands()) {
        EXPECT_NE(c.command, "yes");
        EXPECT_NE(c.command, "no");
    }
    std::printf("a page that asks after each answer: the control channel waited at most %lld ms\n",
                probe.longestMs());
    EXPECT_LT(probe.longestMs(), 15000);
    EXPECT_EQ(textOf(log).find("script failed", mark), std::string::npos) << textOf(log).substr(mark);
}

}  // namespace

namespace {

using namespace pagetest;

// Every page of the table at the bounds, multiplied up to the page's totals,
// opens without one complaint of the layout loader while the control
// channel answers: the controls and their texts; then the layouts, books
// and nests, and a SIGTERM with one open ends the client at once.
TEST_F(HostilePageContentTest, EveryPageOfControlsAtTheBoundsLeavesTheControlChannelFree) {
    openTable([](const pagetable::TablePage& p) { return p.kind == pagetable::TablePage::Kind::Controls; });
}

// Every control that shows a text, with its texts in their costliest shapes
// (one word of the whole length, lines of the longest length, short words,
// marks, changes of direction and of script), as narrow as a page may make
// it, as many as the page's texts allow.
TEST_F(HostilePageContentTest, EveryPageOfTextsInLabelsAtTheBoundsLeavesTheControlChannelFree) {
    openTable([](const pagetable::TablePage& p) {
        return p.kind == pagetable::TablePage::Kind::Texts && (p.name.rfind("labels", 0) == 0 || p.name.rfind("static", 0) == 0);
    });
}

TEST_F(HostilePageContentTest, EveryPageOfTextsInFieldsAtTheBoundsLeavesTheControlChannelFree) {
    openTable([](const pagetable::TablePage& p) {
        return p.kind == pagetable::TablePage::Kind::Texts && p.name.find("fields") != std::string::npos;
    });
}

TEST_F(HostilePageContentTest, EveryPageOfTextsOnButtonsAndInListsAtTheBoundsLeavesTheControlChannelFree) {
    openTable([](const pagetable::TablePage& p) {
        return p.kind == pagetable::TablePage::Kind::Texts && p.name.find("fields") == std::string::npos &&
               p.name.rfind("labels", 0) != 0 && p.name.rfind("static", 0) != 0;
    });
}

// The same texts handed by the page's script at the bounds of what it may
// hand, up to the page's; and the host calls the toolkit would assert on,
// over and over: none reaches it. Then a SIGTERM while the costliest of
// them is being built and run ends the client within its bound.
TEST_F(HostilePageContentTest, EveryPageOfTextsHandedByItsScriptAtTheBoundsLeavesTheControlChannelFree) {
    const bool cutShort =
        openTable([](const pagetable::TablePage& p) { return p.kind == pagetable::TablePage::Kind::Handed; });
    EXPECT_TRUE(textOf(log).find("host calls done") != std::string::npos || cutShort);
    std::string costliest;
    for (const pagetable::TablePage& p : pagetable::Table().pages([](const pagetable::TablePage& q) {
             return q.name.rfind("multi-line fields handed lines of short words", 0) == 0;
         }))
        costliest = p.text;
    ASSERT_FALSE(costliest.empty());
    ASSERT_TRUE(server.send(0, sim::SimulatedAdminPages::pageMessage(sealed(costliest))));
    ASSERT_TRUE(typePassword());
    const long long ms = endBySigterm();
    std::printf("SIGTERM while the costliest page handed texts was built: the client ended %lld ms later\n", ms);
    EXPECT_LT(ms, 10000);
}

TEST_F(HostilePageContentTest, EveryPageOfLayoutAtTheBoundsLeavesTheControlChannelFree) {
    openTable([](const pagetable::TablePage& p) { return p.kind == pagetable::TablePage::Kind::Layout; });
    // The costliest layout open, and the client asked to end.
    std::string nests;
    for (const pagetable::TablePage& p : pagetable::Table().pages([](const pagetable::TablePage& q) {
             return q.name.rfind("scrolled windows nested as deep as they may, up to", 0) == 0;
         }))
        nests = p.text;
    ASSERT_FALSE(nests.empty());
    ASSERT_GE(openMeasured(nests).waitMs, 0);
    const long long ms = endBySigterm();
    std::printf("SIGTERM with a page at the bounds open: the client ended %lld ms later\n", ms);
    EXPECT_LT(ms, 10000);
}

// Pages whose texts cost the toolkit's text layout far more than their
// length says, each within every bound: tabs, which the layout places one
// by one against the width of all that came before them in their line, in
// multi-line fields of the size the toolkit gives them and 20 pixels wide,
// handed by the call of the server's first answer and again over several
// answers, and in labels; and ideographs without blanks in labels, which a
// wrapping label lays out at the narrowest width it may take, on a book's
// page it does not show and straight in the page's sizer at its whole
// width. Each page is opened with the control channel measured, then ended
// by Escape, by the window manager's close and by a SIGTERM, each within
// its goal of the window's work.
TEST_F(HostilePageContentTest, PagesOfTabsAndUnbrokenTextsLeaveTheControlChannelFree) {
    const std::string tabs = repeated(repeated("\t", 4095) + "\n", 63);
    const std::string xTabs = repeated(repeated("x\t", 2048) + "\n", 63);
    const std::string ideographs = repeated("\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", 1330);
    const auto fields = [](const std::string& size) {
        std::string out;
        for (int i = 0; i < 4; ++i)
            out += inSizer("<object class=\"wxTextCtrl\" name=\"f" + std::to_string(i) +
                           "\"><style>wxTE_MULTILINE</style>" + size + "</object>");
        return out;
    };
    // The lines handed to every field by the first answer's call, or by each
    // of `answers` answers, each asking for the next.
    const auto handed = [](const std::string& text, int answers) {
        return "var text = wxString(" + pagetable::Table::literal(text) +
               ")\nvar n = 0\n"
               "def fill(result) {\n"
               "    ++n\n"
               "    if (n < " +
               std::to_string(answers) +
               ") { RemoteExec(\"again\", \"fill\") }\n"
               "    for (var i = 0; i < 4; ++i) { TextCtrl(\"f\" + to_string(i)).SetValue(text) }\n"
               "    Log(\"handed \" + to_string(n))\n"
               "}\n"
               "RemoteExec(\"first\", \"fill\")\n";
    };
    const auto labels = [](const std::string& text, const std::string& flags) {
        std::string out;
        for (int i = 0; i < 16; ++i)
            out += "<object class=\"sizeritem\">" + flags + "<object class=\"wxStaticText\" name=\"l" +
                   std::to_string(i) + "\"><label>" + text + "</label></object></object>";
        return out;
    };
    const std::string book =
        inSizer("<object class=\"wxNotebook\"><object class=\"notebookpage\"><label>first</label><selected>1</selected>"
                "<object class=\"wxPanel\"><object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>" +
                inSizer("<object class=\"wxButton\"><label>x</label></object>") +
                "</object></object></object><object class=\"notebookpage\"><label>second</label>"
                "<object class=\"wxPanel\"><object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>" +
                labels(ideographs, "") + "</object></object></object></object>");
    struct Case {
        const char* what;
        std::string text;
        std::string done;  // the log's record once the script has done its work, if any
    };
    const Case cases[] = {
        {"four multi-line fields handed 63 lines of 4,095 tabs by the first answer",
         pageText(handed(tabs, 1), fields("")), "handed 1"},
        {"four multi-line fields handed 63 lines of x and a tab 2,048 times by the first answer",
         pageText(handed(xTabs, 1), fields("")), "handed 1"},
        {"16 labels of x and a tab 1,995 times", pageText("", labels(repeated("x\t", 1995), "")), ""},
        {"four multi-line fields 20 pixels wide handed 63 lines of 4,095 tabs",
         pageText(handed(tabs, 1), fields("<size>20,60</size>")), "handed 1"},
        {"four multi-line fields 20 pixels wide handed 63 lines of 4,095 tabs by 8 answers",
         pageText(handed(tabs, 8), fields("<size>20,60</size>")), "handed 8"},
        {"a book whose second page holds 16 labels of 3,990 ideographs", pageText("", book), ""},
        {"16 labels of 3,990 ideographs at the page's whole width",
         pageText("", labels(ideographs, "<flag>wxEXPAND</flag>")), ""},
    };
    sim::SimulatedAdminPages answering(server, sealed(pageText("")), kPassword, admin::kCipherIv);
    enum class End { Escape, Close, Sigterm };
    size_t opened = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(admin::pageRefusal(c.text), "") << c.what;
        ASSERT_EQ(admin::pageContentRefusal(c.text), "") << c.what;
        for (const End end : {End::Escape, End::Close, End::Sigterm}) {
            // Under a sanitizer, where each page costs several times as
            // much, each is opened once, the pages taking the three ends in
            // turn.
            if (kSanitized && static_cast<size_t>(end) != opened % 3) continue;
            SCOPED_TRACE(std::string(c.what) + (end == End::Escape ? ", Escape" : end == End::Close ? ", close" : ", SIGTERM"));
            if (client < 0) {
                pageSession = server.sessionCount();
                client = programrun::startProgram({ORVCLIENT_BINARY, "-c", config, "-l", log}, root, "", errors);
                ASSERT_TRUE(connected(pageSession)) << textOf(errors);
            }
            const size_t mark = logEnd();
            const Measured m = openMeasured(c.text, [&] {
                return c.done.empty() || textOf(log).find(c.done, mark) != std::string::npos ||
                       textOf(log).find(kClosedForItsBudget, mark) != std::string::npos;
            });
            ASSERT_GE(m.waitMs, 0) << textOf(log).substr(mark);
            EXPECT_FALSE(m.cutShort() && !budgetSpentByTheMachine(m.workAtStart)) << textOf(log).substr(mark);
            EXPECT_LT(m.waitMs, kLongestWait);
            EXPECT_LT(m.workMs, kLongestWork);
            const std::string said = textOf(log).substr(mark);
            if (said.find(kClosedForItsBudget) != std::string::npos) {
                std::printf("%-90s the control channel waited at most %lld ms (the window worked %lld ms of it), "
                            "closed for its budget\n",
                            c.what, m.waitMs, m.workMs);
                EXPECT_TRUE(budgetSpentByTheMachine(m.workAtStart)) << said;
                dismissMessage();
                continue;
            }
            EXPECT_EQ(said.find("script failed"), std::string::npos) << said;
            long long ms = -1, work = -1;
            const char* how = "";
            if (end == End::Escape) {
                const Escaped e = escapeCloses();
                ms = e.ms;
                work = e.workMs;
                how = "Escape";
            } else if (end == End::Close) {
                const long long before = workMs();
                const auto asked = Clock::now();
                ASSERT_TRUE(display::closeForeignWindow(kTitle));
                if (display::yieldUntil([] { return !display::foreignWindowShown(kTitle); }, std::chrono::seconds(30))) {
                    ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
                    work = workMs() - before;
                }
                how = "the window manager's close";
            } else {
                ms = endBySigterm();
                how = "SIGTERM";
                EXPECT_LT(ms, 10000);
            }
            std::printf("%-90s the control channel waited at most %lld ms (the window worked %lld ms of it), %s "
                        "ended it in %lld ms (the window worked %lld ms of it)\n",
                        c.what, m.waitMs, m.workMs, how, ms, work);
            EXPECT_GE(ms, 0) << how;
            if (end != End::Sigterm) {
                EXPECT_LT(work, kLongestEscapeWork) << how;
            }
        }
        ++opened;
    }
}

// The control channel's requests are handed out ahead of the window's idle
// layout, between two pieces of it, rather than once all of it is done: a
// page whose fields hold many thousands of short lines, which the window
// lays out for seconds a few dozen lines at a time, answers a request asked
// as it shows with little of that work done, and the rest of the layout
// goes on after the answer. (Without the hand-out the request waits for the
// whole layout, and the window has nothing left to do once it has
// answered.) Measured in the main thread's processor time, which a loaded
// machine does not stretch. The fields hold a quarter of the lines a page
// may: the script's one call takes about 0.15 s for them, where it took
// 0.5 s for the whole and, on a machine loaded many times over, ran past a
// call's 5 s limit; the window lays a quarter out for seconds all the same.
TEST_F(HostilePageContentTest, TheControlChannelIsAnsweredAheadOfTheWindowsLayout) {
    std::string fields;
    for (int i = 0; i < 4; ++i)
        fields += inSizer("<object class=\"wxTextCtrl\" name=\"f" + std::to_string(i) +
                          "\"><style>wxTE_MULTILINE</style></object>");
    const std::string script =
        "var lines = \"x\\n\"\nwhile (lines.size() < 65536) { lines += lines }\nvar text = wxString(lines)\n"
        "for (var i = 0; i < 4; ++i) { TextCtrl(\"f\" + to_string(i)).SetValue(text) }\nLog(\"filled\")\n";
    const size_t mark = logEnd();
    ASSERT_TRUE(server.send(0, sim::SimulatedAdminPages::pageMessage(sealed(pageText(script, fields)))));
    ASSERT_TRUE(typePassword());
    ASSERT_TRUE(logged("filled", mark)) << textOf(log).substr(mark);
    ASSERT_TRUE(display::yieldUntil([] { return display::foreignWindowShown(kTitle); }, kRecordWait));
    const long long asked = workMs();
    ASSERT_TRUE(controlAnswers("a page whose fields the window lays out"));
    const long long answered = workMs();
    // The window's work until it has nothing left to do: no work over a
    // few hundred milliseconds of its own.
    long long last = answered;
    for (int quiet = 0; quiet < 3;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long long now = workMs();
        quiet = now - last < 20 ? quiet + 1 : 0;
        last = now;
    }
    std::printf("the window worked %lld ms while the request waited, and %lld ms on its layout after the answer\n",
                answered - asked, last - answered);
    ASSERT_GT(last - asked, 500) << "the layout was too short to tell";
    EXPECT_GT(last - answered, answered - asked) << "the request waited for the window's layout";
}

// Pages within every bound of size whose values the loader would complain
// of by the million (a style or a sizer's flags of a million unknown names,
// a grid told 15,000 times that a row grows) open at once without them,
// saying once what was left out.
TEST_F(HostilePageContentTest, ValuesTheLoaderWouldComplainOfAreLeftOut) {
    std::string buttons, items, grids;
    for (int i = 0; i < 100; ++i)
        buttons += inSizer("<object class=\"wxButton\" name=\"b" + std::to_string(i) + "\"><label>b</label><style>" +
                           repeated("x|", 10000) + "</style></object>");
    for (int i = 0; i < 100; ++i)
        items += "<object class=\"sizeritem\"><flag>" + repeated("x|", 10000) +
                 "</flag><object class=\"wxButton\"><label>b</label></object></object>";
    for (int i = 0; i < 30; ++i)
        grids += inSizer("<object class=\"wxFlexGridSizer\"><cols>2</cols><growablerows>" + repeated("0,", 15000) +
                         "0</growablerows>" + inSizer("<object class=\"wxButton\"><label>x</label></object>") +
                         "</object>");
    const Page pages[] = {
        {"100 buttons whose style repeats an unknown name 10,000 times", pageText("", buttons),
         "values the layout loader would have complained of, left out of it: its wxButton \"b0\": 10000 names in its "
         "style the loader does not know (\"x\", ...)"},
        {"100 items of a sizer whose flags repeat an unknown name 10,000 times", pageText("", items),
         "values the layout loader would have complained of, left out of it: its sizeritem: 10000 names in its flag "
         "the loader does not know (\"x\", ...)"},
        {"30 grids told 15,000 times that their first row grows", pageText("", grids),
         "values the layout loader would have complained of, left out of it: its wxFlexGridSizer: 15000 entries of "
         "its growablerows not an index within its 1 rows or given again (\"0\")"},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.what);
        ASSERT_EQ(admin::pageRefusal(p.text), "") << "within the bounds of a page's shape";
        const size_t mark = logEnd();
        const Measured m = openMeasured(p.text);
        ASSERT_GE(m.waitMs, 0) << textOf(log).substr(mark);
        std::printf("%s: the control channel waited at most %lld ms (the window worked %lld ms of it)\n", p.what,
                    m.waitMs, m.workMs);
        EXPECT_LT(m.waitMs, kLongestWait);
        EXPECT_LT(m.workMs, kLongestWork);
        if (m.cutShort()) {
            EXPECT_TRUE(budgetSpentByTheMachine(m.workAtStart)) << textOf(log).substr(mark);
            if (m.refusedForItsBudget) dismissMessage();
            continue;
        }
        EXPECT_NE(textOf(log).find(p.why, mark), std::string::npos) << textOf(log).substr(mark);
        EXPECT_LT(textOf(log).size() - mark, 4000u) << "one record says it all";
        EXPECT_EQ(textOf(log).find("XRC error", mark), std::string::npos);
        EXPECT_GE(escapeCloses().ms, 0);
    }
}

// Pages whose texts, nests or books the toolkit takes many seconds to lay
// out are refused before anything is built: a letter with thousands of
// combining marks (in labels, wrapped or not, on buttons, as a list's
// items), letters that change direction at each one, scrolled windows
// nested 20 and 40 deep, a book of 490 pages each marked shown.
TEST_F(HostilePageContentTest, PagesCostlyToLayOutAreRefused) {
    const std::string accents = "a" + repeated("\xcc\x81", 3990);
    std::string alternating;
    for (int i = 0; i < 2000; ++i) alternating += "a\xd7\x90";
    std::string labels, wrapped, buttons, items, directions;
    for (int i = 0; i < 16; ++i) {
        labels += inSizer("<object class=\"wxStaticText\"><label>" + accents + "</label></object>");
        wrapped += inSizer("<object class=\"wxStaticText\"><label>" + accents + "</label><wrap>300</wrap></object>");
        buttons += inSizer("<object class=\"wxButton\"><label>" + accents + "</label></object>");
        directions += inSizer("<object class=\"wxStaticText\"><label>" + alternating + "</label></object>");
    }
    for (int i = 0; i < 500; ++i) items += "<item>a" + repeated("\xcc\x81", 120) + "</item>";
    const auto nested = [](int depth) {
        std::string inner = inSizer("<object class=\"wxButton\"><label>x</label></object>");
        for (int i = 0; i < depth; ++i)
            inner = inSizer("<object class=\"wxScrolledWindow\"><object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>" +
                            inner + "</object></object>");
        return inner;
    };
    const auto book = [](const std::string& cls, const std::string& page) {
        std::string pages;
        for (int i = 0; i < 490; ++i)
            pages += "<object class=\"" + page + "\"><label>p</label><selected>1</selected><object class=\"wxPanel\"/></object>";
        return inSizer("<object class=\"" + cls + "\">" + pages + "</object>");
    };
    const std::string marks = "a label of 3990 combining marks in a row, more than the 30 a text may have";
    refuseEach({
        {"16 labels of a letter and 3,990 accents", pageText("", labels), "its wxStaticText has " + marks},
        {"the same labels wrapped", pageText("", wrapped), "its wxStaticText has " + marks},
        {"the same on buttons", pageText("", buttons), "its wxButton has " + marks},
        {"a choice of 500 items of a letter and 120 accents",
         pageText("", inSizer("<object class=\"wxChoice\"><content>" + items + "</content></object>")),
         "its wxChoice has an item of 120 combining marks in a row, more than the 30 a text may have"},
        {"16 labels of 4,000 letters changing direction at each one", pageText("", directions),
         "its wxStaticText has a label of 131968 characters (its 3999 changes of script or direction counted as 32 "
         "each), more than the 4000 a text may have"},
        {"scrolled windows nested 20 deep", pageText("", nested(20)),
         "its wxScrolledWindow stands inside 4 scrolled windows, more than the 3 a scrolled window may stand in"},
        {"scrolled windows nested 40 deep", pageText("", nested(40)),
         "its wxScrolledWindow stands inside 4 scrolled windows, more than the 3 a scrolled window may stand in"},
        {"a choice book of 490 pages each marked shown", pageText("", book("wxChoicebook", "choicebookpage")),
         "its books have more than the 64 pages a page's books may have in all"},
        {"a list book of 490 pages", pageText("", book("wxListbook", "listbookpage")),
         "its books have more than the 64 pages a page's books may have in all"},
    });
}

// A page cannot keep its dialog from closing: not by disabling or hiding it
// in its layout or from its script, nor by controls that keep their keys or
// block what they send, nor by leaving no control to take the keys. Escape
// ends each page, and so does the window manager's close.
TEST_F(HostilePageContentTest, EscapeAndTheCloseButtonEndAPageWhateverItDoesToItsControls) {
    std::string disabled = pageText("");
    disabled.replace(disabled.find("<title>t</title>"), 16, "<title>t</title><enabled>0</enabled><hidden>1</hidden>");
    const std::string blocking =
        "<object class=\"sizeritem\"><object class=\"wxPanel\" name=\"p\"><exstyle>wxWS_EX_BLOCK_EVENTS</exstyle>"
        "<style>wxWANTS_CHARS</style><enabled>0</enabled><object class=\"wxBoxSizer\">"
        "<object class=\"sizeritem\"><object class=\"wxTextCtrl\" name=\"t\"><style>wxWANTS_CHARS|wxTE_PROCESS_ENTER"
        "</style><exstyle>wxWS_EX_BLOCK_EVENTS</exstyle><focused>1</focused></object></object></object></object></object>";
    struct Case {
        const char* what;
        std::string text;
        std::string record;  // that the log holds, if any
    };
    const Case cases[] = {
        {"a dialog disabled and hidden in its layout", disabled,
         "its wxDialog: the property enabled, as a page's dialog is always enabled and shown"},
        {"a dialog its script disables",
         pageText("var was = Enable(GetControl(\"mainDialog\"), false)\nLog(\"the dialog disabled: \" + to_string(was))\n"),
         "the dialog disabled: true"},
        {"controls that keep their keys and block what they send, then disabled",
         pageText("def buttonClicked(name) { }\nEnable(GetControl(\"goButton\"), false)\n", blocking), ""},
        {"no control that takes keys", pageText("Enable(GetControl(\"goButton\"), false)\n"), ""},
    };
    for (const Case& c : cases) {
        for (const bool escape : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (escape ? ", Escape" : ", the close button"));
            const size_t mark = logEnd();
            ASSERT_GE(openMeasured(c.text).waitMs, 0) << textOf(log).substr(mark);
            if (!c.record.empty()) {
                EXPECT_TRUE(logged(c.record, mark)) << textOf(log).substr(mark);
            }
            if (escape) {
                EXPECT_GE(escapeCloses().ms, 0) << display::saveScreenshot(nullptr, "admin-page-not-closed");
            } else {
                ASSERT_TRUE(display::closeForeignWindow(kTitle));
                EXPECT_TRUE(display::yieldUntil([] { return !display::foreignWindowShown(kTitle); },
                                                std::chrono::seconds(30)))
                    << display::saveScreenshot(nullptr, "admin-page-not-closed");
            }
            EXPECT_TRUE(controlAnswers(c.what));
        }
    }
}

// A SIGTERM ends the client at once whatever window of a page is open over
// the main window: its question, its prompt.
TEST_F(HostilePageContentTest, SigtermEndsTheClientWhileAPageWaitsForTheUser) {
    for (const char* script : {"YesNoMsgBox(\"Go on?\")\n", "GetTextInput(\"Name?\", \"x\")\n"}) {
        SCOPED_TRACE(script);
        if (client < 0) {
            client = programrun::startProgram({ORVCLIENT_BINARY, "-c", config, "-l", log}, root, "", errors);
            ASSERT_TRUE(connected(1));
        }
        ASSERT_TRUE(server.send(script[0] == 'Y' ? 0 : 1, sim::SimulatedAdminPages::pageMessage(sealed(pageText(script)))));
        ASSERT_TRUE(typePassword());
        ASSERT_TRUE(display::yieldUntil(
            [] { return display::foreignWindowShown("Orvane Client", display::WindowKind::Dialog); }, kRecordWait));
        const long long ms = endBySigterm();
        std::printf("SIGTERM while the page waits for the user: the client ended %lld ms later\n", ms);
        EXPECT_LT(ms, 10000);
    }
}

// The client without a log file shows its records in the log window. A page
// that logs after each answer of its server as much as a page may over its
// whole life (64 records of 4,096 characters) writes it once: its later
// records are left out and cost the window next to nothing, so the page
// stays open answer after answer, the window stays free, and a SIGTERM ends
// the client at once.
class HostileLogWindowTest : public HostileServerTest {
protected:
    void SetUp() override {
        logToFile = false;
        HostileServerTest::SetUp();
    }
};

TEST_F(HostileLogWindowTest, PageThatLogsAfterEachAnswerLeavesTheWindowFree) {
    sim::SimulatedAdminPages pages(server, sealed(pageText("")), kPassword, admin::kCipherIv);
    const char* title = "Nimbrel Configuration for Simulated Server";
    const std::string script =
        "var line = \"x\"\nwhile (line.size() < 4096) { line += line }\n"
        "def flood(result) {\n"
        "    RemoteExec(\"again\", \"flood\")\n"
        "    for (var i = 0; i < 64; ++i) { LogError(line) }\n"
        "}\n"
        "RemoteExec(\"first\", \"flood\")\n";
    // A hundred times what a page may log over its life. Had each call, or
    // each answer, the bound afresh, all of it would reach the log window,
    // whose work on each answer's records (a third of a second on a quiet
    // machine) spends the page's budget and closes it within a few dozen
    // answers; left out, the records cost each answer a few milliseconds.
    constexpr size_t kAnswers = 100;
    long long stall = 0, work = 0;
    bool open = false;
    size_t answered = 0;
    {
        StallProbe probe(root, dir.file("probe.txt"), client);
        ASSERT_TRUE(server.send(0, sim::SimulatedAdminPages::pageMessage(sealed(pageText(script)))));
        ASSERT_TRUE(typePassword());
        ASSERT_TRUE(display::yieldUntil([&] { return display::foreignWindowShown(title); }, kRecordWait));
        // Answers follow one another for as long as the page stays open.
        ASSERT_TRUE(display::yieldUntil(
            [&] { return pages.commands().size() > kAnswers || !display::foreignWindowShown(title); }, kRecordWait));
        open = display::foreignWindowShown(title);
        answered = pages.commands().size();
        const auto after = Clock::now();
        ASSERT_TRUE(display::yieldUntil([&] { return probe.answeredSince(after); }, kRecordWait));
        stall = probe.longestMs();
        work = probe.longestWorkMs();
    }
    display::saveScreenshot(nullptr, "admin-page-log-window");
    std::printf("a page that logs after each answer: %zu answers (%s), the control channel waited at most %lld ms "
                "(the window worked %lld ms of it)\n",
                answered, open ? "open" : "closed", stall, work);
    // The window's work while the channel waited is the page's cost; the
    // wait itself stretches with the machine's load.
    EXPECT_LT(work, 6000);
    EXPECT_LT(stall, 30000);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // What the toolkit and the script do costs several times as much there:
    // on a loaded machine the answers' own work may outrun the time they
    // leave free, and the client closes the page for its budget, saying so
    // to the user, as it closes any page too costly for it. The plain build
    // holds the page to its hundred answers.
    if (!open && display::yieldUntil(
                     [] { return display::foreignWindowShown("Orvane Client", display::WindowKind::Dialog); },
                     kRecordWait)) {
        std::printf("  closed for its budget after %zu answers, under the sanitizer\n", answered);
        dismissMessage();
        return;
    }
#endif
    EXPECT_TRUE(open) << "the page closed after " << answered << " answers";
    EXPECT_GT(answered, kAnswers);
    const long long ms = endBySigterm();
    std::printf("SIGTERM with the page open: the client ended %lld ms later\n", ms);
    EXPECT_LT(ms, 10000);
}

}  // namespace
