#pragma once
// The tree walker. One Interpreter lives on the C++ stack for each call into
// the engine and holds everything that call needs (its variables, control
// flow, step count), so a call nested inside a host function has its own.
//
// Time: a call made from a host function that works for the script (eval,
// call, a progress callback) runs on the clock of the call that made it as
// well as its own; a call made while the outer one waits for the user (a
// click during a modal box) is a call of its own. The clock is read by
// work done, not by steps alone: a step that copies a large string or
// parses a long text counts as the many steps it is worth.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Ast.h"
#include "Engine.h"

namespace script {

class Interpreter {
public:
    Interpreter(Engine& engine, std::shared_ptr<const Program> program, std::string source);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // A host function of this call waits for the user from now on, until
    // endWait: that time is not counted against the call's time limit.
    void beginWait();
    void endWait();
    bool waiting() const { return waitDepth_ > 0; }
    // Work done for this call, in bytes made, copied or read: when enough
    // has piled up (or at once for a large piece) the clock is read, which
    // may end the call.
    void spend(size_t bytes);

    // Parses a text into the program run() runs, within this call's time
    // and memory: tokens and nodes count as they are made.
    void load(std::string_view text);
    // Runs the program's statements at top level.
    Value run();
    // Calls a set of overloads with the arguments.
    Value call(const std::shared_ptr<const FunctionSet>& fs, std::vector<Value>& args);

private:
    struct Var {
        std::string name;
        Value value;
    };
    enum class Flow : uint8_t { Normal, Break, Continue, Return };
    struct ScopeGuard;
    struct FrameGuard;

    Value eval(const Node& n);
    Value evalNode(const Node& n);
    Value block(const Node& n, bool scoped);
    Value loopBody(const Node& body, bool& stop);
    Value assign(const Node& n);
    Value compoundAssign(const Node& n);
    Value incDec(const Node& n, bool post);
    Value binary(const Node& n);
    Value index(const Value& container, const Value& key);
    Value callNode(const Node& n);
    Value methodCall(const Node& n, const std::string& name, std::vector<Value> args);
    Value lambda(const Node& n);
    Value tryStatement(const Node& n);
    Value rangeFor(const Node& n);

    Value* ref(const Node& n, Value& keepAlive);
    Value* findVar(const std::string& name);
    void declare(const std::string& name, Value v);
    bool condition(const Node& n, const char* what);

    // How well the arguments fit one overload: 0 exactly, 1 after
    // conversions, -1 not at all. `converted` receives the arguments to pass.
    int match(const Callable& c, const std::vector<Value>& args, std::vector<Value>& converted) const;
    int matchOne(const Value& arg, const ParamSpec& spec, Value& out) const;
    int matchTyped(const Value& arg, const std::string& type, Value& out) const;
    Value callHost(const Callable& c, std::vector<Value>& args);
    // Runs a script function; false (and no call) when its guard refuses.
    bool callScript(const Callable& c, std::vector<Value>& args, Value& result);

    void step();
    void checkClock() const;
    std::chrono::steady_clock::duration spent(std::chrono::steady_clock::time_point now) const;
    void checkStack() const;
    [[noreturn]] void limit(const std::string& why, Position at) const;

    Engine& e_;
    std::shared_ptr<const Program> program_;
    std::string source_;
    std::vector<Var> vars_;
    size_t frameBase_ = 0;
    int blockDepth_ = 0;
    bool topLevel_ = true;
    Flow flow_ = Flow::Normal;
    Value ret_;
    uint64_t steps_ = 0;
    uint64_t work_ = 0;  // since the clock was last read
    // The call whose host function made this one, when this one works for
    // it (not made while it waited for the user): its clock runs too.
    const Interpreter* parent_ = nullptr;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited_{};
    int waitDepth_ = 0;
    std::chrono::steady_clock::time_point waitSince_{};
    Position at_;  // the node being evaluated, for faults raised outside one
};

// A copy the value's holder may change without touching the original, unless
// nothing else holds it (then the value itself is taken).
inline Value adopt(Value v) { return v.isHeap() && !v.soleOwner() ? v.clone() : v; }

}  // namespace script
