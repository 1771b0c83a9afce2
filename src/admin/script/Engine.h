#pragma once
// The script engine of the administration pages: one per session. It parses
// text into a tree, walks it, and offers a binding API through which the host
// registers types, base-class relations and functions.
//
// Re-entrancy: every evaluation keeps its state (scopes, step count, control
// flow) in a context of its own on the C++ stack. A host function may call
// back into the engine (a modal box whose event loop runs a script callback)
// while the outer call waits; both finish with their own results.
//
// Safe forms: scripts cannot load files or modules (`use`, `eval_file` and
// `load_module` exist only to say so); each call into the engine has a step
// limit, a time limit and a recursion limit, the calls together may have a
// time limit over the engine's life, parsing has a nesting limit, and
// everything the engine's values hold counts against a memory cap, so a
// hostile page can neither hang the client nor take its memory. Running out
// of any of these ends the call whatever the script tries to catch (a
// memory shortage inside a host function as well). Parsing spends the same
// budgets as running: a long text's tokens and nodes count against the
// memory cap and its parse against the clock. Every failure reaches the
// host as a ScriptError, the failure of the call's Result. Values are freed
// without recursion, however long the chains (of containers or of captured
// functions) a script built.
//
// Error texts (ScriptError::reason):
//   Can not find object: NAME                 unknown name
//   Error with function dispatch for function 'NAME'   no overload takes these arguments
//   Null host object in call to 'NAME'        a null host pointer passed where an object is needed
//   Arithmetic error: divide by zero          integer / or % by 0
//   Arithmetic error: shift out of range      << or >> by a negative count or the type's width or more
//   If condition not boolean / While condition not boolean / For condition not boolean /
//   Condition not boolean                     a condition (also of ?:, && and ||) that is not a bool
//   Out of bounds exception                   index outside a string or vector
//   Value is not a function                   calling something that is not a function
//   Recursion limit exceeded (N calls)        deeper than Limits::maxCallDepth
//   Step limit exceeded (N steps)             more than Limits::maxSteps in one call
//   Time limit exceeded (N ms)                more than Limits::maxCallTime in one call (parsing
//                                             included; a call made for another runs on its clock too)
//   Time limit exceeded over the calls' life (they kept the host busy N ms longer than they left it free)
//                                             the calls together ran Limits::maxBusyAhead ahead of
//                                             the time they left free (busyBudgetSpent() then holds)
//   the host's text (setInterrupt)            the host stopped the call
//   the host's text (HostLimit)               a host function refused what the call asked of it
//   Memory limit exceeded (N bytes)           values would hold more than Limits::maxMemoryBytes
//   Out of memory                             an allocation failed (also inside a host function)
//   String too long                           longer than Limits::maxStringBytes
//   'use' is not offered: scripts cannot load files or modules   (also eval_file, load_module)
//   the what() text of a host function's exception, e.g. basic_string::substr
// Parse errors: Unexpected character, Unterminated string, Expected ..., Nesting too deep, ...
// ScriptError::what() adds the source name and position:
//   Error: "REASON" at (SOURCE LINE, COLUMN)          evaluation errors
//   Parse error: "REASON" at (SOURCE LINE, COLUMN)    parse errors
//   Uncaught exception: "VALUE" at (SOURCE LINE, COLUMN)  a value the script threw

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Result.h"
#include "ScriptError.h"
#include "Value.h"

namespace script {

struct Program;
struct Node;
class Interpreter;

// What a host function's parameter accepts.
struct ParamSpec {
    enum class Kind : uint8_t { Any, Number, Bool, String, Host, Vector, Map, Function };
    Kind kind = Kind::Any;
    Type number = Type::Int;  // Kind::Number: the type the argument arrives as
    HostTypeId host = 0;      // Kind::Host: the class (or a declared base of the argument's class)
    bool nullable = false;    // Kind::Host: a null pointer is passed on instead of refused

