// Malformed and hostile scripts end in a ScriptError, never in a crash or a
// hang: a table of broken texts, nesting far beyond any page, and random
// damage to the conformance scripts (run under ASan in CI).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Engine.h"
#include "ScriptOutcome.h"

using script::Engine;
using script::ScriptError;

namespace {

Engine::Limits smallLimits() {
    Engine::Limits l;
    l.maxSteps = 20000;
    l.maxCallDepth = 40;
    // Not the call's time: the deepest texts here take a ThreadSanitizer
    // build on a busy machine beyond the 5 s a page's call gets.
    l.maxCallTime = std::chrono::hours(1);
    return l;
}

// Runs the text; returns the error kind, or nothing when it ran through.
std::optional<ScriptError::Kind> outcome(const std::string& text) {
    Engine engine(smallLimits());
    const Engine::Outcome result = engine.eval(text);
    if (result) return std::nullopt;
    EXPECT_NE(std::string(result.error().what()), "") << text;
    return result.error().kind();
}

TEST(MalformedScript, SyntaxErrorsAreParseErrors) {
    const char* const cases[] = {
        "(", ")", "{", "}", "[", "]", "def", "def f(", "def f(a", "def f(a) ", "def f(a) {", "def 1() {}",
        "def f(1) {}", "def f(a,) {}", "var", "var 1", "var if", "fun", "fun(", "fun() ", "fun[1]() {}", "if",
        "if (", "if (true", "if (true)", "while (true)", "for (", "for (;", "for (;;", "for (x :", "for (x : [1]",
        "try", "try {}", "try {} catch", "try {} catch (", "throw", "\"abc", "\"${", "\"${1", "\"${}\"",
        "\"${\"}\"", "'", "''", "'ab'", "'\\'", "/* unterminated", "0x", "0b2", "09", "1e", "99999999999999999999",
        "1uu", "1lll", "1lul", "1.5u", "a =", "= 1", "1 = 2", "f() = 3", "a +", "+", "a ? b", "a ? b :", "[1, 2",
        "[1 : 2", "[1 .. ]", "x.", "x.1", "@", "#", "\x01", "\"\\x\"", "\"\\q\"", "else {}", "catch (e) {}",
        "finally {}", "class A {}", "switch (1) {}", "return return", "break break", "a b", "1 2", "f(1 2)",
        "[1 2]", "[\"a\": 1, \"b\"]", "a := ", "++", "1++", "x.y(", "def A::f() {}", "\"\\", "$", "a ::= b"};
    for (const char* text : cases) {
        const auto kind = outcome(text);
        ASSERT_TRUE(kind.has_value()) << text;
        EXPECT_EQ(*kind, ScriptError::Kind::Parse) << text;
    }
}

TEST(MalformedScript, RuntimeFaultsAreEvalErrors) {
    const char* const cases[] = {
        "[1, 2][\"a\"]", "[\"a\": 1][0]", "\"abc\" - 1", "-\"a\"", "!1", "~1.5", "1 << -1", "1 >> 64", "1 % 0",
        "var x\nx()", "print()", "to_int(\"abc\")", "to_int(\"99999999999\")", "to_double(\"x\")", "[].back()",
        "[].pop_back()", "\"abc\".substr(5, 1)", "fun[nope]() {}", "Map()[1]", "for (x : 5) {}",
        "var s = \"a\"\ns[10] = 'b'", "var v = [1]\nv[-1] = 2", "1 && true", "false || 1", "1 ? 2 : 3",
        "[1..\"a\"]", "[1: 2]", "undefinedFunction(1)", "5(1)", "\"a\".nothing()", "var a = 1\na := 2\na[0] := 1",
        "eval(\"1 +\")", "eval(5)", "use(\"/etc/passwd\")", "load_module(\"libc.so.6\")", "def f(int x) { x }\nf(\"s\")",
        "def g(x) : 1 { x }\ng(1)", "try { throw(1) } catch (e) : 5 { }", "var m = [\"k\": 1]\nm += 1", "var b = true\nb += 1",
        "\"${undefinedName}\"", "[1, 2] < [3]", "throw(1) + 1"};
    for (const char* text : cases) {
        const auto kind = outcome(text);
        ASSERT_TRUE(kind.has_value()) << text;
        EXPECT_TRUE(*kind == ScriptError::Kind::Eval || *kind == ScriptError::Kind::Thrown ||
                    *kind == ScriptError::Kind::Parse)
            << text;
    }
    // Arithmetic that C leaves undefined is defined here and is no error.
    EXPECT_FALSE(outcome("-2147483648 / -1").has_value());
    EXPECT_FALSE(outcome("2147483647 + 1").has_value());
    EXPECT_FALSE(outcome("to_int(1e300)").has_value());
    EXPECT_FALSE(outcome("(-2147483647 - 1) % -1").has_value());
}

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(MalformedScript, DeepNestingIsRefusedNotOverflowed) {
    const size_t n = 20000;
    const std::vector<std::string> cases = {
        repeat("(", n) + "1" + repeat(")", n),
        repeat("[", n) + repeat("]", n),
        repeat("{", n) + repeat("}", n),
        repeat("-", n) + "1",
        repeat("!", n) + "true",
        "1" + repeat(" + 1", n),
        "a" + repeat(".b", n),
        "f" + repeat("()", n),
        "v" + repeat("[0]", n),
        repeat("\"${", 2000) + "1" + repeat("}\"", 2000),
        repeat("if (true) ", n) + "1",
        "if (false) {}" + repeat(" else if (false) {}", n),
        repeat("x = ", n) + "1",
        repeat("fun() { ", n) + repeat("}", n),
        repeat("true ? ", n) + "1" + repeat(" : 2", n),
        repeat("try { ", n) + repeat("} catch (e) {}", n),
        repeat("def f() { ", n) + repeat("}", n),
        repeat("while (true) ", n) + "break",
    };
    for (const std::string& text : cases) {
        const auto kind = outcome(text);
        ASSERT_TRUE(kind.has_value()) << text.substr(0, 40);
        EXPECT_EQ(*kind, ScriptError::Kind::Parse) << text.substr(0, 40);
    }
    // Nesting that pages really use stays well within the limit.
    EXPECT_FALSE(outcome(repeat("(", 40) + "1" + repeat(")", 40)).has_value());
    EXPECT_FALSE(outcome("var s = \"\"" + repeat(" + \"x\"", 100)).has_value());
}

TEST(MalformedScript, HostileDataIsBoundedAndFreedWithoutRecursion) {
    Engine::Limits limits;
    limits.maxStringBytes = 1 << 20;
    // What is bounded here is depth and size, not time: the default 5 s of
    // engine time is not always enough to build 100,000 levels under a
    // sanitizer on a loaded machine. The step limit still ends any loop.
    limits.maxCallTime = std::chrono::hours(1);
    {
        // Vectors and maps nested far deeper than the C++ stack could free recursively.
        Engine engine(limits);
        ran(engine.eval("var v = []\nfor (var i = 0; i < 100000; ++i) { v = [v] }"));
        ran(engine.eval("var m = Map()\nfor (var i = 0; i < 100000; ++i) { m = [\"k\": m] }"));
        const std::string text = engine.toString(ran(engine.eval("v")));  // written out to a bounded depth
        EXPECT_LT(text.size(), 200u);
        EXPECT_EQ(text.substr(0, 4), "[[[[");
    }
    Engine engine(limits);
    EXPECT_EQ(failed(engine.eval("var s = \"x\"\nwhile (true) { s += s }")).reason(), "String too long");
}

// Functions that captured functions, chained far deeper than the C++ stack
// could free recursively, however the chain was made and however its call
// ended.
TEST(MalformedScript, ChainsOfCapturedFunctionsAreFreedWithoutRecursion) {
    constexpr int kLinks = 150000;
    const std::string n = std::to_string(kLinks);
    const std::pair<const char*, std::string> cases[] = {
        {"named captures, kept", "var f = fun() { 0 }\nfor (var i = 0; i < " + n +
                                     "; ++i) { var g = f\nf = fun[g]() { g() } }"},
        {"all captured, inside a function",
         "def chain() { var f = fun() { 0 }\nvar i = 0\nwhile (i < " + n + ") { f = fun() { f() }\n++i }\nf }\n"
         "GLOBAL kept = chain()"},
        {"through vectors as well", "var f = [fun() { 0 }]\nfor (var i = 0; i < " + n +
                                        "; ++i) { var g = f\nf = fun[g]() { g[0]() }\nf = [f] }"},
        {"ended by the step limit", "var f = fun() { 0 }\nwhile (true) { var g = f\nf = fun[g]() { g() } }"},
    };
    Engine::Limits limits;
    limits.maxSteps = 20 * kLinks;
    limits.maxCallTime = std::chrono::hours(1);
    for (const auto& [what, text] : cases) {
        auto engine = std::make_unique<Engine>(limits);
        if (const Engine::Outcome result = engine->eval(text); !result) {
            EXPECT_EQ(result.error().reason(), "Step limit exceeded (" + std::to_string(20 * kLinks) + " steps)")
                << what;
        }
        engine.reset();
    }
    // A chain that its call drops is freed there and then.
    Engine engine(limits);
    ran(engine.eval("def chain() { var f = fun() { 0 }\nfor (var i = 0; i < " + n +
                    "; ++i) { var g = f\nf = fun[g]() { g() } }\n0 }"));
    const size_t before = engine.memoryUsed();
    ran(engine.eval("chain()"));
    EXPECT_EQ(engine.memoryUsed(), before);
}

// A text far longer than any page's script: its tokens and its tree count
// against the call's memory as they are made, and its parsing against the
// call's clock, so the parse is ended by them, not run to its end (where
// these texts have a syntax error).
TEST(MalformedScript, LongTextsAreParsedWithinTheCallsBudgets) {
    const std::string statements = repeat("++a\n", 300000);
    struct Case {
        const char* what;
        size_t memory;
        std::chrono::milliseconds time;
        const char* reason;
    };
    const Case cases[] = {
        {"memory", 64u << 20, std::chrono::hours(1), "Memory limit exceeded (67108864 bytes)"},
        {"time", size_t{1} << 30, std::chrono::milliseconds(20), "Time limit exceeded (20 ms)"},
    };
    for (const Case& c : cases) {
        Engine::Limits limits;
        limits.maxMemoryBytes = c.memory;
        limits.maxCallTime = c.time;
        Engine engine(limits);
        const size_t before = engine.memoryUsed();
        const ScriptError e = failed(engine.eval("var a = 0\n" + statements + ")"));
        EXPECT_EQ(e.kind(), ScriptError::Kind::Limit) << c.what << ": " << e.what();
        EXPECT_EQ(e.reason(), c.reason) << c.what;
        EXPECT_EQ(engine.memoryUsed(), before) << c.what << ": nothing of the parse stays counted";
        EXPECT_EQ(engine.toString(ran(engine.eval("var b = 0\n++b\nb"))), "1") << c.what;
    }
}

TEST(MalformedScript, DamagedConformanceScriptsNeverCrash) {
    std::vector<std::string> sources;
    for (const auto& entry : std::filesystem::directory_iterator(ORV_SCRIPT_DIR)) {
        if (entry.path().extension() != ".script") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        sources.push_back(s.str());
    }
    std::sort(sources.begin(), sources.end());
    ASSERT_FALSE(sources.empty());
    const std::string punctuation = "(){}[]\"'$:;.,=+-*/%<>!&|^~?\\\n0x";
    std::mt19937 rng(20261214);
    int failures = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string text = sources[rng() % sources.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = rng() % text.size();
            switch (rng() % 4) {
            case 0: text.resize(at); break;
            case 1: text.erase(at, 1 + rng() % 8); break;
            case 2: text.insert(at, 1, punctuation[rng() % punctuation.size()]); break;
            default: text[at] = static_cast<char>(rng() % 256); break;
            }
        }
        if (outcome(text).has_value()) ++failures;
    }
    // Most damage breaks a script; the point is that each run ended cleanly.
    EXPECT_GT(failures, 0);
}

}  // namespace
