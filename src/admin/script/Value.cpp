/*
 * Makes the script's heap values and counts their bytes. The factories put strings, containers and
 * errors in a reference-counted box whose Charge joins the budget current on the thread, as set by
 * BudgetScope. Changes in place go back through account(), which sets the box's new size and
 * throws once the budget is past its cap. Containers are also linked into the budget's list of
 * holders, so dropHeldValues() can break cycles, and their deleter feeds a per-thread queue, so
 * long chains are freed in a loop. The rest converts numbers between types and builds the error
 * text.
 */
#include "Value.h"

#include <cmath>
#include <type_traits>

#include "Engine.h"
#include "ScriptError.h"

namespace script {

namespace {

thread_local const std::shared_ptr<MemoryBudget>* tBudget = nullptr;

// The queue of DeferredRelease (one per thread, as values are freed on the
// thread that uses them).
struct Release {
    bool active = false;
    std::vector<Value> pending;
};
thread_local Release tRelease;

// Deleter of every container box. The children are moved to the queue first, so deleting the box
// frees no nested container itself; `release` goes last and, when it is the outermost, drains the
// queue after the box is gone.
template <class T>
void releaseContainer(Value::Boxed<T>* box) {
    DeferredRelease release;
    T* c = &box->data;
    if constexpr (std::is_same_v<T, VectorData>) {
        for (Value& x : *c) release.add(x);
    } else if constexpr (std::is_same_v<T, MapData>) {
        for (auto& [k, x] : *c) release.add(x);
    } else {
        release.add(c->first);
        release.add(c->second);
    }
    delete box;
}

// What a string's characters take beyond its own object (none while they
// fit inside it).
size_t heapBytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// The shared-pointer control block, the box and the charge.
template <class T>
constexpr size_t kBoxBytes = sizeof(Value::Boxed<T>) + 16;
// One map entry: the tree node around the key and the value.
constexpr size_t kMapNodeBytes = sizeof(std::pair<const std::string, Value>) + 32;

template <class T>
std::shared_ptr<Value::Boxed<T>> container(T&& items) {
    auto box = std::shared_ptr<Value::Boxed<T>>(new Value::Boxed<T>(std::move(items)),
                                                [](Value::Boxed<T>* b) { releaseContainer(b); });
    // The charge lives inside the box, so `owner` stays valid for as long as the charge is linked.
    box->charge.holdsValues(
        [](void* owner) {
            // Taken out first: freeing the values may reach this box again.
            T held = std::move(static_cast<Value::Boxed<T>*>(owner)->data);
            static_cast<Value::Boxed<T>*>(owner)->data = T{};
        },
        box.get());
    return box;
}

}  // namespace

// The first one on the thread becomes the outermost; those made while it lives only add to its
// queue.
DeferredRelease::DeferredRelease() : outermost_(!tRelease.active) { tRelease.active = true; }

DeferredRelease::~DeferredRelease() {
    if (!outermost_) return;
    while (!tRelease.pending.empty()) {
        // Moved out before the pop, so the queue is whole again when `last` is freed at the end of
        // the turn and its deleter pushes more. For a vector in a vector in a vector, each turn
        // frees one level and queues the next, at a constant stack depth.
        Value last = std::move(tRelease.pending.back());
        tRelease.pending.pop_back();
    }
    tRelease.active = false;
}

void DeferredRelease::add(Value& v) {
    // Numbers and host values stay behind and go with their container.
    if (v.isHeap()) tRelease.pending.push_back(std::move(v));
}

// Keeps the address of the caller's pointer, not a copy, so that pointer must outlive the scope.
BudgetScope::BudgetScope(const std::shared_ptr<MemoryBudget>& budget) : previous_(tBudget) { tBudget = &budget; }

BudgetScope::~BudgetScope() { tBudget = previous_; }

void BudgetScope::ensureRoom(size_t bytes) {
    if (!tBudget || !*tBudget) return;
    const MemoryBudget& b = **tBudget;
    // `used` can already be past `cap`, because Charge::set counts before it throws; testing that
    // first keeps the subtraction from wrapping. With a cap of 100 and 90 used, 10 bytes pass and
    // 11 throw.
    if (b.used > b.cap || bytes > b.cap - b.used)
        throw MemoryLimitFault("Memory limit exceeded (" + std::to_string(b.cap) + " bytes)");
    // Room is asked for before costly work: the clock may end it first.
    if (b.work) b.work(b.workContext, bytes);
}

// Shares ownership of the budget, so the bytes go back to the same one even when another scope, or
// none, is current by then.
Charge::Charge() {
    if (tBudget) budget_ = *tBudget;
}

Charge::~Charge() {
    if (!budget_) return;
    budget_->used -= bytes_;
    unlink();
}

void Charge::holdsValues(void (*drop)(void*), void* owner) {
    if (!budget_ || drop_) return;
    drop_ = drop;
    owner_ = owner;
    next_ = budget_->holders;
    if (next_) next_->prev_ = this;
    budget_->holders = this;
}

void Charge::unlink() {
    // A set `drop_` also means "is in the list", so the destructor can call this again after
    // dropHeldValues() has unlinked the charge.
    if (!drop_) return;
    if (prev_) prev_->next_ = next_;
    else budget_->holders = next_;
    if (next_) next_->prev_ = prev_;
    prev_ = next_ = nullptr;
    drop_ = nullptr;
}

void MemoryBudget::dropHeldValues() {
    // Each drop may free other holders (they unlink themselves), so the list
    // is read afresh from its head every time.
    while (Charge* c = holders) {
        // Copied before unlink() clears it. Unlinking comes before the drop because the drop may
        // free the box and `c` with it.
        void (*drop)(void*) = c->drop_;
        void* owner = c->owner_;
        c->unlink();
        drop(owner);
    }
}

void Charge::set(size_t bytes) {
    if (!budget_) return;
    MemoryBudget& b = *budget_;
    const size_t grown = bytes > bytes_ ? bytes - bytes_ : 0;
    b.used = b.used - bytes_ + bytes;
    // Stored before the check, so the destructor gives back what was added even after a throw.
    // With a cap of 1000 and 900 used, growing from 100 to 300 bytes makes 1100 and throws;
    // freeing the object then leaves 800.
    bytes_ = bytes;
    if (b.used > b.cap) throw MemoryLimitFault("Memory limit exceeded (" + std::to_string(b.cap) + " bytes)");
    if (grown && b.work) b.work(b.workContext, grown);
}

Value Value::string(std::string s) {
    Value v(Type::String);
    v.ref_ = std::make_shared<Boxed<std::string>>(std::move(s));
    v.account();
    return v;
}

Value Value::vector(VectorData items) {
    Value v(Type::Vector);
    v.ref_ = container(std::move(items));
    v.account();
    return v;
}

Value Value::map(MapData items) {
    Value v(Type::Map);
    v.ref_ = container(std::move(items));
    v.recountMap();
    return v;
}

Value Value::pair(Value first, Value second) {
    Value v(Type::Pair);
    v.ref_ = container(PairData{std::move(first), std::move(second)});
    v.account();
    return v;
}

// Works out the whole size afresh rather than a difference, so calling it twice does no harm.
// Vectors count by capacity: 3 elements in room for 4 are charged as 4.
void Value::account() const {
    switch (type_) {
    case Type::String: boxed<std::string>().charge.set(kBoxBytes<std::string> + heapBytes(str())); return;
    case Type::Vector:
        boxed<VectorData>().charge.set(kBoxBytes<VectorData> + vec().capacity() * sizeof(Value));
        return;
    case Type::Map: {
        Boxed<MapData>& b = boxed<MapData>();
        b.charge.set(kBoxBytes<MapData> + b.data.size() * kMapNodeBytes + b.extra);
        return;
    }
    case Type::Pair: boxed<PairData>().charge.set(kBoxBytes<PairData>); return;
    case Type::Error: boxed<ErrorData>().charge.set(kBoxBytes<ErrorData> + heapBytes(errorData().what)); return;
    default: return;
    }
}

// Walks every key, which only a map handed over whole needs; mapSlot() and mapErase() keep `extra`
// up to date one key at a time.
void Value::recountMap() const {
    Boxed<MapData>& b = boxed<MapData>();
    b.extra = 0;
    for (const auto& entry : b.data) b.extra += heapBytes(entry.first);
    account();
}

Value& Value::mapSlot(const std::string& key) const {
    Boxed<MapData>& b = boxed<MapData>();
    // An existing entry is left untouched and costs no new accounting.
    auto [it, made] = b.data.try_emplace(key);
    if (made) {
        b.extra += heapBytes(it->first);
        account();
    }
    return it->second;
}

size_t Value::mapErase(const std::string& key) const {
    Boxed<MapData>& b = boxed<MapData>();
    auto it = b.data.find(key);
    if (it == b.data.end()) return 0;
    // Must precede the erase, which frees the key that `it` points to.
    b.extra -= heapBytes(it->first);
    b.data.erase(it);
    account();
    return 1;
}

void Value::mapClear() const {
    Boxed<MapData>& b = boxed<MapData>();
    b.data.clear();
    b.extra = 0;
    account();
}

namespace {

// A host object a script owns, with what it takes counted.
struct OwnedHost {
    std::shared_ptr<void> owner;
    Charge charge;
};

}  // namespace

Value Value::hostOwned(HostTypeId type, std::shared_ptr<void> owner, size_t bytes) {
    Value v(Type::Host);
    v.n_.p = owner.get();
    v.hostType_ = type;
    if (bytes == 0) {
        v.ref_ = std::move(owner);
        return v;
    }
    auto held = std::make_shared<OwnedHost>();
    held->owner = std::move(owner);
    // Shares the count of `held` but points at the host object, so the owner and its charge last
    // until the final value goes.
    v.ref_ = std::shared_ptr<void>(held, v.n_.p);
    held->charge.set(bytes);
    return v;
}

Value Value::function(std::shared_ptr<const FunctionSet> f) {
    Value v(Type::Function);
    v.ref_ = std::const_pointer_cast<FunctionSet>(std::move(f));
    return v;
}

Value Value::error(std::string what) {
    Value v(Type::Error);
    v.ref_ = std::make_shared<Boxed<ErrorData>>(ErrorData{std::move(what)});
    v.account();
    return v;
}

// Narrowing keeps the low bits: 4294967295 becomes -1 as Int and stays 4294967295 as UInt. Types
// without a case become ULongLong.
Value Value::ofIntegerType(Type t, uint64_t bits) {
    switch (t) {
    case Type::Char: return character(static_cast<char>(bits));
    case Type::Int: return integer(static_cast<int32_t>(bits));
    case Type::UInt: return uinteger(static_cast<uint32_t>(bits));
    case Type::LongLong: return longLong(static_cast<int64_t>(bits));
    default: return ulongLong(bits);
    }
}

namespace {

// C leaves out-of-range double to integer conversions undefined; here they give 0.
int64_t doubleToInt64(double d) {
    // Written as a negated range so that NaN, which fails both comparisons, gives 0 too.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
    return static_cast<int64_t>(d);
}

}  // namespace

int64_t Value::asInt64() const {
    switch (type_) {
    case Type::Double: return doubleToInt64(n_.d);
    case Type::UInt:
    case Type::ULongLong: return static_cast<int64_t>(n_.u);
    default: return n_.i;
    }
}

uint64_t Value::asUInt64() const {
    if (type_ == Type::Double) {
        // The upper half of the unsigned range does not fit int64_t and is converted directly. The
        // rest goes through the signed form, so -1.0 gives 18446744073709551615.
        if (n_.d >= 9223372036854775808.0 && n_.d < 18446744073709551616.0) return static_cast<uint64_t>(n_.d);
        return static_cast<uint64_t>(doubleToInt64(n_.d));
    }
    return n_.u;
}

double Value::asDouble() const {
    switch (type_) {
    case Type::Double: return n_.d;
    case Type::UInt:
    case Type::ULongLong: return static_cast<double>(n_.u);
    default: return static_cast<double>(n_.i);
    }
}

Value Value::convertedTo(Type t) const {
    if (t == type_) return *this;
    if (t == Type::Double) return real(asDouble());
    // Doubles lose their fraction first and are then wrapped: 3.9 to Int gives 3, and 3000000000.0
    // gives -1294967296.
    return ofIntegerType(t, type_ == Type::Double ? asUInt64() : n_.u);
}

// Goes through the factories, so the copy gets its own box, charged to the budget current now.
// Functions, host objects and errors stay shared.
Value Value::clone() const {
    switch (type_) {
    case Type::String: return string(str());
    case Type::Vector: return vector(vec());
    case Type::Map: return map(mapRef());
    case Type::Pair: return pair(pairData().first, pairData().second);
    default: return *this;
    }
}

const char* typeName(Type t) {
    switch (t) {
    case Type::Undefined: return "void";
    case Type::Bool: return "bool";
    case Type::Char: return "char";
    case Type::Int: return "int";
    case Type::UInt: return "unsigned_int";
    case Type::LongLong: return "long_long";
    case Type::ULongLong: return "unsigned_long_long";
    case Type::Double: return "double";
    case Type::String: return "string";
    case Type::Vector: return "Vector";
    case Type::Map: return "Map";
    case Type::Pair: return "Map_Pair";
    case Type::Function: return "Function";
    case Type::Host: return "Object";
    case Type::Error: return "exception";
    }
    return "?";
}

ScriptError::ScriptError(Kind kind, std::string reason, std::string source, Position at)
    : kind_(kind), reason_(std::move(reason)), source_(std::move(source)), at_(at) {
    const char* lead = kind_ == Kind::Parse ? "Parse error: \"" : kind_ == Kind::Thrown ? "Uncaught exception: \"" : "Error: \"";
    text_ = lead + reason_ + "\" at (" + source_ + " " + std::to_string(at_.line) + ", " +
            std::to_string(at_.column) + ")";
}

void ScriptError::setThrown(const Value& v) { thrown_ = std::make_shared<Value>(v); }

}  // namespace script