    static ParamSpec any() { return {}; }
    static ParamSpec numberOf(Type t) { ParamSpec p; p.kind = Kind::Number; p.number = t; return p; }
    static ParamSpec boolean() { ParamSpec p; p.kind = Kind::Bool; return p; }
    static ParamSpec string() { ParamSpec p; p.kind = Kind::String; return p; }
    static ParamSpec object(HostTypeId t, bool nullable = false) {
        ParamSpec p; p.kind = Kind::Host; p.host = t; p.nullable = nullable; return p;
    }
};

// A host function gets its arguments already matched to its ParamSpecs:
// numbers converted, host pointers cast to the declared class. An exception
// it throws becomes an error in the calling script with the exception's text.
using HostFunction = std::function<Value(std::vector<Value>& args)>;

// Thrown by a host function that refuses what the call asked of it because
// the host's own bounds forbid it (a text longer than the host takes): the
// call ends as a limit ends it, with this text, and no script can catch it.
struct HostLimit : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One function: host code or a script `def`/`fun`.
struct Callable {
    std::string name;
    // Host function
    std::vector<ParamSpec> hostParams;
    HostFunction host;
    // Script function: the Def or Lambda node inside its program, and the
    // values a lambda captured where it was made.
    std::shared_ptr<const Program> program;
    const Node* node = nullptr;
    std::vector<std::pair<std::string, Value>> captures;
    Charge charge;  // a lambda's memory, against the engine that made it

    Callable() = default;
    // Frees the captures without recursing into what they captured in turn.
    ~Callable();
    Callable(const Callable&) = delete;
    Callable& operator=(const Callable&) = delete;

    size_t arity() const;
};

// The overloads a name stands for, in the order they were defined.
struct FunctionSet {
    std::string name;
    std::vector<std::shared_ptr<const Callable>> overloads;
};

namespace binding {
template <class T, class = void>
struct Arg;
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds spend several times the stack on each frame.
inline constexpr size_t kDefaultStackBytes = 6u << 20;
#else
inline constexpr size_t kDefaultStackBytes = 2u << 20;
#endif

class Engine {
public:
    struct Limits {
        int maxCallDepth = 200;           // nested script function calls, nested evaluations included
        uint64_t maxSteps = 100'000'000;  // statements, loop rounds and calls in one call into the engine
        int maxNesting = 256;             // depth of the syntax tree of a parsed text
        size_t maxStackBytes = kDefaultStackBytes;  // C++ stack one outermost call may use
        size_t maxStringBytes = 1u << 30; // longest string a script may build
        // Time the engine itself may spend in one call; time a host function
        // spends waiting for the user (UserWait) does not count.
        std::chrono::milliseconds maxCallTime{5000};
        // What all the engine's strings, containers, owned host objects,
        // top-level variables and parsed texts may hold together.
        size_t maxMemoryBytes = size_t{1} << 30;
        // Over the engine's whole life: how far the time its calls keep the
        // host busy may run ahead of the time they leave it free. The calls'
        // own time spends it; time between calls, and time a call waits
        // for the user, earns it back up to this much. Running out ends the
        // call under way as a limit does. Zero: no such bound.
        std::chrono::milliseconds maxBusyAhead{0};
    };

    explicit Engine(Limits limits);
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Where print/puts write; unset, their text is dropped.
    void setOutput(std::function<void(std::string_view)> out) { output_ = std::move(out); }
    // Asked whenever a call reads its clock: a non-empty answer ends the
    // call with that text, as a limit does (the host is going away).
    void setInterrupt(std::function<std::string()> interrupt) { interrupt_ = std::move(interrupt); }

    // The calls into the engine: each gives its value, or the ScriptError
    // that ended it. No exception leaves the engine through them.
    using Outcome = Result<Value, ScriptError>;

    // Parses and runs a text at top level: its `def`s and top-level variables
    // stay in the engine for later calls. Gives the last statement's value.
    Outcome eval(std::string_view text, const std::string& source = "__EVAL__");
    // Calls the function a top-level name stands for (a variable holding a
    // function, else the functions defined under it); how the client runs a
    // page's callbacks. The name is looked up, never evaluated: a text that
    // is not a plain name is refused ("Not a function name"). A host function
    // may make this call while its own call waits; the inner call's failure
    // is its to handle, and reaches the outer script only if it throws again.
    Outcome callByName(const std::string& name, std::vector<Value> args, const std::string& source = "__EVAL__");
    static bool isPlainName(std::string_view text);

