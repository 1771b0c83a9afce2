// The host's work for a script, seen by the engine's budgets: a host
// function's refusal ends the call as a limit does, a host function that
// holds the host beyond every budget is charged to the calls' life, and the
// work the host does between calls for what they changed spends that life
// budget too.

#include <gtest/gtest.h>

#include <chrono>

#include "Engine.h"
#include "ScriptOutcome.h"

using script::Engine;
using script::ScriptError;

namespace {

void busyFor(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
    }
}

const std::string kLifeSpent =
    "Time limit exceeded over the calls' life (they kept the host busy 300 ms longer than they left it free)";

TEST(ScriptHostWork, HostRefusalEndsTheCallAndNoScriptCatchesIt) {
    Engine engine;
    engine.def("Refuse", [](const std::string& text) -> int {
        if (text.size() > 3) throw script::HostLimit("Refuse: a text of " + std::to_string(text.size()) + " bytes");
        return 1;
    });
    const ScriptError e =
        failed(engine.eval("var caught = false\ntry { Refuse(\"long text\") } catch (e) { caught = true }\n"
                           "GLOBAL after = true"));
    EXPECT_EQ(e.kind(), ScriptError::Kind::Limit);
    EXPECT_EQ(e.reason(), "Refuse: a text of 9 bytes");
    EXPECT_FALSE(engine.eval("after")) << "the call went on";
    EXPECT_EQ(engine.toString(ran(engine.eval("Refuse(\"ok\")"))), "1");
}

// A host function that held the host past the call's budget and the calls'
// life budget at once: the call ends on its own limit, and the host learns
// that the calls keep it busy all the same; each call that holds it so
// cannot pass as one more call that took long, nor can the next.
TEST(ScriptHostWork, HostFunctionsThatHoldTheHostSpendTheLifeBudget) {
    Engine::Limits limits;
    limits.maxCallTime = std::chrono::milliseconds(200);
    limits.maxBusyAhead = std::chrono::milliseconds(300);
    Engine engine(limits);
    engine.def("Hold", [] { busyFor(std::chrono::milliseconds(250)); });
    engine.def("Touch", [] {});
    const ScriptError first = failed(engine.eval("Hold()"));
    EXPECT_EQ(first.reason(), "Time limit exceeded (200 ms)");
    EXPECT_FALSE(engine.busyBudgetSpent());
    const ScriptError second = failed(engine.eval("Hold()"));
    EXPECT_EQ(second.kind(), ScriptError::Kind::Limit);
    EXPECT_EQ(second.reason(), "Time limit exceeded (200 ms)");
    EXPECT_TRUE(engine.busyBudgetSpent());
    EXPECT_EQ(failed(engine.eval("Touch()")).reason(), kLifeSpent);
}

// Between calls the host may be at work for them (laying out and drawing
// what they changed): that time spends the life budget as the calls' own
// does, while time it waits for events earns it back.
TEST(ScriptHostWork, HostWorkBetweenCallsSpendsTheLifeBudget) {
    Engine::Limits limits;
    limits.maxBusyAhead = std::chrono::milliseconds(300);
    for (const bool hostBusy : {false, true}) {
        SCOPED_TRACE(hostBusy ? "the host at work" : "the host waiting");
        Engine engine(limits);
        engine.def("Touch", [] {});
        ran(engine.eval("Touch()"));
        engine.setHostBusy(hostBusy);
        busyFor(std::chrono::milliseconds(400));
        engine.setHostBusy(false);
        const Engine::Outcome next = engine.eval("Touch()");
        EXPECT_EQ(engine.busyBudgetSpent(), hostBusy);
        if (hostBusy) {
            EXPECT_EQ(failed(next).reason(), kLifeSpent);
        } else {
            ran(next);
        }
    }
}

}  // namespace
