#include <gtest/gtest.h>
#include <wx/evtloop.h>

#include <chrono>
#include <vector>

#include "DelayedActions.h"
#include "ThreadTime.h"

namespace {

using std::chrono::milliseconds;

// Runs a real event loop until `stop` is called from an action.
struct Loop {
    wxConsoleEventLoop loop;
    void run() {
        wxEventLoopActivator active(&loop);
        loop.Run();
    }
    void stop() { loop.Exit(0); }
};

TEST(DelayedActionsTest, ActionsRunInDueOrderOnTheLoop) {
    Loop loop;
    DelayedActions delayed;
    std::vector<int> ran;
    delayed.after(milliseconds(60), [&] {
        ran.push_back(3);
        loop.stop();
    });
    delayed.after(milliseconds(20), [&] {
        ran.push_back(2);
        // An action may schedule another one.
        delayed.after(milliseconds(0), [&] { ran.push_back(25); });
    });
    delayed.after(milliseconds(0), [&] { ran.push_back(1); });
    EXPECT_EQ(delayed.pending(), 3u);
    loop.run();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 25, 3}));
    EXPECT_EQ(delayed.pending(), 0u);
}

TEST(DelayedActionsTest, CancelledActionsNeverRun) {
    Loop loop;
    std::vector<int> ran;
    {
        DelayedActions delayed;
        delayed.after(milliseconds(10), [&] { ran.push_back(1); });
        delayed.after(milliseconds(30), [&] { ran.push_back(2); });
        delayed.cancelAll();
        EXPECT_EQ(delayed.pending(), 0u);
        // Cancelling from inside an action (a shutdown) drops the rest.
        delayed.after(milliseconds(5), [&] {
            ran.push_back(3);
            delayed.cancelAll();
        });
        delayed.after(milliseconds(40), [&] { ran.push_back(4); });
        DelayedActions guard;
        guard.after(milliseconds(80), [&] { loop.stop(); });
        loop.run();
        // Going away drops what still waits.
        delayed.after(milliseconds(1), [&] { ran.push_back(5); });
    }
    Loop after;
    DelayedActions guard;
    guard.after(milliseconds(20), [&] { after.stop(); });
    after.run();
    EXPECT_EQ(ran, std::vector<int>{3});
}

// An action hours away (a long auto-use delay) leaves the loop idle until its
// time: the console toolkit's timer, asked for a wait that long at once,
// counts it past its range and comes back due at once, again and again.
TEST(DelayedActionsTest, AnActionHoursAwayLeavesTheLoopIdle) {
    Loop loop;
    DelayedActions delayed;
    bool ran = false;
    delayed.after(std::chrono::hours(2), [&] { ran = true; });
    DelayedActions guard;
    const std::chrono::nanoseconds start = threadTime();
    std::chrono::nanoseconds busy{};
    guard.after(milliseconds(200), [&] {
        busy = threadTime() - start;
        delayed.cancelAll();
        loop.stop();
    });
    loop.run();
    EXPECT_FALSE(ran);
    // A loop that waits uses next to nothing; one that spins, most of the time.
    EXPECT_LT(busy, milliseconds(50)) << "the loop spun while the action waited";
}

// Tests bring on the end of a long wait: what is due that soon runs at once,
// in due order, and the timer goes on for the rest and for new actions.
TEST(DelayedActionsTest, RunWithinRunsWhatIsDueThatSoonAndLeavesTheRest) {
    Loop loop;
    DelayedActions delayed;
    std::vector<int> ran;
    delayed.after(std::chrono::minutes(5), [&] { ran.push_back(2); });
    delayed.after(std::chrono::minutes(1), [&] { ran.push_back(1); });
    delayed.after(std::chrono::hours(1), [&] { ran.push_back(9); });
    delayed.runWithin(std::chrono::minutes(6));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(delayed.pending(), 1u);
    delayed.after(milliseconds(10), [&] {
        ran.push_back(3);
        loop.stop();
    });
    loop.run();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(delayed.pending(), 1u);
}

// A loop that turns late (a busy machine) finds several actions due at once;
// one that cancels the others must leave nothing behind that still runs, and
// the loop must not reach what it dropped.
TEST(DelayedActionsTest, AnActionThatCancelsTheOthersDueWithItWhenTheLoopTurnsLate) {
    Loop loop;
    std::vector<int> ran;
    DelayedActions delayed;
    delayed.after(milliseconds(1), [&] {
        ran.push_back(1);
        delayed.cancelAll();
        // A shutdown may still ask for its own last step.
        delayed.after(milliseconds(0), [&] {
            ran.push_back(9);
            loop.stop();
        });
    });
    for (int i = 2; i <= 6; ++i) delayed.after(milliseconds(i), [&ran, i] { ran.push_back(i); });
    // Every action is due before the loop first turns.
    const auto allDue = std::chrono::steady_clock::now() + milliseconds(30);
    while (std::chrono::steady_clock::now() < allDue) {
    }
    loop.run();
    EXPECT_EQ(ran, (std::vector<int>{1, 9}));
    EXPECT_EQ(delayed.pending(), 0u);
}

}  // namespace
