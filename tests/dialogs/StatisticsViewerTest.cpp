// The statistics window of the main window: opened once by ShowStatistics,
// its graph fed by the bus, "Log to file" appending one line per sample to a
// file in the documents folder of a temporary home, and the picture a user
// sees with three servers.

#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include <fstream>
#include <regex>

#include "DialogFixture.h"
#include "LatencyGraph.h"
#include "StatisticsFixture.h"
#include "StatisticsViewer.h"
#include "TemporaryHome.h"
#include "WindowPlacement.h"

namespace {

using statisticstest::postLatency;
using statisticstest::tickLogToFile;

// --- The lines ---

TEST(StatisticsLine, NameFieldIsQuotedAndNeverAFormula) {
    // Whatever the name holds, the field comes back in double quotes. A leading =, +, - or @ gets
    // an apostrophe inside the quotes, while the = in "a=b" stays as it is because only the first
    // character counts. Inner quotes are doubled. A line feed, carriage return or tab each turns
    // into one space, so "\r\t" leaves two.
    const struct {
        const char* name;
        const char* field;
    } cases[] = {
        {"Lab server", "\"Lab server\""},
        {"", "\"\""},
        {"=cmd|' /C calc'!A0", "\"'=cmd|' /C calc'!A0\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"a=b", "\"a=b\""},
        {"one, two", "\"one, two\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines\r\tand a tab", "\"two lines  and a tab\""},
    };
    for (const auto& c : cases) EXPECT_EQ(statisticsfile::nameField(wxString::FromUTF8(c.name)), c.field) << c.name;
    // Characters outside ASCII pass through unchanged; both sides are decoded from UTF-8, so the
    // comparison does not depend on the locale.
    EXPECT_EQ(statisticsfile::nameField(wxString::FromUTF8("Büro-Server")), wxString::FromUTF8("\"Büro-Server\""));
}

TEST(StatisticsLine, DateNameIdAndMillisecondsWithSixDecimals) {
    // The arguments run day, month, year, hour, minute, second: 5 January 2026, 14:03:07.
    const wxDateTime when(5, wxDateTime::Jan, 2026, 14, 3, 7);
    EXPECT_EQ(statisticsfile::line(when, "Lab server", 3, 12.5f), "2026-01-05 14:03:07,\"Lab server\",3,12.500000\n");
    // 65535 is the largest 16-bit id and must not turn negative. The seventh decimal is rounded,
    // not cut off: 0.1234567 becomes 0.123457.
    EXPECT_EQ(statisticsfile::line(when, "x", 65535, 0.1234567f), "2026-01-05 14:03:07,\"x\",65535,0.123457\n");
}

// --- The window ---

class StatisticsViewerTest : public DialogTest {
protected:
    // The fields below are initialized before SetUp runs, so the temporary home is in place before
    // the main window opens.
    void SetUp() override {
        DialogTest::SetUp();
        openWindow();
    }

    static std::vector<StatisticsViewer*> openViewers() {
        std::vector<StatisticsViewer*> found;
        // A closed top-level window stays in wxTopLevelWindows until its delayed deletion runs, so
        // those waiting in wxPendingDelete are left out.
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* viewer = dynamic_cast<StatisticsViewer*>(w); viewer && !wxPendingDelete.Member(viewer))
                found.push_back(viewer);
        return found;
    }
    // Returns nullptr for no window and also for two or more, so a non-null result proves that
    // exactly one is open.
    StatisticsViewer* showStatistics() {
        bus::post(EventId::ShowStatistics);
        testbus::pump();
        const auto viewers = openViewers();
        return viewers.size() == 1 ? viewers[0] : nullptr;
    }
    // Must stay declared before homeVariable, which is built from its path and is destroyed first.
    TempDir home{"orv-home"};
    TemporaryHome homeVariable{home.path};
};

