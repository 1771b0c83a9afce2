#pragma once
// The values a script works with. Numbers carry their C type (int, unsigned,
// long long, unsigned long long, char, double) so arithmetic follows the C
// promotion rules pages were written against. Strings, vectors and maps live
// on the heap and are shared between values: a function's parameters and a
// `:=` binding see the same object, `var x = y` copies it.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace script {

// What the heap objects of one engine's values take, against the engine's
// cap. An engine and all its values live on one thread, and so does this.
class Charge;
struct MemoryBudget {
    size_t used = 0;
    size_t cap = SIZE_MAX;
    // The objects that hold values (containers, lambdas), newest first.
    Charge* holders = nullptr;
    // Told of every growth, in bytes: making and copying a large object is
    // costly work, which the engine weighs against its clock.
    void (*work)(void* context, size_t bytes) = nullptr;
    void* workContext = nullptr;

    // Empties every object that holds values, so values that hold each
    // other in a cycle are freed; what an engine does as it goes.
    void dropHeldValues();
};

struct Value;

// Frees values that may head long chains of further values (vectors in
// vectors, functions that captured functions) without recursing once per
// link, which a hostile script could make a million links deep: the values
// handed over are queued, and the outermost release empties the queue in a
// loop. Whatever a queued value frees in turn joins the same queue.
class DeferredRelease {
public:
    DeferredRelease();
    ~DeferredRelease();
    DeferredRelease(const DeferredRelease&) = delete;
    DeferredRelease& operator=(const DeferredRelease&) = delete;

    // Takes the value's heap object; the value is left empty.
    void add(Value& v);

private:
    bool outermost_;
};

// Raised when an object would take its engine past the memory cap. It is a
// limit, not an error of the script: no script can catch it.
struct MemoryLimitFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// While one lives, heap objects made on this thread are counted against
// `budget` (the budget of the engine being called). Nests.
class BudgetScope {
public:
    explicit BudgetScope(const std::shared_ptr<MemoryBudget>& budget);
    ~BudgetScope();
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

    // Throws MemoryLimitFault unless `bytes` more fit the current budget.
    static void ensureRoom(size_t bytes);

private:
    const std::shared_ptr<MemoryBudget>* previous_;
};

// The bytes one heap object is counted for in the budget that was current
// when it was made (none outside calls into an engine); given back when it goes.
class Charge {
public:
    Charge();
    explicit Charge(std::shared_ptr<MemoryBudget> budget) : budget_(std::move(budget)) {}
    ~Charge();
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;

    // Counts the object as `bytes` from now on. Throws MemoryLimitFault when
    // that takes the budget past its cap (the object stays counted: whoever
    // holds it frees it, and gives the bytes back).
    void set(size_t bytes);
    size_t bytes() const { return bytes_; }
    // Marks the object as one that holds values: `drop(owner)` empties it
    // when its engine goes.
    void holdsValues(void (*drop)(void* owner), void* owner);

private:
    friend struct MemoryBudget;
    void unlink();

    std::shared_ptr<MemoryBudget> budget_;
    size_t bytes_ = 0;
    Charge* prev_ = nullptr;
    Charge* next_ = nullptr;
    void (*drop_)(void*) = nullptr;
    void* owner_ = nullptr;
};

enum class Type : uint8_t {
    Undefined,
    Bool,
    Char,
    Int,
    UInt,
    LongLong,
    ULongLong,
    Double,
    String,
    Vector,
    Map,
    Pair,
    Function,
    Host,
    Error,
};

// Identifies a host type registered with an engine (see Engine::registerType).
using HostTypeId = int;

struct FunctionSet;
struct Value;
using VectorData = std::vector<Value>;
using MapData = std::map<std::string, Value>;
struct PairData;

// An engine error caught by a script's `catch`, with its text.
struct ErrorData {
    std::string what;
};

struct Value {
    Value() = default;

