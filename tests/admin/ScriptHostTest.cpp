// The engine as the administration pages use it from C++: host types with a
// declared upcast table, overloads by arity and by argument type, method
// sugar, null objects, host errors, callbacks by name, nested calls while
// another call waits in a host function, and the limits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Engine.h"
#include "ScriptOutcome.h"

using script::Engine;
using script::ScriptError;
using script::Value;

namespace {

// A small class tree shaped like the toolkit's: multiple inheritance, so a
// base-class cast moves the pointer.
struct Base0 {
    virtual ~Base0() = default;
    int base0 = 0;
};
struct Window : Base0 {
    std::string name;
    bool enabled = true;
};
struct ItemContainer {
    virtual ~ItemContainer() = default;
    std::vector<std::string> items;
};
struct Control : Window {};
struct CheckBox : Control {
    bool checked = false;
};
struct TextCtrl : Control {
    std::string text;
};
struct ComboBox : Control, ItemContainer {
    std::string text;
};
struct Button : Control {};

struct Page {
    CheckBox check;
    TextCtrl text;
    ComboBox combo;
    Button button;
    std::vector<std::string> sent;
    std::vector<std::string> log;
};

class ScriptHost : public ::testing::Test {
protected:
    void SetUp() override {
        page.check.name = "check";
        page.text.name = "text";
        page.combo.name = "combo";
        page.button.name = "button";
        engine.setOutput([this](std::string_view s) { output += s; });
        engine.registerType<Window>("Window");
        engine.registerType<Control>("Control");
        engine.registerType<CheckBox>("CheckBox");
        engine.registerType<TextCtrl>("TextCtrl");
        engine.registerType<ComboBox>("ComboBox");
        engine.registerType<ItemContainer>("ItemContainer");
        engine.registerType<Button>("Button");
        // Declared relations only: a check box is a Control, a Control a Window,
        // but a check box is not a Window without going through Control.
        engine.registerBase<Window, Control>();
        engine.registerBase<Control, CheckBox>();
        engine.registerBase<Control, TextCtrl>();
        engine.registerBase<Control, ComboBox>();
        engine.registerBase<ItemContainer, ComboBox>();

        engine.def("GetControl", [this](const std::string& name) -> Window* {
            for (Window* w : std::initializer_list<Window*>{&page.check, &page.text, &page.combo, &page.button})
                if (w->name == name) return w;
            return nullptr;
        });
        engine.def("CheckBox", [this](const std::string& name) -> CheckBox* {
            return name == "check" ? &page.check : nullptr;
        });
        engine.def("TextCtrl", [this](const std::string& name) -> TextCtrl* {
            return name == "text" ? &page.text : nullptr;
        });
        engine.def("ComboBox", [this](const std::string& name) -> ComboBox* {
            return name == "combo" ? &page.combo : nullptr;
        });
        engine.def("SizeT", [](int v) -> uint64_t { return static_cast<uint64_t>(static_cast<int64_t>(v)); });
        engine.def("SetValue", [](CheckBox* c, bool b) { c->checked = b; });
        engine.def("SetValue", [](TextCtrl* t, const std::string& s) { t->text = s; });
        engine.def("SetValue", [](ComboBox* c, const std::string& s) { c->text = s; });
        engine.def("GetValue", [](CheckBox* c) { return c->checked; });
        engine.def("GetValue", [](TextCtrl* t) { return t->text; });
        engine.def("Enable", [](Window* w, bool b) {
            w->enabled = b;
            return true;
        });
        engine.def("Append", [](ItemContainer* c, const std::string& s) { c->items.push_back(s); });
        engine.def("GetName", [](Window* w) { return w->name; });
        engine.def("RemoteExec", [this](const std::string& c, const std::string& cb, const std::string& x) {
            page.sent.push_back(c + "|" + cb + "|" + x);
        });
        engine.def("RemoteExec", [this](const std::string& c, const std::string& cb) {
            page.sent.push_back(c + "|" + cb + "|");
        });
        engine.def("RemoteExec", [this](const std::string& c) { page.sent.push_back(c + "||"); });
        engine.def("SubStr", [](const std::string& s, int pos, int len) {
            if (pos < 0) throw std::out_of_range("basic_string::substr");
            if (len < 0) return s.substr(static_cast<size_t>(pos));
            return s.substr(static_cast<size_t>(pos), static_cast<size_t>(len));
        });
        engine.def("Log", [this](const std::string& s) { page.log.push_back(s); });
    }

