#include <wx/clipbrd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "BusRecorder.h"
#include "LanguageScope.h"
#include "LogLine.h"
#include "MemoryCustomLog.h"
#include "Payloads.h"
#include "ThreadTime.h"
#include "Translation.h"
#include "WindowFixture.h"

namespace {

class LogWindowTest : public WindowTest {
protected:
    CustomLogViewerController& log() { return *gui->logViewer(); }
    wxString text() { return log().logTextCtrl->GetValue(); }
    bool shown() { return log().dialog->IsShown(); }

    void postRecord(wxLogLevel level, const wxString& message, std::time_t when) {
        wxLogRecordInfo info;
        info.timestampMS = static_cast<wxLongLong_t>(when) * 1000 + 999;
        info.timestamp = when;
        bus::post<EventId::LogItemAdded>(LogItemEvent(level, message, info));
        testbus::pump();
    }
};

TEST_F(LogWindowTest, RecordsBecomeLinesAndWarningsBringTheWindowUp) {
    openWindow();
    gui->start();
    const std::time_t when = 1765700000;
    struct Case {
        wxLogLevel level;
        const char* prefix;
        bool popsUp;
    } cases[] = {{wxLOG_Info, "INFO  :", false},    {wxLOG_Message, "INFO  :", false},
                 {wxLOG_Status, "INFO  :", false},  {wxLOG_Debug, "INFO  :", false},
                 {wxLOG_Warning, "WARN  :", true},  {wxLOG_Error, "ERROR :", true},
                 {wxLOG_FatalError, "FATAL :", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        log().dialog->Hide();
        bus::post(EventId::ClearLogText);
        testbus::pump();
        postRecord(c.level, "disk full", when);
        EXPECT_EQ(text(), formatLogLine(when, c.level, "disk full") + "\n") << "own time stamp, whole seconds";
        EXPECT_TRUE(text().Contains(wxString(" ") + c.prefix + "disk full\n"));
        EXPECT_EQ(shown(), c.popsUp);
    }
}

TEST_F(LogWindowTest, LongLinesWrapInsideTheWindow) {
    openWindow();
    gui->start();
    postRecord(wxLOG_Warning,
               "Connection 3 (Lab server) receiving msg data didnt complete due to error 110, Connection timed out; "
               "the server at 192.0.2.10:7575 will be asked again at the next refresh",
               1765700000);
    ASSERT_TRUE(display::waitUntilMapped(log().dialog));
    wxTextCtrl& control = *log().logTextCtrl;
    const wxPoint first = control.PositionToCoords(0);
    const wxPoint last = control.PositionToCoords(control.GetLastPosition() - 1);
    EXPECT_LT(last.x, control.GetClientSize().x) << "the end of the line can be seen";
    EXPECT_GT(last.y, first.y) << "it went on a row below";
}

// A record of one word far longer than a line costs the window no more to
// lay out than a record of as many characters in ordinary words: the
// toolkit's default wrap breaks such a word inside as well, measuring it
// again from its start for each break, which made records of one word of
// 4,000 characters cost about ten times ordinary ones and held the window
// for seconds. Both kinds are laid out in turn in the same run, each costed
// by the processor time it took and the cheapest of five tries kept.
TEST_F(LogWindowTest, RecordsOfOneLongWordCostNoMoreThanRecordsOfWords) {
    openWindow();
    gui->start();
    bus::post(EventId::ShowLogViewer);
    testbus::pump();
    ASSERT_TRUE(display::waitUntilMapped(log().dialog));
    const wxString word(4000, 'x');
    wxString words;
    while (words.length() < word.length()) words += "record ";
    words.Truncate(word.length());
    constexpr int kRecords = 30;
    wxLogRecordInfo info;
    info.timestamp = 1765700000;
    // From an empty window to all of them laid out in the shown window (the
    // toolkit lays a text out while the event queue is run).
    const auto layOut = [&](const wxString& message) {
        bus::post(EventId::ClearLogText);
        testbus::pump();
        display::settle();
        const auto start = threadTime();
        for (int i = 0; i < kRecords; ++i) bus::post<EventId::LogItemAdded>(LogItemEvent(wxLOG_Message, message, info));
        testbus::pump();
        display::settle();
        return std::chrono::duration_cast<std::chrono::microseconds>(threadTime() - start);
    };
    auto oneWord = std::chrono::microseconds::max(), ordinary = std::chrono::microseconds::max();
    for (int round = 0; round < 5; ++round) {
        oneWord = std::min(oneWord, layOut(word));
        ordinary = std::min(ordinary, layOut(words));
    }
    ASSERT_EQ(text().Freq('\n'), kRecords) << "the records are in the window";
    std::printf("%d records of 4,000 characters laid out: one word each %lld us, ordinary words %lld us\n", kRecords,
                static_cast<long long>(oneWord.count()), static_cast<long long>(ordinary.count()));
    EXPECT_LT(oneWord, 4 * ordinary);
}

TEST_F(LogWindowTest, TheInMemoryLogFeedsTheWindowAndClearEmptiesBoth) {
    openWindow();
    gui->start();
    auto* memory = new MemoryCustomLog;
    wxLog* previous = wxLog::SetActiveTarget(memory);
    wxLogMessage("first line");
    testbus::pump();
    EXPECT_TRUE(text().EndsWith("INFO  :first line\n"));
    EXPECT_FALSE(shown());
    wxLogWarning("second line");
    testbus::pump();
    EXPECT_TRUE(text().EndsWith("WARN  :second line\n"));
    EXPECT_TRUE(shown());
    EXPECT_EQ(text().Freq('\n'), 2);

    BusRecorder recorder({EventId::ClearLog});
    wxCommandEvent click(wxEVT_BUTTON, log().clearButton->GetId());
    click.SetEventObject(log().clearButton);
    log().clearButton->ProcessWindowEvent(click);
    testbus::pump();
    EXPECT_EQ(recorder.count(EventId::ClearLog), 1);
    EXPECT_EQ(text(), "");
    EXPECT_TRUE(memory->keptRecords().empty());

    delete wxLog::SetActiveTarget(previous);
}

// The window holds the newest records, as many as the in-memory log keeps,
// however long the client runs; records of several lines and of letters
// beyond ASCII are cut as whole records.
TEST_F(LogWindowTest, TheWindowKeepsTheNewestRecordsAsTheMemoryLogDoes) {
    openWindow();
    gui->start();
    const std::time_t when = 1765700000;
    wxLogRecordInfo info;
    info.timestamp = when;
    const size_t kept = CustomLogViewerController::kKeptRecords;
    ASSERT_EQ(kept, MemoryCustomLog::kDefaultLimit);
    const size_t total = kept + kept / 2;
    std::vector<wxString> lines;
    for (size_t i = 0; i < total; ++i) {
        const wxString message = "record " + std::to_string(i) + (i % 3 ? wxString() : wxString::FromUTF8("\n\xc3\xbc" "brig"));
        lines.push_back(formatLogLine(when, wxLOG_Message, message) + "\n");
        bus::post<EventId::LogItemAdded>(LogItemEvent(wxLOG_Message, message, info));
        if (i % 500 == 0) testbus::pump();
    }
    testbus::pump();
    const wxString all = text();
    // The text is the last records, whole, from the first one it holds.
    const wxString prefix = formatLogLine(when, wxLOG_Message, "record ");
    ASSERT_TRUE(all.StartsWith(prefix)) << all.Left(80);
    unsigned long first = 0;
    ASSERT_TRUE(all.Mid(prefix.length()).BeforeFirst('\n').ToULong(&first)) << all.Left(80);
    wxString expected;
    for (size_t i = first; i < total; ++i) expected += lines[i];
    EXPECT_TRUE(all == expected) << "the window's text is not the newest records, whole";
    EXPECT_LE(total - first, kept);
    EXPECT_GE(total - first, kept - kept / 10);

    bus::post(EventId::ClearLogText);
    testbus::pump();
    EXPECT_EQ(text(), "");
}

// The boxes of a page refused or closed send the user to the log window by
// the title it shows, in every language of the client (they said "the log"
// of a window titled "System Messages").
TEST_F(LogWindowTest, PageBoxesNameTheLogWindowByItsTitleInEveryLanguage) {
    for (const LanguageInfo& language : supportedLanguages()) {
        SCOPED_TRACE(language.code);
        LanguageScope scope(language.code);
        openWindow();
        const wxString title = log().dialog->GetTitle();
        EXPECT_EQ(title, translate("SYSTEM_MESSAGES_DIALOG_TITLE"));
        for (const char* key : {"ADMIN_PAGE_REFUSED", "ADMIN_PAGE_TOO_BUSY"}) {
            const wxString box = fillPlaces(translate(key), {"Lab"});
            EXPECT_TRUE(box.Contains(title)) << key << ": " << box << " does not name " << title;
        }
        closeWindow();
    }
}

TEST_F(LogWindowTest, RedirectedLogShowsOnlyWhereItWent) {
    struct Case {
        const char* target;
        const char* note;
    } cases[] = {{"/var/log/orv %s.log", "This log has been redirected to /var/log/orv %s.log"},
                 {"OSEventLog", "The log has been redirected to syslog"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        openWindow({}, c.target);
        EXPECT_EQ(text(), c.note);
        EXPECT_FALSE(log().clearButton->IsEnabled());
        EXPECT_FALSE(log().copyButton->IsEnabled());
        EXPECT_TRUE(log().closeButton->IsEnabled());
        closeWindow();
    }
    openWindow();
    EXPECT_EQ(text(), "");
    EXPECT_TRUE(log().clearButton->IsEnabled());
    EXPECT_TRUE(log().copyButton->IsEnabled());
}

TEST_F(LogWindowTest, SizePlacementCloseAndCopy) {
    struct Placement {
        const char* x;
        const char* y;
        wxPoint at;
    } placements[] = {{"700", "500", {900, 470}},     // beside the restored frame
                      {"700", "10", {900, 0}},        // not above the screen
                      {"1800", "500", {1920 - 550, 470}}};  // not beyond its right edge
    for (const Placement& p : placements) {
        openWindow({{"/General/MainFrameX", p.x},
                    {"/General/MainFrameY", p.y},
                    {"/General/MainFrameWidth", "400"},
                    {"/General/MainFrameHeight", "250"}});
        EXPECT_EQ(log().dialog->GetSize(), wxSize(550, 250));
        EXPECT_EQ(log().dialog->GetPosition(), p.at) << p.x << "," << p.y;
        closeWindow();
    }
    openWindow();
    gui->start();

    bus::post(EventId::ShowLogViewer);
    testbus::pump();
    EXPECT_TRUE(shown());
    ASSERT_TRUE(display::waitUntilMapped(log().dialog));
    EXPECT_FALSE(log().dialog->Close()) << "the title bar's close only hides";
    display::yield();
    EXPECT_FALSE(shown());
    bus::post(EventId::ShowLogViewer);
    testbus::pump();
    wxCommandEvent close(wxEVT_BUTTON, log().closeButton->GetId());
    close.SetEventObject(log().closeButton);
    log().closeButton->ProcessWindowEvent(close);
    EXPECT_FALSE(shown());

    postRecord(wxLOG_Message, "copied text", 1765700000);
    wxCommandEvent copy(wxEVT_BUTTON, log().copyButton->GetId());
    copy.SetEventObject(log().copyButton);
    log().copyButton->ProcessWindowEvent(copy);
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    EXPECT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    EXPECT_EQ(data.GetText(), text());
}

}  // namespace