    // Host types and their declared bases. A derived object converts to a
    // declared base and to no other class (relations are not chained). A type
    // registered without a name serves as a base only: scripts cannot name it.
    HostTypeId registerType(const std::string& name);
    void registerBase(HostTypeId base, HostTypeId derived, void* (*cast)(void*));
    template <class T>
    HostTypeId registerType(const std::string& name) {
        const HostTypeId id = registerType(name);
        cppTypes_[std::type_index(typeid(T))] = id;
        return id;
    }
    template <class Base, class Derived>
    void registerBase() {
        registerBase(typeId<Base>(), typeId<Derived>(),
                     [](void* p) -> void* { return static_cast<Base*>(static_cast<Derived*>(p)); });
    }
    template <class T>
    HostTypeId typeId() const {
        auto it = cppTypes_.find(std::type_index(typeid(T)));
        if (it == cppTypes_.end()) throw std::logic_error("host type not registered");
        return it->second;
    }
    template <class T>
    Value object(T* p) const { return Value::hostPointer(typeId<T>(), p); }

    // Registers a host function; functions of one name are overloads, tried
    // in the order they were added (exact argument types first, then with
    // number conversions and base-class casts).
    void addFunction(const std::string& name, std::vector<ParamSpec> params, HostFunction fn);
    // The same for a C++ callable whose parameter and result types are
    // numbers, bool, std::string, Value or pointers to registered types.
    template <class F>
    void def(const std::string& name, F f) {
        defTyped(name, std::function(std::move(f)));
    }

    // While one lives, the calls under way (the one that entered the host
    // function creating it and those it was made from) stop their clocks:
    // for host functions that wait for the user (a modal box, a file
    // dialog, a yield to the event loop). Calls made into the engine
    // meanwhile have their own budgets.
    class UserWait {
    public:
        explicit UserWait(Engine& engine);
        ~UserWait();
        UserWait(const UserWait&) = delete;
        UserWait& operator=(const UserWait&) = delete;

    private:
        Engine& engine_;
        std::vector<Interpreter*> waiting_;
    };

    // Work a host function does for the running call, in bytes made,
    // copied or read: weighed against the call's clock, which may end it.
    void spend(size_t bytes);

    // Whether the host is at work while no call runs: work the calls left
    // it (laying out and drawing what they changed) counts against
    // Limits::maxBusyAhead as the calls' own time does, and time it waits
    // for events counts as free time. Unset, the time between calls is free.
    void setHostBusy(bool busy);

    // Bytes the engine's values and texts hold now.
    size_t memoryUsed() const { return budget_->used; }
    // Calls made into the engine from outside it so far (those made from a
    // host function while another call is under way are part of that one):
    // what a host counts per call starts again when this changes.
    uint64_t outermostCalls() const { return outermostCalls_; }
    // A call has ended because the calls ran out of Limits::maxBusyAhead:
    // the host's sign that the script keeps it busy call after call.
    bool busyBudgetSpent() const { return busySpent_; }
    // What is left of Limits::maxBusyAhead now (all of it while unbounded).
    std::chrono::steady_clock::duration busyLeft() {
        settleBusy();
        return limits_.maxBusyAhead.count() == 0 ? limits_.maxBusyAhead : busyLeft_;
    }

    std::string toString(const Value& v) const;
    std::string typeNameOf(const Value& v) const;
    const Limits& limits() const { return limits_; }

private:
    friend class Interpreter;

    struct HostType {
        std::string name;
        std::vector<std::pair<HostTypeId, void* (*)(void*)>> bases;
    };

    template <class R, class... A>
    void defTyped(const std::string& name, std::function<R(A...)> f);
    template <class R, class... A, size_t... I>
    Value invoke(const std::function<R(A...)>& f, std::vector<Value>& args, std::index_sequence<I...>);

    // eval and a call of a function value for the engine's own functions
    // that evaluate for a script (`eval`, `call`): their failure unwinds, as
    // a ScriptError, through the script that called them.
    Value evalThrowing(std::string_view text, const std::string& source);
    Value callThrowing(const Value& function, std::vector<Value> args);

    // Brings the busy balance (Limits::maxBusyAhead) up to now, the time
    // since it was last brought up counting as the calls under way were
    // then: busy while the innermost runs, free while it waits; with none
    // running, as the host said (setHostBusy). Called before they change,
    // and whenever a call reads its clock.
    void settleBusy();
    // Whether the balance has run out; a call that finds it has is ended.
    bool busyOverrun();

    void defineFunction(const std::string& name, std::shared_ptr<const Callable> fn);
    // The top-level variable of that name, made (and counted) when missing.
    Value& global(const std::string& name);
    void registerStandardLibrary();