    // The script's output; the script must run through.
    std::string run(const std::string& text, std::source_location at = std::source_location::current()) {
        output.clear();
        ran(engine.eval(text), at);
        return output;
    }

    Page page;
    Engine engine;
    std::string output;
};

TEST_F(ScriptHost, OverloadsByArgumentTypeReachTheRightObject) {
    run(R"(
        CheckBox("check").SetValue(true)
        SetValue(TextCtrl("text"), "typed")
        ComboBox("combo").SetValue("chosen")
        print(CheckBox("check").GetValue())
        print(TextCtrl("text").GetValue())
    )");
    EXPECT_TRUE(page.check.checked);
    EXPECT_EQ(page.text.text, "typed");
    EXPECT_EQ(page.combo.text, "chosen");
    EXPECT_EQ(output, "true\ntyped\n");
    // A check box given a text is no overload's business.
    EXPECT_FALSE(engine.eval(R"(CheckBox("check").SetValue("x"))"));
}

TEST_F(ScriptHost, OverloadsByArity) {
    run(R"(
        RemoteExec("reboot")
        RemoteExec("status", "onStatus")
        RemoteExec("save", "onSave", "extra")
    )");
    EXPECT_EQ(page.sent, (std::vector<std::string>{"reboot||", "status|onStatus|", "save|onSave|extra"}));
    EXPECT_EQ(failed(engine.eval(R"(RemoteExec())")).reason(),
              "Error with function dispatch for function 'RemoteExec'");
}

TEST_F(ScriptHost, DeclaredBasesOnlyAndPointersAdjusted) {
    // ComboBox -> ItemContainer moves the pointer; the host must get the base object.
    run(R"(ComboBox("combo").Append("first"); Append(ComboBox("combo"), "second"))");
    EXPECT_EQ(page.combo.items, (std::vector<std::string>{"first", "second"}));
    // Control -> Window is declared, so a window found by name can be enabled.
    run(R"(GetControl("button").Enable(false))");
    EXPECT_FALSE(page.button.enabled);
    // CheckBox -> Control -> Window is two steps: no relation is chained.
    EXPECT_EQ(failed(engine.eval(R"(CheckBox("check").Enable(false))")).reason(),
              "Error with function dispatch for function 'Enable'");
    EXPECT_TRUE(page.check.enabled);
    EXPECT_EQ(run(R"(print(type_name(CheckBox("check"))); print(GetControl("text").GetName()))"), "CheckBox\ntext\n");
}

TEST_F(ScriptHost, NullObjectsAreScriptErrors) {
    // A lookup that finds nothing gives null; calling through it fails in the script.
    const ScriptError e = failed(engine.eval(R"(CheckBox("button").SetValue(true))"));
    EXPECT_EQ(e.reason(), "Null host object in call to 'SetValue'");
    EXPECT_EQ(e.position().line, 1);
    // ... and the script can catch it.
    EXPECT_EQ(run(R"(try { GetControl("nothing").Enable(true) } catch (e) { print("caught") })"), "caught\n");
}

TEST_F(ScriptHost, HostErrorsRaiseIntoTheCallingScript) {
    EXPECT_EQ(run(R"(print(SubStr("abcdef", 2, 3)); print(SubStr("abc", 3, -1).size()))"), "cde\n0\n");
    EXPECT_EQ(run(R"(try { SubStr("abc", -1, 1) } catch (e) { print(e.what()) })"), "basic_string::substr\n");
    const ScriptError e = failed(engine.eval("var ok = 1\nSubStr(\"abc\", -1, 1)"));
    EXPECT_EQ(e.kind(), ScriptError::Kind::Eval);
    EXPECT_EQ(e.reason(), "basic_string::substr");
    EXPECT_EQ(e.position().line, 2);
    EXPECT_STREQ(e.what(), "Error: \"basic_string::substr\" at (__EVAL__ 2, 1)");
}

TEST_F(ScriptHost, TypedNumbersCrossTheBinding) {
    EXPECT_EQ(run(R"(print(SizeT(-1)); print(type_name(SizeT(-1))); print(SizeT(-1) * 2))"),
              "18446744073709551615\nunsigned_long_long\n18446744073709551614\n");
    // An unsigned long long argument reaches an int parameter converted, as C would.
    EXPECT_EQ(run(R"(print(SubStr("abcdef", 1ull, 2u)))"), "bc\n");
}

TEST_F(ScriptHost, CallbacksByNameWithTheirArguments) {
    run(R"(
        def buttonClicked(name) { Log("button " + name) }
        def checkClicked(name, state) { Log("check " + name + " " + to_string(state)) }
        def onAnswer(result, extra) { Log("answer " + result + "/" + extra) }
    )");
    ran(engine.callByName("buttonClicked", {Value::string("apply")}));
    ran(engine.callByName("checkClicked", {Value::string("ssh"), Value::boolean(false)}));
    ran(engine.callByName("onAnswer", {Value::string("0"), Value::string("x")}));
    EXPECT_EQ(page.log, (std::vector<std::string>{"button apply", "check ssh false", "answer 0/x"}));

    // The wrong number of arguments, an unknown name, a value that is no
    // function, or a text that is no name: errors, no call.
    EXPECT_EQ(failed(engine.callByName("onAnswer", {Value::string("only one")})).reason(),
              "Error with function dispatch for function 'onAnswer'");
    EXPECT_EQ(failed(engine.callByName("radioButtonClicked", {Value::string("r")})).reason(),
              "Can not find object: radioButtonClicked");
    run("var notAFunction = 3");
    EXPECT_EQ(failed(engine.callByName("notAFunction", {})).reason(), "Value is not a function");
    EXPECT_EQ(failed(engine.callByName("buttonClicked(\"x\")", {})).reason(), "Not a function name");
    EXPECT_EQ(page.log.size(), 3u);
}

TEST_F(ScriptHost, ThrownValuesReachTheHost) {
    const ScriptError e = failed(engine.eval("def f() { throw([1, 2]) }\nf()"));
    EXPECT_EQ(e.kind(), ScriptError::Kind::Thrown);
    ASSERT_NE(e.thrown(), nullptr);
    EXPECT_EQ(engine.toString(*e.thrown()), "[1, 2]");
}

TEST_F(ScriptHost, TopLevelStateOutlivesTheEvaluation) {
    run(R"(var clicks = 0
           def buttonClicked(name) { clicks += 1; clicks })");
    ran(engine.callByName("buttonClicked", {Value::string("a")}));
    const Value v = ran(engine.callByName("buttonClicked", {Value::string("a")}));
    EXPECT_EQ(engine.toString(v), "2");
    EXPECT_EQ(run("print(clicks)"), "2\n");
}

// A host function that waits (a modal box, a nested event loop) while the
// user's clicks run other callbacks of the same script.
TEST_F(ScriptHost, NestedCallWhileAnotherWaitsInTheHost) {
    std::vector<std::string> nestedResults;
    engine.def("YesNoMsgBox", [&](const std::string& question) {
        // The "event loop": two clicks arrive while the box is open, one of
        // them failing in the script, and a page callback defines a function.
        nestedResults.push_back(engine.toString(ran(engine.callByName("buttonClicked", {Value::string("inner")}))));
        nestedResults.push_back(failed(engine.callByName("buttonClicked", {Value::string("fail")})).reason());
        ran(engine.eval("def lateDefinition(x) { x + 1 }"));
        return question == "Reboot?";
    });
    run(R"(
        var depth = "outer-global"
        def buttonClicked(name) {
            var local = "nested " + name
            if (name == "fail") { throw("refused") }
            local
        }
        def outer() {
            var mine = [1, 2, 3]
            var before = mine.size()
            var answer = YesNoMsgBox("Reboot?")
            mine.push_back(4)
            "outer " + to_string(answer) + " " + to_string(before) + " " + to_string(mine) + " " +
                to_string(lateDefinition(1))
        }
        print(outer())
        print(depth)
    )");
    EXPECT_EQ(output, "outer true 3 [1, 2, 3, 4] 2\nouter-global\n");
    EXPECT_EQ(nestedResults, (std::vector<std::string>{"nested inner", "refused"}));
}

// A callback that redefines the function whose call is still running.
TEST_F(ScriptHost, NestedRedefinitionLeavesTheRunningCallIntact) {
    engine.def("Wait", [&]() {
        ran(engine.eval("def work(n) { \"new \" + to_string(n) }"));
        return 0;
    });
    run(R"(def work(n) { Wait(); "old " + to_string(n) })");
    EXPECT_EQ(run("print(work(1)); print(work(2))"), "old 1\nnew 2\n");
}

// Each text must end in a limit error, with that reason when one is given;
// the script's own try/catch cannot stop it.
void expectLimit(Engine& engine, std::initializer_list<const char*> texts, const std::string& reason) {
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const ScriptError e = failed(engine.eval(text));
        EXPECT_EQ(e.kind(), ScriptError::Kind::Limit);
        if (!reason.empty()) {
            EXPECT_EQ(e.reason(), reason);
        }
    }
}

