#include <gtest/gtest.h>

#include <thread>

#include "BusHarness.h"
#include "MemoryCustomLog.h"
#include "ScopedLogTarget.h"

namespace {

// Stands in for the log window: records what the target announces.
struct LogWindowStandIn : wxEvtHandler {
    LogWindowStandIn() {
        bindings.bind(EventId::LogItemAdded, &LogWindowStandIn::handleLogItem, this);
        bindings.bind(EventId::ClearLogText, &LogWindowStandIn::handleClearLogText, this);
        bindings.bind(EventId::ClearLog, &LogWindowStandIn::handleClearLog, this);
    }
    void handleLogItem(wxThreadEvent& e) {
        if (auto item = bus::payloadIf<LogItemEvent>(e)) items.push_back(*item);
    }
    void handleClearLogText(wxThreadEvent&) { ++clears; }
    // Bound before the target, so it sees ClearLog only if the target passes it on.
    void handleClearLog(wxThreadEvent&) { ++clearLogsSeen; }

    std::vector<LogItemEvent> items;
    int clears = 0;
    int clearLogsSeen = 0;
    // Declared last, so it is destroyed first, while the list and counters its handlers write
    // still exist.
    bus::Bindings bindings;
};

std::vector<std::string> messages(const std::vector<LogItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.message().ToStdString());
    return out;
}

TEST(MemoryCustomLogTest, EveryRecordIsKeptAndAnnouncedWithItsLevelAndSource) {
    LogWindowStandIn window;
    ScopedLogTarget<MemoryCustomLog> target(new MemoryCustomLog);

    wxLogWarning("%s", "disk almost full");
    // Must stay directly below the warning: __LINE__ minus one is the line that record has to
    // carry.
    const int line = __LINE__ - 1;
    // The %n is in the argument, not in the format, so it must come out as plain text.
    wxLogMessage("%s", "100%n done");
    std::thread worker([] { wxLogError("%s", "from a worker"); });
    // Joined before the next check, and started after the two calls above, so the worker's record
    // is the third.
    worker.join();
    ASSERT_TRUE(testbus::pumpUntil([&] { return window.items.size() >= 3; }));

    EXPECT_EQ(messages(target.log->keptRecords()),
              (std::vector<std::string>{"disk almost full", "100%n done", "from a worker"}));
    ASSERT_EQ(window.items.size(), 3u);
    EXPECT_EQ(window.items[0].level, static_cast<wxLogLevel>(wxLOG_Warning));
    EXPECT_EQ(window.items[0].message, "disk almost full");
    EXPECT_EQ(window.items[0].info.line, line);
    EXPECT_NE(std::string(window.items[0].info.filename).find("MemoryCustomLogTest.cpp"), std::string::npos);
    EXPECT_EQ(window.items[1].level, static_cast<wxLogLevel>(wxLOG_Message));
    EXPECT_EQ(window.items[2].level, static_cast<wxLogLevel>(wxLOG_Error));
}

TEST(MemoryCustomLogTest, ClearEmptiesTheListEvenWhenEmptyAndIsNotPassedOn) {
    LogWindowStandIn window;
    ScopedLogTarget<MemoryCustomLog> target(new MemoryCustomLog);

    // Nothing is kept yet, but the window must still be told to clear.
    bus::post(EventId::ClearLog);
    ASSERT_TRUE(testbus::pumpUntil([&] { return window.clears == 1; }));

    wxLogMessage("%s", "one");
    wxLogMessage("%s", "two");
    bus::post(EventId::ClearLog);
    ASSERT_TRUE(testbus::pumpUntil([&] { return window.clears == 2; }));
    EXPECT_TRUE(target.log->keptRecords().empty());

    wxLogMessage("%s", "after clear");
    ASSERT_TRUE(testbus::pumpUntil([&] { return window.items.size() == 3; }));
    EXPECT_EQ(messages(target.log->keptRecords()), std::vector<std::string>{"after clear"});
    EXPECT_EQ(window.items.back().message, "after clear");
    EXPECT_EQ(window.clearLogsSeen, 0);
}

TEST(MemoryCustomLogTest, KeepsOnlyTheNewestRecordsButAnnouncesAll) {
    LogWindowStandIn window;
    ScopedLogTarget<MemoryCustomLog> target(new MemoryCustomLog(3));
    // With room for 3, records 1 and 2 leave the kept list but are still announced.
    for (int i = 1; i <= 5; ++i) wxLogMessage("record %d", i);
    ASSERT_TRUE(testbus::pumpUntil([&] { return window.items.size() == 5; }));
    EXPECT_EQ(messages(target.log->keptRecords()),
              (std::vector<std::string>{"record 3", "record 4", "record 5"}));
}

// The target is gone before ClearLog is posted, so the event reaches the window's older handler
// and no clear is announced.
TEST(MemoryCustomLogTest, UnbindsItsClearHandlerWhenDestroyed) {
    LogWindowStandIn window;
    { ScopedLogTarget<MemoryCustomLog> target(new MemoryCustomLog); }
    bus::post(EventId::ClearLog);
    ASSERT_TRUE(testbus::pumpUntil([&] { return window.clearLogsSeen == 1; }));
    EXPECT_EQ(window.clears, 0);
}

}  // namespace