    static Value boolean(bool b) { Value v(Type::Bool); v.n_.i = b; return v; }
    static Value character(char c) { Value v(Type::Char); v.n_.i = c; return v; }
    static Value integer(int32_t i) { Value v(Type::Int); v.n_.i = i; return v; }
    static Value uinteger(uint32_t u) { Value v(Type::UInt); v.n_.u = u; return v; }
    static Value longLong(int64_t l) { Value v(Type::LongLong); v.n_.i = l; return v; }
    static Value ulongLong(uint64_t u) { Value v(Type::ULongLong); v.n_.u = u; return v; }
    static Value real(double d) { Value v(Type::Double); v.n_.d = d; return v; }
    static Value string(std::string s);
    static Value vector(VectorData items = {});
    static Value map(MapData items = {});
    static Value pair(Value first, Value second);
    static Value function(std::shared_ptr<const FunctionSet> f);
    static Value error(std::string what);
    // A host object the script does not own (a window of the page), or null.
    static Value hostPointer(HostTypeId type, void* ptr) {
        Value v(Type::Host); v.n_.p = ptr; v.hostType_ = type; return v;
    }
    // A host object the script owns: freed when the last value holding it
    // goes; counted as `bytes` against the engine's memory cap.
    static Value hostOwned(HostTypeId type, std::shared_ptr<void> owner, size_t bytes = 0);
    // Any integer type from its 64-bit pattern (wrapped to the type's width).
    static Value ofIntegerType(Type t, uint64_t bits);

    Type type() const { return type_; }
    bool isNumber() const { return type_ >= Type::Char && type_ <= Type::Double; }
    bool isInteger() const { return type_ >= Type::Char && type_ <= Type::ULongLong; }
    bool isHeap() const { return type_ >= Type::String && type_ != Type::Host; }

    bool asBool() const { return n_.i != 0; }
    // The number as a signed / unsigned 64-bit pattern or a double, converted
    // the way C converts (doubles out of range give 0 instead of undefined behaviour).
    int64_t asInt64() const;
    uint64_t asUInt64() const;
    double asDouble() const;

    std::string& str() const { return boxed<std::string>().data; }
    VectorData& vec() const { return boxed<VectorData>().data; }
    MapData& mapRef() const { return boxed<MapData>().data; }
    PairData& pairData() const;

    // Memory accounting of strings, vectors and maps. Whoever changes one in
    // place calls account() afterwards (it may throw MemoryLimitFault); map
    // entries are added and removed only through these.
    void account() const;
    Value& mapSlot(const std::string& key) const;  // the entry of `key`, made empty when missing
    size_t mapErase(const std::string& key) const;
    void mapClear() const;
    const FunctionSet& functions() const { return *static_cast<const FunctionSet*>(ref_.get()); }
    std::shared_ptr<const FunctionSet> functionsPtr() const {
        return std::static_pointer_cast<const FunctionSet>(ref_);
    }
    const ErrorData& errorData() const { return boxed<ErrorData>().data; }
    void* hostPtr() const { return n_.p; }
    HostTypeId hostType() const { return hostType_; }

    // True when no other value shares this value's heap object, so an
    // operation may take it over instead of copying (string building).
    bool soleOwner() const { return ref_.use_count() == 1; }

    // A value with its own copy of a string, vector or map (one level deep:
    // the elements of a vector still share their own heap objects).
    Value clone() const;

    // Number of a type converted to another number type, C rules.
    Value convertedTo(Type t) const;

    // A heap object with its charge; `extra` is what a map's keys hold.
    template <class T>
    struct Boxed {
        template <class... A>
        explicit Boxed(A&&... a) : data(std::forward<A>(a)...) {}
        T data;
        Charge charge;
        size_t extra = 0;
    };

private:
    explicit Value(Type t) : type_(t) {}
    template <class T>
    Boxed<T>& boxed() const { return *static_cast<Boxed<T>*>(ref_.get()); }
    void recountMap() const;
    Type type_ = Type::Undefined;
    HostTypeId hostType_ = 0;
    union {
        int64_t i;
        uint64_t u;
        double d;
        void* p;
    } n_{};
    std::shared_ptr<void> ref_;
};

struct PairData {
    Value first;
    Value second;
};

inline PairData& Value::pairData() const { return boxed<PairData>().data; }

// The name `type_name` gives for a type ("int", "unsigned_int", "string", ...).
// Host types are named by the engine that registered them.
const char* typeName(Type t);

}  // namespace script