TEST(ScriptLimits, StepLimitEndsEndlessLoopsAndCannotBeCaught) {
    Engine::Limits limits;
    limits.maxSteps = 10000;
    Engine engine(limits);
    expectLimit(engine,
                {"while (true) { }", "try { while (true) { } } catch (e) { } finally { while (true) {} }",
                 "def f() { try { while(true) {} } catch(e) { f() } }\nf()", "for (;;) { }",
                 "var v = [1]\nfor (x : v) { v.push_back(x) }"},
                "Step limit exceeded (10000 steps)");
    // Each call starts afresh.
    EXPECT_EQ(engine.toString(ran(engine.eval("var n = 0\nwhile (n < 1000) { ++n }\nn"))), "1000");
}

TEST(ScriptLimits, RecursionLimitLeavesTheEngineUsable) {
    Engine engine;
    expectLimit(engine,
                {"def f(n) { f(n + 1) }\nf(0)", "def g(n) { try { g(n + 1) } catch (e) { 0 } }\ng(0)",
                 "def h() { eval(\"h()\") }\nh()", "var l = fun(f) { f(f) }\nl(l)"},
                "");
    // The depth counted by the failed calls was given back.
    EXPECT_EQ(engine.toString(ran(engine.eval("def d(n) { n == 0 ? 0 : 1 + d(n - 1) }\nd(150)"))), "150");
}

