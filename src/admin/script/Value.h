#pragma once
// The values a script works with. Numbers carry their C type (int, unsigned,
// long long, unsigned long long, char, double) so arithmetic follows the C
// promotion rules pages were written against. Strings, vectors and maps live
// on the heap and are shared between values: a function's parameters and a
// `:=` binding see the same object, `var x = y` copies it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace script {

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
    // A host object the script owns: freed when the last value holding it goes.
    static Value hostOwned(HostTypeId type, std::shared_ptr<void> owner) {
        Value v(Type::Host); v.n_.p = owner.get(); v.hostType_ = type; v.ref_ = std::move(owner); return v;
    }
    // Any integer type from its 64-bit pattern (wrapped to the type's width).
    static Value ofIntegerType(Type t, uint64_t bits);

    Type type() const { return type_; }
    bool isUndefined() const { return type_ == Type::Undefined; }
    bool isNumber() const { return type_ >= Type::Char && type_ <= Type::Double; }
    bool isInteger() const { return type_ >= Type::Char && type_ <= Type::ULongLong; }
    bool isHeap() const { return type_ >= Type::String && type_ != Type::Host; }

    bool asBool() const { return n_.i != 0; }
    // The number as a signed / unsigned 64-bit pattern or a double, converted
    // the way C converts (doubles out of range give 0 instead of undefined behaviour).
    int64_t asInt64() const;
    uint64_t asUInt64() const;
    double asDouble() const;

    std::string& str() const { return *static_cast<std::string*>(ref_.get()); }
    VectorData& vec() const { return *static_cast<VectorData*>(ref_.get()); }
    MapData& mapRef() const { return *static_cast<MapData*>(ref_.get()); }
    PairData& pairData() const { return *static_cast<PairData*>(ref_.get()); }
    const FunctionSet& functions() const { return *static_cast<const FunctionSet*>(ref_.get()); }
    std::shared_ptr<const FunctionSet> functionsPtr() const {
        return std::static_pointer_cast<const FunctionSet>(ref_);
    }
    const ErrorData& errorData() const { return *static_cast<const ErrorData*>(ref_.get()); }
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

private:
    explicit Value(Type t) : type_(t) {}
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

// The name `type_name` gives for a type ("int", "unsigned_int", "string", ...).
// Host types are named by the engine that registered them.
const char* typeName(Type t);

}  // namespace script