    Limits limits_;
    std::function<void(std::string_view)> output_;
    std::function<std::string()> interrupt_;
    std::unordered_map<std::string, Value> globals_;
    std::unordered_map<std::string, std::shared_ptr<const FunctionSet>> functions_;
    std::vector<HostType> hostTypes_;
    std::unordered_map<std::string, HostTypeId> hostTypeByName_;
    std::unordered_map<std::type_index, HostTypeId> cppTypes_;
    // Nesting of calls into the engine and of script calls across them; only
    // ever changed in matched pairs, so a nested call cannot disturb it.
    int callDepth_ = 0;
    int entryDepth_ = 0;
    uint64_t outermostCalls_ = 0;
    const char* stackBase_ = nullptr;
    std::shared_ptr<MemoryBudget> budget_ = std::make_shared<MemoryBudget>();
    Charge globalsCharge_{budget_};      // what the names of top-level variables hold
    std::vector<Interpreter*> running_;  // the calls under way, innermost last
    std::chrono::steady_clock::duration busyLeft_;
    std::chrono::steady_clock::time_point busySettled_ = std::chrono::steady_clock::now();
    bool busySpent_ = false;
    bool hostBusy_ = false;
};

namespace binding {

template <Type T, class C>
struct NumberArg {
    static ParamSpec spec(const Engine&) { return ParamSpec::numberOf(T); }
    static C get(const Value& v) {
        if constexpr (T == Type::Double) return static_cast<C>(v.asDouble());
        else if constexpr (std::is_signed_v<C>) return static_cast<C>(v.asInt64());
        else return static_cast<C>(v.asUInt64());
    }
    static Value box(const Engine&, C c) {
        if constexpr (T == Type::Double) return Value::real(c);
        else return Value::ofIntegerType(T, static_cast<uint64_t>(c));
    }
};
template <> struct Arg<int> : NumberArg<Type::Int, int> {};
template <> struct Arg<unsigned> : NumberArg<Type::UInt, unsigned> {};
template <> struct Arg<long> : NumberArg<Type::LongLong, long> {};
template <> struct Arg<long long> : NumberArg<Type::LongLong, long long> {};
template <> struct Arg<unsigned long> : NumberArg<Type::ULongLong, unsigned long> {};
template <> struct Arg<unsigned long long> : NumberArg<Type::ULongLong, unsigned long long> {};
template <> struct Arg<double> : NumberArg<Type::Double, double> {};
template <> struct Arg<char> : NumberArg<Type::Char, char> {};
template <>
struct Arg<bool> {
    static ParamSpec spec(const Engine&) { return ParamSpec::boolean(); }
    static bool get(const Value& v) { return v.asBool(); }
    static Value box(const Engine&, bool b) { return Value::boolean(b); }
};
template <>
struct Arg<std::string> {
    static ParamSpec spec(const Engine&) { return ParamSpec::string(); }
    static const std::string& get(const Value& v) { return v.str(); }
    static Value box(const Engine&, std::string s) { return Value::string(std::move(s)); }
};
template <>
struct Arg<Value> {
    static ParamSpec spec(const Engine&) { return ParamSpec::any(); }
    static const Value& get(const Value& v) { return v; }
    static Value box(const Engine&, Value v) { return v; }
};
template <class T>
struct Arg<T*> {
    static ParamSpec spec(const Engine& e) { return ParamSpec::object(e.typeId<T>()); }
    static T* get(const Value& v) { return static_cast<T*>(v.hostPtr()); }
    static Value box(const Engine& e, T* p) { return e.object(p); }
};

}  // namespace binding

template <class R, class... A, size_t... I>
Value Engine::invoke(const std::function<R(A...)>& f, std::vector<Value>& args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        f(binding::Arg<std::remove_cvref_t<A>>::get(args[I])...);
        return Value();
    } else {
        return binding::Arg<std::remove_cvref_t<R>>::box(*this, f(binding::Arg<std::remove_cvref_t<A>>::get(args[I])...));
    }
}

template <class R, class... A>
void Engine::defTyped(const std::string& name, std::function<R(A...)> f) {
    std::vector<ParamSpec> specs{binding::Arg<std::remove_cvref_t<A>>::spec(*this)...};
    addFunction(name, std::move(specs), [this, f = std::move(f)](std::vector<Value>& args) -> Value {
        return invoke(f, args, std::index_sequence_for<A...>{});
    });
}

}  // namespace script
