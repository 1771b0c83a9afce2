/*
 * Walks a parsed syntax tree and computes its values, one Interpreter per call into the engine.
 * load() parses a text, run() takes its top-level statements in order, and eval() recurses through
 * the nodes, handing calls to call(), which picks an overload and goes on to callHost() or
 * callScript(). Variables live on one stack, vars_, cut back by ScopeGuard for blocks and
 * FrameGuard for script calls, while break, continue and return travel upwards as a state in flow_
 * and ret_ that the enclosing construct must consume. Faults raised without a position become
 * ScriptErrors in eval(), and limits are errors of a kind that tryStatement() passes on. Steps and
 * bytes worked feed a counter that decides when the clock is read.
 */
#include "Interpreter.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "Arithmetic.h"
#include "Lexer.h"

namespace script {

namespace {

// Maps the spellings of a type that scripts may use to one name, so that `size_t` and `uint64_t`
// both compare equal to "unsigned_long_long". An unlisted name comes back as the caller's own
// string by reference, so the argument must outlive the result.
const std::string& canonicalType(const std::string& name) {
    static const std::unordered_map<std::string, std::string> kAliases = {
        {"size_t", "unsigned_long_long"}, {"unsigned_long", "unsigned_long_long"},
        {"uint64_t", "unsigned_long_long"}, {"long", "long_long"}, {"int64_t", "long_long"},
        {"unsigned", "unsigned_int"}, {"uint32_t", "unsigned_int"}, {"int32_t", "int"},
        {"float", "double"}, {"Vector", "Vector"}};
    auto it = kAliases.find(name);
    return it == kAliases.end() ? name : it->second;
}

// A parameter or catch clause written without a type has the empty string here and takes a value
// of whatever type.
bool isAnyType(const std::string& t) { return t.empty() || t == "Object" || t == "auto" || t == "var"; }

// The fault carries no position; eval() adds that of the innermost node being evaluated.
[[noreturn]] void dispatchFault(const std::string& name) {
    throw Fault("Error with function dispatch for function '" + name + "'");
}

}  // namespace

// A non-empty host function marks host code; otherwise node must be set, as callScript() reads the
// same node's params.
size_t Callable::arity() const { return host ? hostParams.size() : node->params.size(); }

Callable::~Callable() {
    // A chain of lambdas, each holding the one made before it, is as long as
    // the script made it.
    DeferredRelease release;
    // The values are handed over before the members are destroyed, so dropping the captures vector
    // cannot free the next lambda from inside this destructor.
    for (auto& capture : captures) release.add(capture.second);
}

// Drops the variables declared since it was made, also when an exception unwinds the block. Scopes
// must end in reverse order of their making, because each cuts the shared stack back to a
// remembered size.
struct Interpreter::ScopeGuard {
    explicit ScopeGuard(Interpreter& in) : in_(in), size_(in.vars_.size()) { ++in_.blockDepth_; }
    ~ScopeGuard() {
        in_.vars_.resize(size_);
        --in_.blockDepth_;
    }
    Interpreter& in_;
    size_t size_;
};

// A script function's own variables: nothing of its caller is visible.
struct Interpreter::FrameGuard {
    // Saves the caller's state and starts a frame at the current top of vars_. Raising frameBase_
    // is what hides the caller's variables, since findVar() stops there.
    FrameGuard(Interpreter& in, std::shared_ptr<const Program> program)
        : in_(in), base_(in.frameBase_), depth_(in.blockDepth_), top_(in.topLevel_), size_(in.vars_.size()) {
        // The depth is tested before anything is changed: a constructor that throws gets no
        // destructor call, so nothing would undo a change made earlier.
        if (in_.e_.callDepth_ >= in_.e_.limits_.maxCallDepth)
            in_.limit("Recursion limit exceeded (" + std::to_string(in_.e_.limits_.maxCallDepth) + " calls)",
                      in_.at_);
        ++in_.e_.callDepth_;
        program_ = std::move(in_.program_);
        // The function's own program becomes the current one, so that a `def` or lambda evaluated
        // in its body holds the tree its node really lies in. It also keeps that tree alive if the
        // function is redefined while it runs.
        in_.program_ = std::move(program);
        in_.frameBase_ = size_;
        // Depth zero would mean a top-level variable to declare(); clearing topLevel_ as well
        // keeps the function's variables on the stack.
        in_.blockDepth_ = 0;
        in_.topLevel_ = false;
    }
    ~FrameGuard() {
        --in_.e_.callDepth_;
        in_.vars_.resize(size_);
        in_.frameBase_ = base_;
        in_.blockDepth_ = depth_;
        in_.topLevel_ = top_;
        in_.program_ = std::move(program_);
    }
    Interpreter& in_;
    size_t base_;
    int depth_;
    bool top_;
    size_t size_;
    std::shared_ptr<const Program> program_;
};

// A call made while the one below it is running, not waiting, takes that one as parent and so runs
// on its clock too. Under a waiting call it has no parent and just its own time.
Interpreter::Interpreter(Engine& engine, std::shared_ptr<const Program> program, std::string source)
    : e_(engine), program_(std::move(program)), source_(std::move(source)) {
    if (!e_.running_.empty() && e_.running_.back()->waitDepth_ == 0) parent_ = e_.running_.back();
    // The balance is settled before running_ changes, because the time up to now belongs to the
    // calls that were under way until now.
    e_.settleBusy();
    e_.running_.push_back(this);
}

Interpreter::~Interpreter() {
    e_.settleBusy();
    // Removes the last entry without looking at it, so interpreters must be destroyed in reverse
    // order of their making.
    e_.running_.pop_back();
}

// Waits may nest; the first one notes the time and the matching last endWait() adds the whole
// span, so overlapping waits are not counted twice.
void Interpreter::beginWait() {
    if (waitDepth_++ == 0) waitSince_ = std::chrono::steady_clock::now();
}

void Interpreter::endWait() {
    if (--waitDepth_ == 0) waited_ += std::chrono::steady_clock::now() - waitSince_;
}

// Parses the text into program_, with the parser reporting its work to spend(), so that a long
// parse can be ended by the clock as a running script is.
void Interpreter::load(std::string_view text) {
    ParseCost cost;
    cost.work = [](void* in, size_t bytes) { static_cast<Interpreter*>(in)->spend(bytes); };
    cost.workContext = this;
    {
        // Tokens and nodes while they are made; the tokens go with the parse.
        Charge parsing;
        cost.charge = &parsing;
        program_ = parse(text, source_, e_.limits_.maxNesting, &cost);
    }
    // The charge for the parse has ended with its block; from here on the program carries what the
    // tree keeps.
    program_->charge.set(cost.kept + 256);
}

// Ends the call with an error of kind Limit, which tryStatement() rethrows before it looks at a
// catch clause or a finally block.
void Interpreter::limit(const std::string& why, Position at) const {
    throw ScriptError(ScriptError::Kind::Limit, why, source_, at);
}

namespace {

// Work between two readings of the clock, in steps; a step is worth this
// many bytes made or copied (on the generous side: a copy of that size
// takes a fraction of what a step of the tree walker does).
constexpr uint64_t kClockEvery = 128;
// With 256 bytes to a step, spending 1000 bytes adds 1 + 3 = 4 to the work, and 32512 bytes add 1
// + 127 = 128, enough to read the clock at once.
constexpr size_t kBytesPerStep = 256;

}  // namespace

// Counts one unit towards the step limit; exactly maxSteps steps are allowed and the next one
// throws. The loops call it once a round, so a loop with an empty body runs out as well.
void Interpreter::step() {
    if (++steps_ > e_.limits_.maxSteps)
        limit("Step limit exceeded (" + std::to_string(e_.limits_.maxSteps) + " steps)", at_);
    // Steps differ widely in cost (a caught error costs many), so time is
    // watched as well; reading the clock every few steps keeps that cheap.
    if (++work_ >= kClockEvery) {
        work_ = 0;
        checkClock();
    }
}

// Adds work without adding steps: bytes bring the next clock reading nearer but do not use up
// maxSteps. The 1 makes even an empty piece of work count.
void Interpreter::spend(size_t bytes) {
    work_ += 1 + bytes / kBytesPerStep;
    if (work_ >= kClockEvery) {
        work_ = 0;
        checkClock();
    }
}

// Time since the start less the finished waits and the one still going on. Started at 0 with 300
// ms waited, a call has spent 700 ms at 1000 ms; if it is also waiting since 900 ms, it has spent
// 600.
std::chrono::steady_clock::duration Interpreter::spent(std::chrono::steady_clock::time_point now) const {
    auto d = now - started_ - waited_;
    if (waitDepth_ > 0) d -= now - waitSince_;
    return d;
}

// Throws when the host asks for an end, when this call or a parent has used up its time, or when
// the busy balance has run out. The host's own text comes first if several hold.
void Interpreter::checkClock() const {
    if (e_.interrupt_) {
        const std::string why = e_.interrupt_();
        if (!why.empty()) limit(why, at_);
    }
    // The life budget is brought up to date before this call's own limit
    // may end it: a host function that held the host past both must leave
    // the host its sign that the calls keep it busy (busyBudgetSpent).
    const bool overrun = e_.busyOverrun();
    const auto now = std::chrono::steady_clock::now();
    // A nested call is stopped by whichever call in its chain is over time, so a script cannot
    // gain time by calling back through a host function.
    for (const Interpreter* in = this; in; in = in->parent_)
        if (in->spent(now) > e_.limits_.maxCallTime)
            limit("Time limit exceeded (" + std::to_string(e_.limits_.maxCallTime.count()) + " ms)", at_);
    if (overrun)
        limit("Time limit exceeded over the calls' life (they kept the host busy " +
                  std::to_string(e_.limits_.maxBusyAhead.count()) + " ms longer than they left it free)",
              at_);
}

// Measures the stack used as the distance from the engine's base address down to a local variable,
// which relies on a stack that grows towards lower addresses. Without a base nothing is checked.
void Interpreter::checkStack() const {
    const char here = 0;
    if (e_.stackBase_ && static_cast<size_t>(e_.stackBase_ - &here) > e_.limits_.maxStackBytes)
        limit("Recursion limit exceeded (stack)", at_);
}

// Runs the program's statements and gives the last one's value, or the returned one if a top-level
// `return` ends the text early.
Value Interpreter::run() {
    Value last;
    for (const NodePtr& s : program_->root->kids) {
        at_ = s->at;
        step();
        last = eval(*s);
        if (flow_ == Flow::Return) {
            last = ret_;
            break;
        }
        flow_ = Flow::Normal;  // a stray break or continue ends nothing at top level
    }
    flow_ = Flow::Normal;
    return last;
}

// The entry for evaluating any node. A Fault becomes an error at the innermost node whose
// evaluation raised it; a ScriptError already has its place and passes through the outer levels
// unchanged. A memory fault becomes a limit, so that scripts cannot catch it.
Value Interpreter::eval(const Node& n) {
    checkStack();
    try {
        return evalNode(n);
    } catch (const Fault& f) {
        throw ScriptError(ScriptError::Kind::Eval, f.what(), source_, n.at);
    } catch (const MemoryLimitFault& f) {
        // limit() throws, so control does not run off the end of the function here.
        limit(f.what(), n.at);
    }
}

// Searches from the newest variable down to the frame's first, so an inner declaration hides an
// outer one, and then the top-level variables. With frameBase_ 3 and five variables it looks at
// indexes 4 and 3. The pointer is good until vars_ grows or shrinks, so callers evaluate other
// expressions before they ask for it.
Value* Interpreter::findVar(const std::string& name) {
    for (size_t i = vars_.size(); i-- > frameBase_;)
        if (vars_[i].name == name) return &vars_[i].value;
    auto it = e_.globals_.find(name);
    return it == e_.globals_.end() ? nullptr : &it->second;
}

void Interpreter::declare(const std::string& name, Value v) {
    // Top-level variables outlive the evaluation: later callbacks see them.
    if (topLevel_ && blockDepth_ == 0) e_.global(name) = std::move(v);
    else vars_.push_back(Var{name, std::move(v)});
}

// Numbers, strings and null are not taken as true or false. `what` is the error text, which names
// the construct the condition belongs to.
bool Interpreter::condition(const Node& n, const char* what) {
    const Value v = eval(n);
    if (v.type() != Type::Bool) throw ScriptError(ScriptError::Kind::Eval, what, source_, n.at);
    return v.asBool();
}

Value Interpreter::block(const Node& n, bool scoped) {
    std::optional<ScopeGuard> scope;
    if (scoped) scope.emplace(*this);
    Value last;
    for (const NodePtr& s : n.kids) {
        at_ = s->at;
        step();
        last = eval(*s);
        // The pending flow is left set, so that enclosing blocks stop too until a loop,
        // callScript() or run() consumes it.
        if (flow_ != Flow::Normal) break;
    }
    return last;
}

// One round of a loop body; `stop` when the loop must end (break or return).
Value Interpreter::loopBody(const Node& body, bool& stop) {
    Value v = eval(body);
    stop = false;
    if (flow_ == Flow::Break) {
        flow_ = Flow::Normal;
        stop = true;
    } else if (flow_ == Flow::Continue) {
        flow_ = Flow::Normal;
    } else if (flow_ == Flow::Return) {
        // A return ends the loop but stays in flow_, since the function around the loop has to end
        // as well; break and continue are used up here.
        stop = true;
    }
    return v;
}

Value Interpreter::evalNode(const Node& n) {
    switch (n.kind) {
    case NodeKind::Literal:
        // A fresh string, so a callee that changes its parameter cannot change the program.
        return n.value.type() == Type::String ? n.value.clone() : n.value;
    case NodeKind::Interpolated: {
        std::string s;
        for (const NodePtr& k : n.kids) {
            const std::string part =
                k->kind == NodeKind::Literal && k->value.type() == Type::String ? k->value.str() : e_.toString(eval(*k));
            // Length and memory are checked before the text grows, so a refused part is not
            // appended first.
            if (s.size() + part.size() > e_.limits_.maxStringBytes) throw Fault("String too long");
            BudgetScope::ensureRoom(s.size() + part.size());
            s += part;
        }
        return Value::string(std::move(s));
    }
    case NodeKind::Id: {
        if (Value* v = findVar(n.name)) return *v;
        auto it = e_.functions_.find(n.name);
        if (it != e_.functions_.end()) return Value::function(it->second);
        throw Fault("Can not find object: " + n.name);
    }
    case NodeKind::VectorLit: {
        VectorData items;
        items.reserve(n.kids.size());
        for (const NodePtr& k : n.kids) items.push_back(adopt(eval(*k)));
        return Value::vector(std::move(items));
    }
    case NodeKind::MapLit: {
        MapData items;
        // The children alternate between key and value. When a key occurs twice, the later value
        // replaces the earlier.
        for (size_t i = 0; i + 1 < n.kids.size(); i += 2) {
            const Value key = eval(*n.kids[i]);
            if (key.type() != Type::String) throw Fault("Map keys must be strings");
            items[key.str()] = adopt(eval(*n.kids[i + 1]));
        }
        return Value::map(std::move(items));
    }
    case NodeKind::RangeLit: {
        const Value from = eval(*n.a);
        const Value to = eval(*n.b);
        if (!from.isInteger() || !to.isInteger()) dispatchFault("generate_range");
        VectorData items;
        // Both ends belong to the range: from 1 to 3 gives 1, 2, 3, and from 5 to 3 gives an empty
        // vector. The counter is brought back to the type of the first end after each addition.
        for (Value v = from; numeric(Op::Le, v, to).asBool(); v = numeric(Op::Add, v, Value::integer(1)).convertedTo(from.type())) {
            step();
            // Room for the doubled storage is asked for just before a full vector has to grow, not
            // on each element.
            if (items.size() == items.capacity()) BudgetScope::ensureRoom(2 * (items.size() + 1) * sizeof(Value));
            items.push_back(v);
            // Stopping at the last element before adding 1 matters when it is the largest value of
            // its type: the next value could not exceed it and the loop condition would not end
            // the loop.
            if (numeric(Op::Eq, v, to).asBool()) break;  // the end of the type's range
        }
        return Value::vector(std::move(items));
    }
    case NodeKind::Unary: {
        const Value v = eval(*n.a);
        if (n.op == "!") {
            if (v.type() != Type::Bool) dispatchFault("!");
            return Value::boolean(!v.asBool());
        }
        if (!v.isNumber()) dispatchFault(n.op);
        return numericUnary(n.op[0], v);
    }
    case NodeKind::PreIncDec: return incDec(n, false);
    case NodeKind::PostIncDec: return incDec(n, true);
    case NodeKind::Binary: return binary(n);
    case NodeKind::And:
        // The right side is evaluated only if the left is true, but once reached it must be a bool
        // too.
        return Value::boolean(condition(*n.a, "Condition not boolean") && condition(*n.b, "Condition not boolean"));
    case NodeKind::Or:
        return Value::boolean(condition(*n.a, "Condition not boolean") || condition(*n.b, "Condition not boolean"));
    case NodeKind::Ternary: return condition(*n.a, "Condition not boolean") ? eval(*n.b) : eval(*n.c);
    case NodeKind::Assign: return assign(n);
    case NodeKind::CompoundAssign: return compoundAssign(n);
    case NodeKind::RefAssign: {
        // The value is evaluated before the variable is looked up, because evaluating it may move
        // the variable stack. The slot is then replaced as a whole, where assign() writes into the
        // object the slot already holds.
        Value v = eval(*n.b);
        if (n.a->kind == NodeKind::VarDecl) {
            declare(n.a->name, v);
            return v;
        }
        if (n.a->kind == NodeKind::GlobalDecl) return e_.global(n.a->name) = v;
        if (n.a->kind != NodeKind::Id) throw Fault("A reference can only be bound to a variable");
        Value keep;
        return *ref(*n.a, keep) = std::move(v);
    }
    case NodeKind::Call: return callNode(n);
    case NodeKind::MethodCall: {
        std::vector<Value> args;
        args.reserve(n.kids.size() + 1);
        args.push_back(eval(*n.a));
        for (const NodePtr& k : n.kids) args.push_back(eval(*k));
        return methodCall(n, n.name, std::move(args));
    }
    case NodeKind::Member: {
        // `obj.name` without parentheses is a call with obj as its sole argument.
        std::vector<Value> args{eval(*n.a)};
        return methodCall(n, n.name, std::move(args));
    }
    case NodeKind::Index: {
        const Value container = eval(*n.a);
        return index(container, eval(*n.b));
    }
    case NodeKind::Lambda: return lambda(n);
    case NodeKind::VarDecl:
        declare(n.name, Value());
        return Value();
    case NodeKind::GlobalDecl: return e_.global(n.name);
    case NodeKind::Def: {
        auto c = std::make_shared<Callable>();
        c->name = n.name;
        // The function holds the whole program, since node points into its tree and must stay
        // valid after the text that defined it has finished.
        c->program = program_;
        c->node = &n;
        e_.defineFunction(n.name, std::move(c));
        return Value();
    }
    case NodeKind::If:
        if (condition(*n.a, "If condition not boolean")) return eval(*n.b);
        return n.c ? eval(*n.c) : Value();
    case NodeKind::While: {
        for (;;) {
            step();
            if (!condition(*n.a, "While condition not boolean")) break;
            bool stop;
            loopBody(*n.b, stop);
            if (stop) break;
        }
        return Value();
    }
    case NodeKind::For: {
        // The scope spans the whole loop, so a variable from the first clause lasts through all
        // rounds and is gone afterwards.
        ScopeGuard scope(*this);
        if (n.a) eval(*n.a);
        for (;;) {
            step();
            if (n.b && !condition(*n.b, "For condition not boolean")) break;
            bool stop;
            loopBody(*n.d, stop);
            if (stop) break;
            // Also reached after `continue`, which loopBody() has turned back to normal flow.
            if (n.c) eval(*n.c);
        }
        return Value();
    }
    case NodeKind::RangeFor: return rangeFor(n);
    case NodeKind::Break: flow_ = Flow::Break; return Value();
    case NodeKind::Continue: flow_ = Flow::Continue; return Value();
    case NodeKind::Return:
        // The expression is evaluated before the flow is set: a script function called in it
        // resets flow_ and ret_ when it finishes.
        ret_ = n.a ? eval(*n.a) : Value();
        flow_ = Flow::Return;
        return ret_;
    case NodeKind::Try: return tryStatement(n);
    case NodeKind::Catch: return Value();
    case NodeKind::Throw: {
        const Value v = eval(*n.a);
        ScriptError err(ScriptError::Kind::Thrown, e_.toString(v), source_, n.at);
        // The value travels with the error, so a catch clause gets the object thrown and not its
        // text.
        err.setThrown(v);
        throw err;
    }
    case NodeKind::Block: return block(n, true);
    }
    return Value();
}

// Gives the address of the slot an assignment writes to. For an element, keepAlive holds the
// container while the caller uses the address, which would otherwise dangle if the container was a
// temporary.
Value* Interpreter::ref(const Node& n, Value& keepAlive) {
    switch (n.kind) {
    case NodeKind::Id:
        if (Value* v = findVar(n.name)) return v;
        throw Fault("Can not find object: " + n.name);
    case NodeKind::VarDecl:
        declare(n.name, Value());
        // Looked up again instead of remembered, as declare() may have put it among the top-level
        // variables or on the stack.
        return findVar(n.name);
    case NodeKind::GlobalDecl: return &e_.global(n.name);
    case NodeKind::Index: {
        keepAlive = eval(*n.a);
        // The key is evaluated before the element's address is taken, since its evaluation may
        // resize the container.
        const Value key = eval(*n.b);
        if (keepAlive.type() == Type::Vector) {
            if (!key.isInteger()) dispatchFault("[]");
            VectorData& v = keepAlive.vec();
            const uint64_t i = key.asUInt64();
            if (i >= v.size()) throw Fault("Out of bounds exception");
            return &v[i];
        }
        if (keepAlive.type() == Type::Map) {
            if (key.type() != Type::String) dispatchFault("[]");
            return &keepAlive.mapSlot(key.str());
        }
        dispatchFault("[]");
    }
    default: throw Fault("Cannot assign to this expression");
    }
}

namespace {

// What reading or copying the value's own heap object is worth as work.
size_t heldBytes(const Value& v) {
    switch (v.type()) {
    case Type::String: return v.str().size();
    case Type::Vector: return v.vec().size() * sizeof(Value);
    case Type::Map: return v.mapRef().size() * (sizeof(Value) + 64);
    default: return 0;
    }
}

// `slot = v` keeping the slot's object: whoever shares it sees the new value,
// and a number keeps its type.
void assignInto(Value& slot, Value v) {
    // An int variable assigned a double stays an int: the new value is converted to the slot's
    // type, not the other way round.
    if (slot.isNumber() && v.isNumber()) {
        slot = v.convertedTo(slot.type());
        return;
    }
    if (slot.type() == v.type() && (v.type() == Type::String || v.type() == Type::Vector || v.type() == Type::Map)) {
        if (&slot.str() == &v.str()) return;
        // If nobody else holds the new value its contents are moved, otherwise copied, so that two
        // variables do not end up sharing one object through a plain assignment.
        const bool take = v.soleOwner();
        switch (v.type()) {
        case Type::String:
            slot.str() = take ? std::move(v.str()) : v.str();
            slot.account();
            break;
        case Type::Vector:
            slot.vec() = take ? std::move(v.vec()) : v.vec();
            slot.account();
            break;
        default:
            // The whole map is recounted by taking over a copy of it.
            slot = take ? std::move(v) : v.clone();
            break;
        }
        return;
    }
    // The types differ, so there is no object to write into and the slot takes a new one; others
    // sharing the old object keep it.
    slot = adopt(std::move(v));
}

}  // namespace

Value Interpreter::assign(const Node& n) {
    // The right side is evaluated first, as doing so may add variables or change containers and
    // leave an address from ref() invalid.
    Value v = eval(*n.b);
    if (n.a->kind == NodeKind::VarDecl) {
        v = adopt(std::move(v));
        declare(n.a->name, v);
        return v;
    }
    if (n.a->kind == NodeKind::GlobalDecl) return e_.global(n.a->name) = adopt(std::move(v));
    if (n.a->kind == NodeKind::Index) {
        // A character of a string is not an object of its own.
        Value container = eval(*n.a->a);
        if (container.type() == Type::String) {
            const Value key = eval(*n.a->b);
            if (!key.isInteger() || !v.isInteger()) dispatchFault("[]");
            const uint64_t i = key.asUInt64();
            if (i >= container.str().size()) throw Fault("Out of bounds exception");
            container.str()[i] = static_cast<char>(v.asInt64());
            return v;
        }
    }
    Value keep;
    Value* slot = ref(*n.a, keep);
    // Charged before the write, so a call that the clock ends here leaves the slot as it was.
    spend(heldBytes(v));
    assignInto(*slot, std::move(v));
    return *slot;
}

Value Interpreter::compoundAssign(const Node& n) {
    // Evaluated ahead of ref() for the same reason as in assign(): no slot address may be held
    // across an evaluation.
    const Value v = eval(*n.b);
    Value keep;
    Value* slot = ref(*n.a, keep);
    // The node's operator lacks its equals sign, "+" for `+=`, which is why the fault below puts
    // it back.
    const Op op = opFromText(n.op);
    if (slot->type() == Type::String && op == Op::Add) {
        std::string& s = slot->str();
        const size_t add = v.type() == Type::String ? v.str().size() : 1;
        if (v.type() != Type::String && v.type() != Type::Char) dispatchFault("+=");
        if (s.size() + add > e_.limits_.maxStringBytes) throw Fault("String too long");
        // Room is asked for only when the text outgrows its capacity, and for double the size, as
        // the string may reserve more than it needs.
        if (s.size() + add > s.capacity()) BudgetScope::ensureRoom(2 * (s.size() + add));
        spend(add);
        // Appending in place keeps string building linear.
        if (v.type() == Type::String) s += v.str();
        else s += static_cast<char>(v.asInt64());
        slot->account();
        return *slot;
    }
    if (slot->type() == Type::Vector && op == Op::Add && v.type() == Type::Vector) {
        // Works on a copy because both sides may be the same vector: `v += v` on [1, 2] would
        // otherwise append to the vector it is iterating over. With the copy it gives four
        // elements.
        VectorData add = v.vec();
        BudgetScope::ensureRoom((slot->vec().size() + add.size()) * sizeof(Value));
        for (Value& x : add) slot->vec().push_back(adopt(x));
        slot->account();
        return *slot;
    }
    // What is left is arithmetic on numbers. The result is converted back to the slot's type, so
    // adding a double to an int variable leaves an int.
    if (!slot->isNumber() || !v.isNumber()) dispatchFault(n.op + "=");
    *slot = numeric(op, *slot, v).convertedTo(slot->type());
    return *slot;
}

Value Interpreter::incDec(const Node& n, bool post) {
    Value keep;
    Value* slot = ref(*n.a, keep);
    if (!slot->isNumber()) dispatchFault(n.op);
    // A copy taken before the slot changes; it fixes the type of the result and is what the
    // postfix form returns.
    const Value old = *slot;
    *slot = numeric(n.op == "++" ? Op::Add : Op::Sub, old, Value::integer(1)).convertedTo(old.type());
    return post ? old : *slot;
}

Value Interpreter::binary(const Node& n) {
    Value a = eval(*n.a);
    const Value b = eval(*n.b);
    const Op op = opFromText(n.op);
    if (a.isNumber() && b.isNumber()) return numeric(op, a, b);
    if (a.type() == Type::String && (b.type() == Type::String || (b.type() == Type::Char && op == Op::Add))) {
        const std::string& x = a.str();
        switch (op) {
        case Op::Add: {
            const size_t add = b.type() == Type::String ? b.str().size() : 1;
            if (x.size() + add > e_.limits_.maxStringBytes) throw Fault("String too long");
            // A temporary left side (a + b + c) is extended instead of copied.
            const bool take = a.soleOwner();
            if (!take || x.size() + add > x.capacity()) BudgetScope::ensureRoom(2 * (x.size() + add));
            spend(take ? add : x.size() + add);
            Value out;
            if (take) {
                out = std::move(a);
            } else {
                // The whole result in one allocation: a long text is copied once.
                std::string joined;
                joined.reserve(x.size() + add);
                joined += x;
                out = Value::string(std::move(joined));
            }
            if (b.type() == Type::String) out.str() += b.str();
            else out.str() += static_cast<char>(b.asInt64());
            out.account();
            return out;
        }
        default: break;
        }
        // A comparison reads up to the shorter text.
        spend(std::min(x.size(), b.str().size()));
        switch (op) {
        case Op::Eq: return Value::boolean(x == b.str());
        case Op::Ne: return Value::boolean(x != b.str());
        case Op::Lt: return Value::boolean(x < b.str());
        case Op::Le: return Value::boolean(x <= b.str());
        case Op::Gt: return Value::boolean(x > b.str());
        case Op::Ge: return Value::boolean(x >= b.str());
        default: break;
        }
    }
    if (a.type() == Type::Bool && b.type() == Type::Bool) {
        if (op == Op::Eq) return Value::boolean(a.asBool() == b.asBool());
        if (op == Op::Ne) return Value::boolean(a.asBool() != b.asBool());
    }
    if (a.type() == Type::Host && b.type() == Type::Host && (op == Op::Eq || op == Op::Ne))
        return Value::boolean((a.hostPtr() == b.hostPtr()) == (op == Op::Eq));
    if ((a.type() == Type::Vector || a.type() == Type::Map) && a.type() == b.type() && (op == Op::Eq || op == Op::Ne)) {
        const bool same = e_.toString(a) == e_.toString(b);
        return Value::boolean(same == (op == Op::Eq));
    }
    dispatchFault(n.op);
}

// Reads an element; assignments go through ref() or assign() instead. A string gives a character,
// not a string of length one.
Value Interpreter::index(const Value& container, const Value& key) {
    switch (container.type()) {
    case Type::String: {
        if (!key.isInteger()) dispatchFault("[]");
        const uint64_t i = key.asUInt64();
        if (i >= container.str().size()) throw Fault("Out of bounds exception");
        return Value::character(container.str()[i]);
    }
    case Type::Vector: {
        if (!key.isInteger()) dispatchFault("[]");
        const uint64_t i = key.asUInt64();
        if (i >= container.vec().size()) throw Fault("Out of bounds exception");
        return container.vec()[i];
    }
    case Type::Map:
        if (key.type() != Type::String) dispatchFault("[]");
        return container.mapSlot(key.str());
    default: dispatchFault("[]");
    }
}

Value Interpreter::callNode(const Node& n) {
    std::shared_ptr<const FunctionSet> fs;
    if (n.a->kind == NodeKind::Id) {
        const std::string& name = n.a->name;
        if (Value* v = findVar(name)) {
            // A variable hides the functions of its name even when it holds something else, and
            // the call then fails. methodCall() differs: there such a variable is passed over and
            // the functions are tried.
            if (v->type() != Type::Function) throw Fault("Value is not a function");
            // The shared pointer keeps the functions alive while the arguments are evaluated and
            // the call runs, even if the variable is assigned or the name redefined meanwhile.
            fs = v->functionsPtr();
        } else {
            auto it = e_.functions_.find(name);
            if (it == e_.functions_.end()) throw Fault("Can not find object: " + name);
            fs = it->second;
        }
    } else {
        const Value f = eval(*n.a);
        if (f.type() != Type::Function) throw Fault("Value is not a function");
        fs = f.functionsPtr();
    }
    std::vector<Value> args;
    args.reserve(n.kids.size());
    for (const NodePtr& k : n.kids) args.push_back(eval(*k));
    // Set after the arguments, whose own calls have moved at_, so that a limit met during the call
    // is reported at this call.
    at_ = n.at;
    return call(fs, args);
}

Value Interpreter::methodCall(const Node& n, const std::string& name, std::vector<Value> args) {
    // obj.f(a) is f(obj, a); a variable holding a function serves as well.
    std::shared_ptr<const FunctionSet> fs;
    if (Value* v = findVar(name); v && v->type() == Type::Function) {
        fs = v->functionsPtr();
    } else {
        auto it = e_.functions_.find(name);
        if (it == e_.functions_.end()) throw Fault("Can not find object: " + name);
        fs = it->second;
    }
    at_ = n.at;
    return call(fs, args);
}

// Makes a function value that carries the variables its body needs, because callScript() hides the
// variables of the place it is called from.
Value Interpreter::lambda(const Node& n) {
    auto c = std::make_shared<Callable>();
    c->name = "lambda";
    c->program = program_;
    c->node = &n;
    if (!n.names.empty()) {
        for (const std::string& name : n.names) {
            Value* v = findVar(name);
            if (!v) throw Fault("Can not find object: " + name);
            c->captures.emplace_back(name, *v);
        }
    } else {
        // The function's and blocks' variables where the lambda is made, as they are now.
        for (size_t i = frameBase_; i < vars_.size(); ++i) c->captures.emplace_back(vars_[i].name, vars_[i].value);
    }
    size_t bytes = sizeof(Callable) + sizeof(FunctionSet) + 128;
    for (const auto& [name, value] : c->captures) bytes += sizeof(std::pair<std::string, Value>) + name.capacity();
    c->charge.set(bytes);
    c->charge.holdsValues(
        [](void* owner) {
            // Moved to a local first, so the Callable's own list is already empty when the values
            // are freed and whatever that sets off.
            auto captures = std::move(static_cast<Callable*>(owner)->captures);
            static_cast<Callable*>(owner)->captures.clear();
        },
        c.get());
    auto fs = std::make_shared<FunctionSet>();
    fs->name = c->name;
    fs->overloads.push_back(std::move(c));
    return Value::function(std::move(fs));
}

Value Interpreter::rangeFor(const Node& n) {
    // Holding the value keeps the container alive if the body assigns something else to the
    // variable it came from.
    const Value range = eval(*n.a);
    // Maps and strings: the elements as they were when the loop began (a
    // copy of a string's text, counted like any other value).
    Value snapshot;
    const bool isVector = range.type() == Type::Vector;
    if (range.type() == Type::Map) {
        // Checked before the copy is built, since its size follows the map and not anything the
        // loop has spent so far.
        BudgetScope::ensureRoom(range.mapRef().size() * (sizeof(Value) + 128));
        VectorData entries;
        entries.reserve(range.mapRef().size());
        for (const auto& [k, v] : range.mapRef()) entries.push_back(Value::pair(Value::string(k), v));
        snapshot = Value::vector(std::move(entries));
    } else if (range.type() == Type::String) {
        snapshot = range.clone();
    } else if (!isVector) {
        dispatchFault("range");
    }
    for (size_t i = 0;; ++i) {
        // Counted before the size is read, so a body that appends to the vector it runs over ends
        // at a limit.
        step();
        // A vector is read afresh each round: the body may grow or shrink it.
        const size_t size = isVector ? range.vec().size()
                            : snapshot.type() == Type::String ? snapshot.str().size()
                                                              : snapshot.vec().size();
        if (i >= size) break;
        // One scope per round: the loop variable and whatever the body declares are dropped before
        // the next element.
        ScopeGuard scope(*this);
        vars_.push_back(Var{n.name, isVector ? range.vec()[i]
                                    : snapshot.type() == Type::String ? Value::character(snapshot.str()[i])
                                                                      : snapshot.vec()[i]});
        bool stop;
        loopBody(*n.b, stop);
        if (stop) break;
    }
    return Value();
}

// Runs the body, then the first catch clause whose type and guard accept the error, then the
// finally block. An error left over is kept in `pending`, so that the finally block runs before it
// goes on.
Value Interpreter::tryStatement(const Node& n) {
    Value result;
    std::exception_ptr pending;
    try {
        result = eval(*n.a);
    } catch (const ScriptError& err) {
        if (err.kind() == ScriptError::Kind::Limit) throw;
        // An error the engine raised has no thrown value, so the clause gets an error value made
        // from its reason.
        const Value thrown = err.thrown() ? *err.thrown() : Value::error(err.reason());
        bool handled = false;
        try {
            for (const NodePtr& c : n.kids) {
                const Param& p = c->params.front();
                // The type must match by name after aliases are resolved; a thrown int does not
                // reach a clause for double.
                if (!isAnyType(p.type) && e_.typeNameOf(thrown) != canonicalType(p.type)) continue;
                ScopeGuard scope(*this);
                if (!p.name.empty()) vars_.push_back(Var{p.name, thrown});
                // The guard is evaluated with the clause's variable in scope; on `continue` the
                // scope removes it again before the next clause.
                if (c->b && !condition(*c->b, "Guard condition not boolean")) continue;
                handled = true;
                result = eval(*c->a);
                break;
            }
        } catch (const ScriptError& inner) {
            if (inner.kind() == ScriptError::Kind::Limit) throw;
            handled = false;
            // An error from a guard or a handler replaces the one being handled, and no later
            // clause is tried.
            pending = std::current_exception();
        }
        if (!handled && !pending) pending = std::current_exception();
    }
    if (n.c) {
        // A return, break or continue pending from the body survives the finally block.
        const Flow flow = flow_;
        const Value ret = ret_;
        // With a return still pending, block() would stop after the first statement of the finally
        // block, so the flow is set aside. ret_ is saved along with it, as script calls in the
        // block clear it.
        flow_ = Flow::Normal;
        eval(*n.c);
        // If the block itself ended with return, break or continue, its own flow stands and the
        // saved one is dropped.
        if (flow_ == Flow::Normal) {
            flow_ = flow;
            ret_ = ret;
        }
    }
    if (pending) std::rethrow_exception(pending);
    return result;
}

// Gives 0 for an exact match, 1 for one by conversion and -1 for none, with the value to pass in
// `out`.
int Interpreter::matchOne(const Value& arg, const ParamSpec& spec, Value& out) const {
    out = arg;
    switch (spec.kind) {
    case ParamSpec::Kind::Any: return 0;
    case ParamSpec::Kind::Number:
        if (arg.type() == spec.number) return 0;
        if (!arg.isNumber()) return -1;
        out = arg.convertedTo(spec.number);
        return 1;
    case ParamSpec::Kind::Bool: return arg.type() == Type::Bool ? 0 : -1;
    case ParamSpec::Kind::String: return arg.type() == Type::String ? 0 : -1;
    case ParamSpec::Kind::Vector: return arg.type() == Type::Vector ? 0 : -1;
    case ParamSpec::Kind::Map: return arg.type() == Type::Map ? 0 : -1;
    case ParamSpec::Kind::Function: return arg.type() == Type::Function ? 0 : -1;
    case ParamSpec::Kind::Host: {
        if (arg.type() != Type::Host) return -1;
        if (arg.hostType() == spec.host) return 0;
        for (const auto& [base, cast] : e_.hostTypes_[arg.hostType()].bases) {
            if (base != spec.host) continue;
            // A null pointer skips the cast function but still takes the base's type; whether null
            // is accepted is settled in call().
            out = Value::hostPointer(base, arg.hostPtr() ? cast(arg.hostPtr()) : nullptr);
            return 1;
        }
        return -1;
    }
    }
    return -1;
}

// Matches a parameter of a script function. Unlike host parameters, numbers are not converted: an
// int is refused where `double` is written. Only host objects may pass as a declared base, and
// null ones are let through.
int Interpreter::matchTyped(const Value& arg, const std::string& type, Value& out) const {
    out = arg;
    if (isAnyType(type)) return 0;
    const std::string& want = canonicalType(type);
    if (e_.typeNameOf(arg) == want) return 0;
    auto it = e_.hostTypeByName_.find(want);
    if (it == e_.hostTypeByName_.end()) return -1;
    return matchOne(arg, ParamSpec::object(it->second, true), out);
}

// The worst argument decides: one exact and one converted argument give 1, and a single refusal
// gives -1. `converted` is filled afresh for each candidate.
int Interpreter::match(const Callable& c, const std::vector<Value>& args, std::vector<Value>& converted) const {
    if (c.arity() != args.size()) return -1;
    converted.resize(args.size());
    int level = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const int m = c.host ? matchOne(args[i], c.hostParams[i], converted[i])
                             : matchTyped(args[i], c.node->params[i].type, converted[i]);
        if (m < 0) return -1;
        level = std::max(level, m);
    }
    return level;
}