TEST_F(StatisticsViewerTest, ShowStatisticsOpensOneWindowAndANewOneAfterClosing) {
    StatisticsViewer* viewer = showStatistics();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->IsShown());
    EXPECT_FALSE(viewer->IsModal());
    EXPECT_EQ(viewer->GetParent(), gui->mainFrame());
    EXPECT_EQ(viewer->GetTitle(), "Statistics");
    EXPECT_EQ(viewer->GetSize(), wxSize(600, 300));
    EXPECT_TRUE(viewer->GetWindowStyleFlag() & wxMAXIMIZE_BOX);
    EXPECT_TRUE(viewer->GetWindowStyleFlag() & wxRESIZE_BORDER);
    EXPECT_EQ(viewer->logToFileCheckBox()->GetLabel(), "Log to file");
    EXPECT_FALSE(viewer->logToFileCheckBox()->GetValue());
    EXPECT_EQ(viewer->csvPath().ToStdString(), home.file("orv_statistics.csv"));
    // Gives the first window an entry, so that the empty graph of the second one further down
    // means something.
    postLatency(1, 10, "Lab server");
    EXPECT_EQ(viewer->latencyGraph()->entries().size(), 1u);

    // A second request changes nothing.
    EXPECT_EQ(showStatistics(), viewer);

    // Close only queues the deletion and the yield lets it happen; the pointer must not be used
    // after that.
    viewer->Close();
    display::yield();
    EXPECT_TRUE(openViewers().empty());

    StatisticsViewer* fresh = showStatistics();
    ASSERT_NE(fresh, nullptr);
    // The new window could be given the address of the old one, so its fresh state is checked
    // instead of the pointer.
    EXPECT_TRUE(fresh->latencyGraph()->entries().empty());
    EXPECT_FALSE(fresh->isLogging());
}

TEST_F(StatisticsViewerTest, LogToFileAppendsOneQuotedLinePerSampleUntilSwitchedOff) {
    StatisticsViewer* viewer = showStatistics();
    ASSERT_NE(viewer, nullptr);
    const std::string path = home.file("orv_statistics.csv");
    postLatency(1, 11, "before");  // not logging yet

    tickLogToFile(viewer, true);
    EXPECT_TRUE(viewer->isLogging());
    EXPECT_EQ(viewer->logToFileCheckBox()->GetLabel(), "Logging data to " + path);
    postLatency(1, 12.5f, "Lab server");
    // One name with all the troublesome parts: a leading =, a comma, quotes and a line feed.
    // Unless the line feed is replaced, this sample would take up two lines and the count below
    // would be 4.
    postLatency(2, 7.25f, "=cmd|' /C calc'!A0,\"x\"\nnext");
    postLatency(1, 13, "Lab server");

    // Read while logging is still on, so samples may not be held back until the box is cleared or
    // the window closes.
    const auto lines = textFileLines(path);
    ASSERT_EQ(lines.size(), 3u) << readTextFile(path);
    const std::regex stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // The stamp takes 20 characters: 10 for the date, a space, 8 for the time and a comma. The
    // rest of the line starts at index 20.
    EXPECT_EQ(lines[0].substr(20), "\"Lab server\",1,12.500000");
    EXPECT_EQ(lines[1].substr(20), "\"'=cmd|' /C calc'!A0,\"\"x\"\" next\",2,7.250000");
    EXPECT_EQ(lines[2].substr(20), "\"Lab server\",1,13.000000");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps only the permission bits: the owner may read and write, nobody else may do
    // anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    tickLogToFile(viewer, false);
    EXPECT_EQ(viewer->logToFileCheckBox()->GetLabel(), "Log to file");
    postLatency(1, 14, "Lab server");
    EXPECT_EQ(textFileLines(path).size(), 3u);

    // Closing while logging: nothing after the close, nothing truncated.
    tickLogToFile(viewer, true);
    postLatency(1, 15, "Lab server");
    viewer->Close();
    display::yield();
    postLatency(1, 16, "Lab server");
    // The three earlier lines plus sample 15; sample 16 came after the close.
    EXPECT_EQ(textFileLines(path).size(), 4u);
}

