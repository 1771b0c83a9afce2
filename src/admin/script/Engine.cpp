/*
 * Runs script texts and function calls for the host, and keeps the globals, functions and host
 * types that outlast a single run. A run opens an Entry, which sets the stack base and memory
 * budget, then works through a fresh Interpreter inside guarded, which turns standard exceptions
 * into ScriptError. The throwing forms let that error out, while eval and callByName return it as
 * an Outcome. Beside this, settleBusy keeps a credit of busy time that running uses up and waiting
 * restores, and toString renders values under the same limits.
 */
#include "Engine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "Arithmetic.h"
#include "Ast.h"
#include "Interpreter.h"

namespace script {

namespace {

// Marks one call into the engine: the outermost one fixes where the C++
// stack began, against which every nested one is measured. Everything made
// meanwhile counts against the engine's memory.
class Entry {
public:
    Entry(int& depth, const char*& base, uint64_t& begun, const std::shared_ptr<MemoryBudget>& budget)
        : depth_(depth), base_(base), scope_(budget) {
        // Only the outermost call sets the base, so an Entry must be a local variable: the address
        // of its own member marks the place on the stack. Nested calls keep that base, and the
        // depth tells the destructor when to clear it.
        if (depth_++ == 0) {
            base_ = reinterpret_cast<const char*>(&marker_);
            ++begun;
        }
    }
    ~Entry() {
        if (--depth_ == 0) base_ = nullptr;
    }

private:
    int& depth_;
    const char*& base_;
    BudgetScope scope_;
    char marker_ = 0;
};

// Runs one call into the engine; whatever escapes it is a ScriptError.
template <class F>
Value guarded(const std::string& source, Position at, F f) {
    // The order of the handlers matters: a ScriptError keeps its own position, and the specific
    // kinds must come before std::exception, which would otherwise catch Fault and bad_alloc and
    // report them as Eval instead of their own kind or message.
    try {
        return f();
    } catch (const ScriptError&) {
        throw;
    } catch (const Fault& fault) {
        throw ScriptError(ScriptError::Kind::Eval, fault.what(), source, at);
    } catch (const MemoryLimitFault& fault) {
        throw ScriptError(ScriptError::Kind::Limit, fault.what(), source, at);
    } catch (const HostLimit& refused) {
        throw ScriptError(ScriptError::Kind::Limit, refused.what(), source, at);
    } catch (const std::bad_alloc&) {
        throw ScriptError(ScriptError::Kind::Limit, "Out of memory", source, at);
    } catch (const std::exception& ex) {
        throw ScriptError(ScriptError::Kind::Eval, ex.what(), source, at);
    }
}

}  // namespace

Engine::Engine() : Engine(Limits{}) {}

Engine::Engine(Limits limits) : limits_(limits), busyLeft_(limits.maxBusyAhead) {
    budget_->cap = limits_.maxMemoryBytes;
    // A lambda without captures fits a plain function pointer, so the engine travels as the
    // context. The budget thus holds this object's address until the destructor clears the
    // callback.
    budget_->work = [](void* engine, size_t bytes) { static_cast<Engine*>(engine)->spend(bytes); };
    budget_->workContext = this;
    hostTypes_.push_back(HostType{"Object", {}});  // id 0: no registered type
    registerStandardLibrary();
}

Value& Engine::global(const std::string& name) {
    auto [it, made] = globals_.try_emplace(name);
    // Only a new name is charged; later lookups of the same global add nothing.
    if (made) {
        // The node of the table, the name and the value's slot.
        globalsCharge_.set(globalsCharge_.bytes() + name.size() + sizeof(Value) + 64);
    }
    return it->second;
}

Engine::UserWait::UserWait(Engine& engine) : engine_(engine), waiting_(engine.running_) {
    // The time so far must be settled before the interpreters are marked as waiting, or the busy
    // stretch just ended would be counted as rest. The destructor settles first for the opposite
    // reason.
    engine_.settleBusy();
    for (Interpreter* in : waiting_) in->beginWait();
}

Engine::UserWait::~UserWait() {
    engine_.settleBusy();
    for (Interpreter* in : waiting_) in->endWait();
}

// Books the time since the last settling under the state that holds now, so it must be called
// before any change of that state.
void Engine::settleBusy() {
    const auto now = std::chrono::steady_clock::now();
    const auto passed = now - busySettled_;
    busySettled_ = now;
    if (limits_.maxBusyAhead.count() == 0) return;
    // With nothing running the host's flag decides; otherwise the innermost interpreter does. Rest
    // earns credit back at the rate work spends it, up to the limit: with a limit of 10 s, 4 s of
    // work leave 6 s, and 5 s of rest then bring it to 10, not 11.
    if (running_.empty() ? hostBusy_ : !running_.back()->waiting())
        busyLeft_ -= passed;
    else
        busyLeft_ = std::min<std::chrono::steady_clock::duration>(busyLeft_ + passed, limits_.maxBusyAhead);
}

bool Engine::busyOverrun() {
    // A limit of zero switches the check off.
    if (limits_.maxBusyAhead.count() == 0) return false;
    settleBusy();
    if (busyLeft_ > std::chrono::steady_clock::duration::zero()) return false;
    busySpent_ = true;
    return true;
}

void Engine::setHostBusy(bool busy) {
    if (busy == hostBusy_) return;
    // Settled under the old flag, so the time already passed is not booked under the new one.
    settleBusy();
    hostBusy_ = busy;
}

void Engine::spend(size_t bytes) {
    // Work is charged to the innermost interpreter; outside any run it is not counted.
    if (!running_.empty()) running_.back()->spend(bytes);
}

Engine::~Engine() {
    // Values that outlive the engine (a host kept one) have no clock to tell.
    budget_->work = nullptr;
    // Values a script left holding each other (a lambda kept in the vector it
    // captured) would otherwise outlive the engine.
    BudgetScope scope(budget_);
    budget_->dropHeldValues();
}

namespace {

// A call for the host: whatever ended it comes back as the Result's failure.
template <class Run>
Engine::Outcome withoutThrowing(Run run) {
    // Only a ScriptError becomes a Failure; guarded has turned the other standard exceptions of a
    // run into one by then.
    try {
        return run();
    } catch (const ScriptError& e) {
        return Failure(e);
    }
}

}  // namespace

Value Engine::evalThrowing(std::string_view text, const std::string& source) {
    Entry entry(entryDepth_, stackBase_, outermostCalls_, budget_);
    // Position 1,1 serves only errors that come without a place of their own.
    return guarded(source, Position{1, 1}, [&] {
        Interpreter in(*this, nullptr, source);
        in.load(text);
        return in.run();
    });
}

Engine::Outcome Engine::eval(std::string_view text, const std::string& source) {
    return withoutThrowing([&] { return evalThrowing(text, source); });
}

Value Engine::callThrowing(const Value& function, std::vector<Value> args) {
    Entry entry(entryDepth_, stackBase_, outermostCalls_, budget_);
    const std::string source = "__CALL__";
    if (function.type() != Type::Function)
        throw ScriptError(ScriptError::Kind::Eval, "Value is not a function", source, Position{0, 0});
    return guarded(source, Position{0, 0}, [&] {
        Interpreter in(*this, nullptr, source);
        return in.call(function.functionsPtr(), args);
    });
}

bool Engine::isPlainName(std::string_view text) {
    // The cast is needed because isalpha is undefined for negative char values, which bytes above
    // 127 can be. Empty text and a leading digit are refused: "a9" passes, "9a" does not.
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

Engine::Outcome Engine::callByName(const std::string& name, std::vector<Value> args, const std::string& source) {
    return withoutThrowing([&] {
        Entry entry(entryDepth_, stackBase_, outermostCalls_, budget_);
        if (!isPlainName(name))
            throw ScriptError(ScriptError::Kind::Eval, "Not a function name", source, Position{1, 1});
        // Holding the set here keeps it alive even if the called function redefines its own name.
        std::shared_ptr<const FunctionSet> fs;
        // A global hides a function of the same name, and one that is not a function is an error
        // rather than a reason to look further.
        if (auto g = globals_.find(name); g != globals_.end()) {
            if (g->second.type() != Type::Function)
                throw ScriptError(ScriptError::Kind::Eval, "Value is not a function", source, Position{1, 1});
            fs = g->second.functionsPtr();
        } else if (auto f = functions_.find(name); f != functions_.end()) {
            fs = f->second;
        } else {
            throw ScriptError(ScriptError::Kind::Eval, "Can not find object: " + name, source, Position{1, 1});
        }
        return guarded(source, Position{1, 1}, [&] {
            Interpreter in(*this, nullptr, source);
            return in.call(fs, args);
        });
    });
}

HostTypeId Engine::registerType(const std::string& name) {
    // A name registered twice yields the same id, whereas each call with an empty name makes a new
    // type. The id is the index into hostTypes_, so entries must never be removed or reordered.
    if (!name.empty()) {
        auto it = hostTypeByName_.find(name);
        if (it != hostTypeByName_.end()) return it->second;
    }
    const HostTypeId id = static_cast<HostTypeId>(hostTypes_.size());
    hostTypes_.push_back(HostType{name, {}});
    if (!name.empty()) hostTypeByName_[name] = id;
    return id;
}

void Engine::registerBase(HostTypeId base, HostTypeId derived, void* (*cast)(void*)) {
    hostTypes_.at(derived).bases.emplace_back(base, cast);
}

void Engine::addFunction(const std::string& name, std::vector<ParamSpec> params, HostFunction fn) {
    // The Callable has no node, which is how defineFunction tells a host function from a script
    // one; host overloads are therefore added and never replace another.
    auto c = std::make_shared<Callable>();
    c->name = name;
    c->hostParams = std::move(params);
    c->host = std::move(fn);
    defineFunction(name, std::move(c));
}

void Engine::defineFunction(const std::string& name, std::shared_ptr<const Callable> fn) {
    // A new set each time: a call running through the old one keeps it intact.
    auto set = std::make_shared<FunctionSet>();
    set->name = name;
    if (auto it = functions_.find(name); it != functions_.end()) set->overloads = it->second->overloads;
    // A script function defined again with the same parameters replaces the old one.
    if (fn->node) {
        for (auto& old : set->overloads) {
            // Host overloads and those with another number of parameters cannot be the same
            // function.
            if (!old->node || old->node->params.size() != fn->node->params.size()) continue;
            bool same = true;
            for (size_t i = 0; i < fn->node->params.size(); ++i)
                same &= old->node->params[i].type == fn->node->params[i].type;
            // Parameter types are compared as written, and a guard (b) on either side keeps both
            // versions. So a second f(int x) takes the place of the first in the list, while
            // f(string x) is added at the end.
            if (same && !old->node->b && !fn->node->b) {
                old = std::move(fn);
                functions_[name] = std::move(set);
                return;
            }
        }
    }
    set->overloads.push_back(std::move(fn));
    functions_[name] = std::move(set);
}

std::string Engine::typeNameOf(const Value& v) const {
    if (v.type() == Type::Host) return hostTypes_.at(v.hostType()).name;
    return typeName(v.type());
}

namespace {

std::string formatDouble(double d) {
    std::ostringstream os;
    // Default stream formatting keeps six significant digits: 3.14159265 becomes 3.14159, and 2.0
    // becomes 2.
    os << d;
    return os.str();
}

// The text of a value is built outside any value, yet it can be far larger
// than the value (a vector holding one long string many times): it counts
// against the string limit, the memory cap and the clock as it grows.
class TextOut {
public:
    TextOut(const Engine& e, std::string& out) : e_(e), out_(out) {}
    TextOut& operator+=(std::string_view piece) {
        // Subtracting cannot wrap, since the text held never exceeds the limit; adding the two
        // sizes could overflow.
        if (piece.size() > e_.limits().maxStringBytes - out_.size()) throw Fault("String too long");
        if (out_.size() + piece.size() > out_.capacity()) {
            // Asked before allocating, and for enough to cover either size reserved below: with
            // capacity 100, 90 bytes held and 20 to add, it asks for 220 and reserves 200.
            // Doubling keeps repeated appends from copying the text each time.
            BudgetScope::ensureRoom(2 * (out_.size() + piece.size()));
            out_.reserve(std::max(2 * out_.capacity(), out_.size() + piece.size()));
        }
        out_ += piece;
        return *this;
    }
    TextOut& operator+=(char c) { return *this += std::string_view(&c, 1); }

private:
    const Engine& e_;
    std::string& out_;
};

void appendText(const Engine& e, const Value& v, TextOut& out, int depth) {
    // Ends the recursion for values that contain themselves as well as for very deep ones.
    if (depth > 32) {
        out += "...";
        return;
    }
    switch (v.type()) {
    case Type::Undefined: return;
    case Type::Bool: out += v.asBool() ? "true" : "false"; return;
    case Type::Char: out += static_cast<char>(v.asInt64()); return;
    case Type::Int:
    case Type::LongLong: out += std::to_string(v.asInt64()); return;
    // Read as unsigned, since the top half of the unsigned long long range would print as negative
    // through asInt64.
    case Type::UInt:
    case Type::ULongLong: out += std::to_string(v.asUInt64()); return;
    case Type::Double: out += formatDouble(v.asDouble()); return;
    case Type::String: out += v.str(); return;
    // Strings inside get no quotes: a vector of 1 and "a" gives [1, a], and an empty one gives [].
    case Type::Vector: {
        out += '[';
        bool first = true;
        for (const Value& x : v.vec()) {
            if (!first) out += ", ";
            first = false;
            appendText(e, x, out, depth + 1);
        }
        out += ']';
        return;
    }
    case Type::Map: {
        out += '[';
        bool first = true;
        // Entries come out as <key, value>, so a map of a to 1 and b to 2 gives [<a, 1>, <b, 2>].
        for (const auto& [k, x] : v.mapRef()) {
            if (!first) out += ", ";
            first = false;
            out += '<';
            out += k;
            out += ", ";
            appendText(e, x, out, depth + 1);
            out += '>';
        }
        out += ']';
        return;
    }
    case Type::Pair:
        out += '<';
        appendText(e, v.pairData().first, out, depth + 1);
        out += ", ";
        appendText(e, v.pairData().second, out, depth + 1);
        out += '>';
        return;
    case Type::Function: out += "Function"; return;
    case Type::Host:
        out += '<';
        out += e.typeNameOf(v);
        out += '>';
        return;
    case Type::Error: out += v.errorData().what; return;
    }
}

}  // namespace

std::string Engine::toString(const Value& v) const {
    // A string is returned directly, without passing through TextOut; its checks matter where many
    // pieces add up.
    if (v.type() == Type::String) return v.str();
    std::string text;
    TextOut out(*this, text);
    appendText(*this, v, out, 0);
    return text;
}

}  // namespace script