Value Interpreter::call(const std::shared_ptr<const FunctionSet>& fs, std::vector<Value>& args) {
    step();
    std::vector<Value> converted;
    // The first pass takes overloads that fit exactly and the second those needing a conversion,
    // so an exact overload wins even if it was defined later.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : fs->overloads) {
            if (match(*c, args, converted) != pass) continue;
            if (c->host) {
                for (size_t i = 0; i < converted.size(); ++i) {
                    const ParamSpec& p = c->hostParams[i];
                    // A null object ends the call with this fault instead of moving on to the next
                    // overload.
                    if (p.kind == ParamSpec::Kind::Host && !p.nullable && !converted[i].hostPtr())
                        throw Fault("Null host object in call to '" + fs->name + "'");
                }
                return callHost(*c, converted);
            }
            Value result;
            // False means the guard refused. The arguments were moved into the frame by then,
            // which does no harm because match() fills them again for the next overload.
            if (callScript(*c, converted, result)) return result;
        }
    }
    // Reached when no overload fits, or when the guards refused all that did.
    dispatchFault(fs->name);
}

// The order of the handlers matters: the general one at the end turns an exception into an
// ordinary fault that a script can catch, so the kinds that must keep their meaning are sorted out
// before it.
Value Interpreter::callHost(const Callable& c, std::vector<Value>& args) {
    Value result;
    try {
        result = c.host(args);
    } catch (const ScriptError&) {
        throw;  // a nested call's error keeps its own place
    } catch (const Fault&) {
        throw;
    } catch (const MemoryLimitFault&) {
        throw;
    } catch (const HostLimit& refused) {
        limit(refused.what(), at_);
    } catch (const std::bad_alloc&) {
        // A shortage is the client's, not the script's: no catch may go on.
        limit("Out of memory", at_);
    } catch (const std::exception& ex) {
        throw Fault(ex.what());
    }
    // The host function may have run long without counting any steps, so the clock is read as soon
    // as it returns.
    checkClock();
    return result;
}

// Runs a script function in a frame of its own; false means its guard refused the arguments and
// `result` is untouched.
bool Interpreter::callScript(const Callable& c, std::vector<Value>& args, Value& result) {
    const Node& def = *c.node;
    FrameGuard frame(*this, c.program);
    // Captures go below the parameters, so a parameter hides a capture of the same name.
    for (const auto& [name, value] : c.captures) vars_.push_back(Var{name, value});
    for (size_t i = 0; i < args.size(); ++i) vars_.push_back(Var{def.params[i].name, std::move(args[i])});
    if (def.kind == NodeKind::Def && def.b && !condition(*def.b, "Guard condition not boolean")) return false;
    result = eval(*def.a);
    // Without a `return` the body's last value is the result. The flow is then cleared, or the
    // caller's blocks would take the return for their own.
    if (flow_ == Flow::Return) result = std::move(ret_);
    ret_ = Value();
    flow_ = Flow::Normal;
    return true;
}

}  // namespace script