TEST_F(StatisticsViewerTest, AFailingFileIsReportedOnceAndWrittenAgainWhenItWorks) {
    // A home folder that is not there yet.
    const std::string away = home.file("away");
    ::setenv("HOME", away.c_str(), 1);
    StatisticsViewer* viewer = showStatistics();
    ASSERT_NE(viewer, nullptr);
    const std::string path = away + "/orv_statistics.csv";
    ASSERT_EQ(viewer->csvPath().ToStdString(), path);
    tickLogToFile(viewer, true);

    {
        testbus::LogCapture log;
        // Three failures in a row may give only one report, and logging stays on, so later samples
        // try the file again.
        for (int i = 0; i < 3; ++i) postLatency(1, 10, "Lab server");
        EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                                [](const std::string& l) { return l.find("not written to") != std::string::npos; }),
                  1)
            << ::testing::PrintToString(log.lines);
        EXPECT_TRUE(log.contains(path));
        EXPECT_TRUE(viewer->isLogging());
    }

    ASSERT_EQ(::mkdir(away.c_str(), 0700), 0);
    postLatency(1, 11, "Lab server");
    // Only the sample posted after the folder appeared is there; the three that failed are
    // dropped, not queued.
    EXPECT_EQ(textFileLines(path).size(), 1u);

    // A link put in place of the file is not followed, and the next failure
    // is reported again.
    const std::string elsewhere = home.file("elsewhere");
    // The target exists and is writable, so a write that followed the link would succeed and show
    // up in the final check.
    std::ofstream(elsewhere) << "";
    // symlink fails when the name is already taken, so the real file has to go first.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
    testbus::LogCapture log;
    postLatency(1, 12, "Lab server");
    postLatency(1, 13, "Lab server");
    EXPECT_TRUE(log.contains("not written to")) << ::testing::PrintToString(log.lines);
    EXPECT_EQ(readTextFile(elsewhere), "");
}

TEST_F(StatisticsViewerTest, NothingIsWrittenIntoAnotherUsersFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    // Root can still write into the folder after this, so a refusal has to come from the check of
    // the owner, not from the file permissions.
    ASSERT_EQ(::chown(home.path.c_str(), 65534, 65534), 0);
    StatisticsViewer* viewer = showStatistics();
    ASSERT_NE(viewer, nullptr);
    tickLogToFile(viewer, true);
    testbus::LogCapture log;
    postLatency(1, 10, "Lab server");
    EXPECT_TRUE(log.contains("belongs to another user")) << ::testing::PrintToString(log.lines);
    // Not even an empty file may be left behind.
    EXPECT_FALSE(wxFileName::FileExists(viewer->csvPath()));
}

// What a user sees: three servers over a minute and a half, logging on.
TEST_F(StatisticsViewerTest, ScreenshotWithThreeConnections) {
    display::WindowManager manager;
    gui->start();
    StatisticsViewer* viewer = showStatistics();
    ASSERT_NE(viewer, nullptr);
    const struct {
        uint16_t id;
        const char* name;
        float base;
        float swing;
    } servers[] = {{1, "Lab server", 4.0f, 1.5f}, {2, "Office (TLS)", 18.0f, 6.0f}, {5, "Zelvio 123-456-789", 31.0f, 4.0f}};
    // The curves stay apart: 2.5 to 5.5, 12 to 24 and 27 to 35. Adding the id to the angle shifts
    // their phases.
    for (int step = 0; step < 30; ++step)
        for (const auto& s : servers)
            if (s.id != 2 || step >= 8)  // the second one connected later
                postLatency(s.id, s.base + s.swing * static_cast<float>(std::sin(step * 0.7 + s.id)), s.name);
    // Ticked after the samples, so none of them is logged; the picture shows the label with the
    // path.
    tickLogToFile(viewer, true);
    EXPECT_EQ(viewer->latencyGraph()->entries().size(), 3u);
    ASSERT_TRUE(display::waitUntilMapped(viewer));
    // Mapped by the window manager, it passes through a few pixels first.
    ASSERT_TRUE(display::yieldUntil([&] { return !isPassingSize(viewer->GetSize()); }));

    const std::string shot = display::saveScreenshot(viewer, "statistics-window");
    ASSERT_FALSE(shot.empty());
    std::printf("statistics window: %s (window manager %s)\n", shot.c_str(),
                manager.running() ? "running" : "missing");
}

}  // namespace
