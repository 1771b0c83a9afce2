// Records logged from short-lived threads the toolkit did not start: they
// reach the log target in their order, and the threads leave no memory behind.

#include <gtest/gtest.h>
#include <malloc.h>
#include <wx/log.h>

#include <string>
#include <thread>

#include "BusHarness.h"

namespace {

// Bytes the allocator has handed out and not had back, over all its arenas.
long heapInUse() { return static_cast<long>(mallinfo2().uordblks); }

TEST(ThreadLogTest, ShortLivedThreadsThatLogLeaveNothingBehind) {
    if (heapInUse() == 0) GTEST_SKIP() << "the allocator does not count (sanitizer build)";
    testbus::LogCapture log;
    // One thread after another, each logging one record and ending.
    auto burst = [&](int threads) {
        for (int i = 0; i < threads; ++i)
            std::thread([i] { wxLogMessage("record %d of a short-lived thread", i); }).join();
        EXPECT_TRUE(testbus::pumpUntil([&] { return log.lines.size() >= static_cast<size_t>(threads); }));
        for (int i = 0; i < threads; ++i)
            EXPECT_NE(log.lines.at(static_cast<size_t>(i)).find("record " + std::to_string(i) + " of"),
                      std::string::npos);
        log.lines.clear();
        log.lines.shrink_to_fit();
    };
    burst(50);  // the first use of everything, before the count starts
    const long before = heapInUse();
    burst(500);
    const long grown = heapInUse() - before;
    // The toolkit's state for each thread that logs was about 2 kB, kept for good.
    RecordProperty("bytes_per_thread", static_cast<int>(grown / 500));
    EXPECT_LT(grown, 500 * 100) << grown / 500 << " bytes per thread";
}

TEST(ThreadLogTest, QuietThreadsAndTheMainThreadKeepTheirOrder) {
    testbus::LogCapture log;
    wxLogMessage("main first");
    std::thread([] {
        wxLogMessage("worker one");
        {
            wxLogNull quiet;
            wxLogMessage("never seen");
        }
        wxLogMessage("worker two");
    }).join();
    // The main thread's next record comes after what the worker logged before it.
    wxLogMessage("main last");
    testbus::pump();
    std::vector<std::string> texts;
    for (const std::string& line : log.lines)
        for (const char* text : {"main first", "worker one", "never seen", "worker two", "main last"})
            if (line.find(text) != std::string::npos) texts.push_back(text);
    EXPECT_EQ(texts, (std::vector<std::string>{"main first", "worker one", "worker two", "main last"}));
}

}  // namespace