// A page that throws and catches an error every round spends far more time
// per step than the step limit assumes; the clock ends it all the same.
TEST(ScriptLimits, TimeLimitEndsCostlyStepsAndCannotBeCaught) {
    Engine::Limits limits;
    limits.maxCallTime = std::chrono::milliseconds(150);
    Engine engine(limits);
    expectLimit(engine,
                {"while (true) { try { throw(1) } catch (e) { } }",
                 "def f() { try { while (true) { try { [].back() } catch (e) { } } } catch (e) { } }\nf()"},
                "Time limit exceeded (150 ms)");
    // Time a host function spends waiting for the user is not the script's.
    engine.def("WaitForUser", [&engine] {
        Engine::UserWait wait(engine);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    ran(engine.eval("WaitForUser(); WaitForUser()"));
    // Busy host work is the script's.
    engine.def("Busy", [] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    expectLimit(engine, {"try { Busy() } catch (e) { }"}, "Time limit exceeded (150 ms)");
    // A wait inside a call made for another call stops both clocks.
    ran(engine.eval("call(fun() { WaitForUser(); WaitForUser() }, [])"));
}

// Over the engine's life the calls may keep the host busy only so far ahead
// of the time they leave it free: one call may use all of its own time, but
// the next one right after it ends when the calls together run out. Time
// between calls and time waiting for the user earn it back.
TEST(ScriptLimits, CallsTogetherRunOnlySoFarAheadOfTheTimeTheyLeaveFree) {
    Engine::Limits limits;
    limits.maxCallTime = std::chrono::milliseconds(500);
    limits.maxBusyAhead = std::chrono::milliseconds(600);
    Engine engine(limits);
    const auto busyFor = [](std::chrono::milliseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    engine.def("WaitForUser", [&engine, busyFor] {
        Engine::UserWait wait(engine);
        busyFor(std::chrono::milliseconds(800));
    });
    engine.def("Busy", [busyFor] { busyFor(std::chrono::milliseconds(300)); });
    expectLimit(engine, {"while (true) { }"}, "Time limit exceeded (500 ms)");
    EXPECT_FALSE(engine.busyBudgetSpent());
    expectLimit(engine, {"try { while (true) { } } catch (e) { }"},
                "Time limit exceeded over the calls' life (they kept the host busy 600 ms longer than they left "
                "it free)");
    EXPECT_TRUE(engine.busyBudgetSpent());
    // Had the wait not earned the time back, the busy work after it would
    // end the call.
    ran(engine.eval("WaitForUser()\nBusy()"));
}

// A call made from a host function that works for the script (eval, call)
// runs on the clock of the call that made it too: together they get no more
// time than one call.
TEST(ScriptLimits, CallsMadeForACallRunOnItsClock) {
    Engine::Limits limits;
    limits.maxCallTime = std::chrono::milliseconds(400);
    Engine engine(limits);
    engine.def("Busy", [] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    // The inner call alone stays within its own 400 ms; with the outer
    // call's 300 ms before it, it does not.
    expectLimit(engine,
                {"Busy()\neval(\"Busy()\\nGLOBAL evalGotThrough = true\")",
                 "Busy()\ncall(fun() { Busy()\nGLOBAL callGotThrough = true }, [])"},
                "Time limit exceeded (400 ms)");
    EXPECT_FALSE(engine.eval("evalGotThrough"));
    EXPECT_FALSE(engine.eval("callGotThrough"));
}

// A few steps can each cost far more than a step: copying, joining and
// comparing long texts, growing vectors. The clock is read by the work done,
// so a call of fewer steps than one reading of the clock used to wait for
// still ends on time, before it has done all of that work.
TEST(ScriptLimits, ClockIsReadByWorkNotOnlyBySteps) {
    auto lines = [](const std::string& line, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += line + "\n";
        return out;
    };
    std::string copies = "var s = \"x\"\n" + lines("s += s", 20);
    for (int i = 0; i < 60; ++i) copies += "var t" + std::to_string(i) + " = s\n";
    const std::pair<const char*, std::string> cases[] = {
        {"joined", "var s = \"x\"\n" + lines("s = s + s", 24)},
        {"appended", "var s = \"x\"\n" + lines("s += s", 24)},
        {"interpolated", "var s = \"x\"\n" + lines("s = \"${s}${s}\"", 24)},
        {"copied", copies},
        {"compared", "var s = \"x\"\n" + lines("s += s", 23) + "var t = s + \"\"\n" + lines("s == t", 90)},
        {"vector grown", "var v = [1]\n" + lines("v += v", 21)},
    };
    for (const auto& [what, text] : cases) {
        Engine::Limits limits;
        limits.maxCallTime = std::chrono::milliseconds(1);
        Engine engine(limits);
        const std::string script = text + "GLOBAL done = true\n";
        const ScriptError e = failed(engine.eval(script));
        EXPECT_EQ(e.kind(), ScriptError::Kind::Limit) << what;
        EXPECT_EQ(e.reason(), "Time limit exceeded (1 ms)") << what;
        EXPECT_FALSE(engine.eval("done")) << what << ": stopped before its end";
    }
}

// The host can stop a call at any time (the client is ending): the next
// reading of the clock ends it, and no catch goes on.
TEST(ScriptLimits, HostInterruptEndsTheCall) {
    Engine engine;
    bool stop = false;
    engine.def("Stop", [&stop] { stop = true; });
    engine.setInterrupt([&stop] { return stop ? std::string("The client is shutting down") : std::string(); });
    expectLimit(engine, {"try { Stop()\nwhile (true) { } } catch (e) { }"}, "The client is shutting down");
    stop = false;
    EXPECT_EQ(engine.toString(ran(engine.eval("var n = 0\nwhile (n < 1000) { ++n }\nn"))), "1000");

    // The host is asked as a long text is read, not only once it runs: here
    // it stops the call at its fortieth look, long before the text's end
    // (an unterminated string, which the reading would otherwise reach).
    int looks = 0;
    engine.setInterrupt([&looks] { return ++looks >= 40 ? std::string("stopped") : std::string(); });
    std::string text;
    for (int i = 0; i < 300000; ++i) text += "++a\n";
    const ScriptError e = failed(engine.eval(text + "\""));
    EXPECT_EQ(e.kind(), ScriptError::Kind::Limit) << e.what();
    EXPECT_EQ(e.reason(), "stopped");
}

// What a hostile page builds counts against the engine's cap, whatever holds
// it; running out ends the call (no catch helps) and gives everything back.
TEST(ScriptLimits, MemoryCapHoldsAndCannotBeCaught) {
    // Only the memory cap may end these calls: on a slow machine (or under a
    // sanitizer) the time limit would otherwise come first.
    constexpr std::chrono::hours kNoTimeLimit{1};
    Engine::Limits limits;
    limits.maxMemoryBytes = 64u << 20;
    limits.maxCallTime = kNoTimeLimit;
    Engine engine(limits);
    ran(engine.eval("var mib = \"x\"\nwhile (mib.size() < 1048576) { mib += mib }"));
    ran(engine.eval(// a vector of 1 MiB strings
                    "def grow() { var v = []\nwhile (true) { v.push_back(mib + \"\") } }\n"
                    // the same through a map's keys and values
                    "def keys() { var m = Map()\nvar i = 0\nwhile (true) { m[mib + to_string(++i)] = i } }\n"
                    // one string doubled, inside catch blocks
                    "def twice() { var s = mib\nwhile (true) { try { s = s + s } catch (e) { } } }\n"
                    // vectors of vectors, a range, text built by interpolation
                    "def nest() { var v = [mib]\nwhile (true) { v = [v, v, mib + \"\"] } }\n"
                    "def range() { var r = [1..2000000000] }\n"
                    "def text() { var s = mib\nwhile (true) { s = \"${s}${s}\" } }\n"
                    // the text of a vector holding one string many times, never kept
                    "def written() { var w = [mib]\nvar v = []\nwhile (v.size() < 100) { v.push_back(w) }\nv == v }\n"));
    const size_t before = engine.memoryUsed();
    EXPECT_GT(before, 1u << 20);
    EXPECT_LT(before, 4u << 20);
    expectLimit(engine,
                {"try { grow() } catch (e) { }", "try { keys() } catch (e) { }", "twice()", "nest()", "range()",
                 "text()", "written()"},
                "Memory limit exceeded (67108864 bytes)");
    // Nothing of the failed calls stays counted, and the engine goes on.
    EXPECT_EQ(engine.memoryUsed(), before);
    EXPECT_EQ(engine.toString(ran(engine.eval("mib.size()"))), "1048576");

    // Top-level names and parsed texts count too.
    Engine::Limits small;
    small.maxMemoryBytes = 1u << 20;
    small.maxSteps = 1u << 30;
    small.maxCallTime = kNoTimeLimit;
    Engine names(small);
    expectLimit(names,
                {"var i = 0\nwhile (true) { eval(\"var name\" + to_string(++i) + \" = 1\") }",
                 // caught errors kept
                 "def errors() { var v = []\nwhile (true) { try { [].back() } catch (e) { v.push_back(e) } } }\nerrors()"},
                "Memory limit exceeded (1048576 bytes)");
}

// Lambdas kept in the vector they captured hold each other; they count
// while the engine lives and are freed with it.
TEST(ScriptLimits, ValuesInACycleCountAndGoWithTheEngine) {
    struct Probe {
        explicit Probe(int& alive) : alive(alive) { ++alive; }
        ~Probe() { --alive; }
        int& alive;
    };
    int alive = 0;
    {
        Engine::Limits limits;
        limits.maxMemoryBytes = 8u << 20;
        // Only the memory cap may end the growth: under a sanitizer on a
        // loaded machine the default 5 s time limit came first.
        limits.maxCallTime = std::chrono::hours(1);
        Engine engine(limits);
        engine.registerType<Probe>("Probe");
        engine.addFunction("Probe", {}, [&](std::vector<Value>&) {
            return Value::hostOwned(engine.typeId<Probe>(), std::make_shared<Probe>(alive), 1024);
        });
        ran(engine.eval("def cycle() { var v = [Probe()]\nv.push_back(fun() { v.size() })\nv.push_back(v) }\n"
                        "cycle()\ncycle()"));
        EXPECT_EQ(alive, 2) << "nothing outside holds them, yet they hold each other";
        EXPECT_GT(engine.memoryUsed(), 2048u);
        expectLimit(engine, {"def grow() { var v = []\nwhile (true) { v.push_back(fun(x) { x }) } }\ngrow()"},
                    "Memory limit exceeded (8388608 bytes)");
    }
    EXPECT_EQ(alive, 0);
}

TEST(ScriptLimits, AllocationFailureInAHostFunctionCannotBeCaught) {
    Engine engine;
    engine.def("Huge", []() -> std::string { throw std::bad_alloc(); });
    expectLimit(engine, {"try { Huge() } catch (e) { }", "def f() { try { Huge() } catch (e) { 1 } }\nf()"},
                "Out of memory");
    EXPECT_EQ(engine.toString(ran(engine.eval("1 + 1"))), "2");
}

TEST(ScriptSafety, UseAndLoadModuleLoadNothing) {
    char dir[] = "/tmp/orvscript-use-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/x.script";
    std::ofstream(path) << "def injected() { 1 }\nGLOBAL loaded = true\n";
    Engine engine;
    for (const std::string& call : {"use(\"" + path + "\")", "eval_file(\"" + path + "\")", std::string("load_module(\"x\")"),
                                   "load_module(\"x\", \"" + path + "\")"}) {
        const ScriptError e = failed(engine.eval(call));
        EXPECT_EQ(e.kind(), ScriptError::Kind::Eval) << call;
        EXPECT_NE(e.reason().find("is not offered: scripts cannot load files or modules"), std::string::npos) << call;
    }
    EXPECT_FALSE(engine.eval("injected()"));
    EXPECT_FALSE(engine.eval("loaded"));
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
