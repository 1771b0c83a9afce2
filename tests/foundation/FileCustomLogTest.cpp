/*
 * Checks the log target that writes to a file: its line format, the escaping of control
 * characters, appending, clearing, and what happens when the file cannot be opened. Most tests
 * install the target through ScopedLogTarget on a path in a temporary directory, log through the
 * wx functions and read the file back with linesOf. Clearing and the message box about a failed
 * open travel over the event bus, so they take effect only once the test pumps.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "BusHarness.h"
#include "FileCustomLog.h"
#include "LogLine.h"
#include "Payloads.h"
#include "ScopedLogTarget.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// The file's lines with their "YYYY-MM-DD HH:MM:SS " stamp checked and cut off.
std::vector<std::string> linesOf(const std::string& path) {
    // Only the shape of the stamp is checked, because the time of writing is not known to the
    // test.
    static const std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ");
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(all, line)) {
        std::smatch m;
        // A line without a stamp is kept and marked, so it shows up in the comparison. One test
        // relies on this for text that was in the file before the log.
        if (!std::regex_search(line, m, stamp)) {
            lines.push_back("no stamp: " + line);
            continue;
        }
        lines.push_back(m.suffix());
    }
    // getline gives the same result with or without a final line end, so a missing one is reported
    // as an extra entry.
    if (!all.str().empty() && all.str().back() != '\n') lines.push_back("unterminated");
    return lines;
}

struct MessageBoxes : wxEvtHandler {
    // Has to be bound before the pump that hands out the event. The boxes are recorded here and
    // not displayed.
    MessageBoxes() { bindings.bind(EventId::DisplaySingleMessageBox, &MessageBoxes::handle, this); }
    void handle(wxThreadEvent& e) {
        if (auto box = bus::payloadIf<MessageBoxEvent>(e)) shown.push_back(*box);
    }
    std::vector<MessageBoxEvent> shown;
    bus::Bindings bindings;
};

// Short names are padded before the colon, as in "WARN  :", so that messages line up. The levels
// below a warning share one prefix.
TEST(LogLineTest, LevelPrefixesAreSevenCharacters) {
    struct Case {
        wxLogLevel level;
        const char* prefix;
    } cases[] = {
        {wxLOG_FatalError, "FATAL :"}, {wxLOG_Error, "ERROR :"}, {wxLOG_Warning, "WARN  :"},
        {wxLOG_Message, "INFO  :"},    {wxLOG_Status, "INFO  :"}, {wxLOG_Info, "INFO  :"},
        {wxLOG_Debug, "INFO  :"},      {wxLOG_Trace, "INFO  :"},
    };
    for (const auto& c : cases) EXPECT_STREQ(logLevelPrefix(c.level), c.prefix) << c.level;

    // 2024-03-05 07:08:09 local time.
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024. With tm_isdst at
    // -1, mktime works out daylight saving itself, and the expected text holds in any time zone.
    t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 5, t.tm_hour = 7, t.tm_min = 8, t.tm_sec = 9, t.tm_isdst = -1;
    EXPECT_EQ(formatLogLine(std::mktime(&t), wxLOG_Warning, "disk full"), "2024-03-05 07:08:09 WARN  :disk full");
}

TEST(FileCustomLogTest, WritesOneLinePerRecordAfterLogStarted) {
    TempDir dir("orv-filelog");
    const std::string file = dir.path + "/client.log";
    {
        // The inner scope removes the target before the file is read.
        ScopedLogTarget<FileCustomLog> target(new FileCustomLog(file));
        EXPECT_TRUE(target.log->isOpen());
        wxLogError("%s", "cannot bind");
        wxLogWarning("%s", "slow server");
        wxLogMessage("%s", "100%n done %s");  // a record's text is never a format
        wxLogInfo("%s", "detail");
        // Passed straight to the target because wxLogFatalError would abort the test program.
        target.log->LogRecord(wxLOG_FatalError, "going down", wxLogRecordInfo());
        logStartupRecord("Orvane Client", "6.0.2");
    }
    const auto lines = linesOf(file);
    // One line for the start of the log and six for the records. The assertion stops the test
    // here, as the lines below index into the list.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "INFO  :Log Started");
    EXPECT_EQ(lines[1], "ERROR :cannot bind");
    EXPECT_EQ(lines[2], "WARN  :slow server");
    EXPECT_EQ(lines[3], "INFO  :100%n done %s");
    EXPECT_EQ(lines[4], "INFO  :detail");
    EXPECT_EQ(lines[5], "FATAL :going down");
    EXPECT_TRUE(std::regex_match(
        lines[6], std::regex("INFO  :Orvane Client 6\\.0\\.2 starting \\(Compiled: [A-Z][a-z]{2} [ 0-9]\\d \\d{4} "
                             "\\d{2}:\\d{2}:\\d{2}\\)")))
        << lines[6];
}

TEST(FileCustomLogTest, TextFromOutsideCannotForgeLines) {
    TempDir dir("orv-filelog");
    const std::string file = dir.path + "/client.log";
    {
        ScopedLogTarget<FileCustomLog> target(new FileCustomLog(file));
        // What a server's message box text becomes in a client without a window.
        wxLogMessage("%s", "Maintenance tonight\n2026-01-01 00:00:00 ERROR :forged\r\nbell\a tab\t del\x7f");
        // The accented letter is printable and must stay as it is, while U+2028, a line separator,
        // has to be escaped.
        wxLogMessage("%s", wxString::FromUTF8("caf\xC3\xA9 line\xE2\x80\xA8sep"));
        // Code points UTF-8 cannot carry, which a server's text may hold.
        wxLogMessage("%s", wxString("beyond ") + wxUniChar(0x110000) + " surrogate " + wxUniChar(0xDC00));
    }
    // One entry per record is the point: line ends and control characters appear as visible
    // escapes, such as a backslash and n for a newline or \x07 for the bell, so the forged line
    // stays part of the message that carried it.
    EXPECT_EQ(linesOf(file),
              (std::vector<std::string>{"INFO  :Log Started",
                                        "INFO  :Maintenance tonight\\n2026-01-01 00:00:00 ERROR :forged\\r\\nbell\\x07 "
                                        "tab\\t del\\x7f",
                                        "INFO  :caf\xC3\xA9 line\\u2028sep",
                                        "INFO  :beyond \\U00110000 surrogate \\udc00"}));
}

TEST(FileCustomLogTest, ExistingFileIsAppendedToAndClearStartsANewOne) {
    TempDir dir("orv-filelog");
    const std::string file = dir.path + "/client.log";
    // The temporary stream is closed at the end of this statement, so its text is in the file
    // before the log opens it.
    std::ofstream(file) << "kept from before\n";
    { ScopedLogTarget<FileCustomLog> first(new FileCustomLog(file)); }
    {
        ScopedLogTarget<FileCustomLog> second(new FileCustomLog(file));
        wxLogMessage("%s", "second run");
    }
    // The earlier text is still there, and both openings have added their own start line.
    EXPECT_EQ(linesOf(file), (std::vector<std::string>{"no stamp: kept from before", "INFO  :Log Started",
                                                       "INFO  :Log Started", "INFO  :second run"}));

    ScopedLogTarget<FileCustomLog> target(new FileCustomLog(file));
    wxLogMessage("%s", "before clear");
    // The request is only queued here; the file is emptied during the pump.
    bus::post(EventId::ClearLog);
    testbus::pump();
    EXPECT_EQ(linesOf(file), std::vector<std::string>{"INFO  :Log Started"});
    // Shows that the target writes to the new file after a clear and not to the old one.
    wxLogMessage("%s", "after clear");
    EXPECT_EQ(linesOf(file), (std::vector<std::string>{"INFO  :Log Started", "INFO  :after clear"}));
}

TEST(FileCustomLogTest, UnopenableFileGivesOneMessageBoxThenStandardError) {
    TempDir dir("orv-filelog");
    // The parent directory does not exist, so opening fails with ENOENT, the 2 in the message
    // below.
    const std::string file = dir.path + "/missing-dir/client.log";
    MessageBoxes boxes;
    // Capturing starts before the target is created, so that output from the failed opening is
    // taken in as well.
    testing::internal::CaptureStderr();
    {
        ScopedLogTarget<FileCustomLog> target(new FileCustomLog(file));
        EXPECT_FALSE(target.log->isOpen());
        wxLogError("%s", "still reported");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(testbus::pumpUntil([&] { return !boxes.shown.empty(); }));
    // Gives a second message box the chance to arrive before the count is checked. The record
    // logged after the failure must not cause one.
    testbus::pump();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].message, wxString("The log file " + file + " cannot be opened (2)"));
    EXPECT_EQ(boxes.shown[0].style, MessageBoxEvent::kError);
    EXPECT_TRUE(std::regex_search(err, std::regex("\\d{2}:\\d{2}:\\d{2} ERROR :still reported\n")));
    EXPECT_FALSE(fs::exists(file));
}

TEST(FileCustomLogTest, PipeWithoutReaderIsRefusedInsteadOfHanging) {
    TempDir dir("orv-filelog");
    const std::string fifo = dir.path + "/fifo";
    // Opening a pipe for writing normally blocks until a reader appears. Without blocking it fails
    // at once with ENXIO, the 6 expected below.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    MessageBoxes boxes;
    testing::internal::CaptureStderr();
    { ScopedLogTarget<FileCustomLog> target(new FileCustomLog(fifo)); EXPECT_FALSE(target.log->isOpen()); }
    // The text is not needed, but the capture has to be ended before another test can start one.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(testbus::pumpUntil([&] { return !boxes.shown.empty(); }));
    EXPECT_EQ(boxes.shown[0].message, wxString("The log file " + fifo + " cannot be opened (6)"));
}

TEST(FileCustomLogTest, ClearOfALogSentToADeviceDoesNotDeleteTheDevice) {
    // Clearing must not replace what is at this path by a new file. The path has to remain a
    // character device afterwards, with the log still open.
    ScopedLogTarget<FileCustomLog> target(new FileCustomLog("/dev/null"));
    ASSERT_TRUE(target.log->isOpen());
    bus::post(EventId::ClearLog);
    testbus::pump();
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(target.log->isOpen());
}

}  // namespace
