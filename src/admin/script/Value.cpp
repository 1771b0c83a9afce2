#include "Value.h"

#include <cmath>
#include <type_traits>

#include "Engine.h"
#include "ScriptError.h"

namespace script {

namespace {

// Containers nested a million deep (a hostile `v = [v]` loop) would free
// each other recursively and overflow the stack. Their elements are instead
// handed to a queue that the outermost release empties in a loop.
struct Release {
    bool active = false;
    std::vector<Value> pending;
};
thread_local Release tRelease;

void defer(Value& v) {
    if (v.isHeap()) tRelease.pending.push_back(std::move(v));
}

template <class T>
void releaseContainer(T* c) {
    if constexpr (std::is_same_v<T, VectorData>) {
        for (Value& x : *c) defer(x);
    } else if constexpr (std::is_same_v<T, MapData>) {
        for (auto& [k, x] : *c) defer(x);
    } else {
        defer(c->first);
        defer(c->second);
    }
    delete c;
    if (tRelease.active) return;
    tRelease.active = true;
    while (!tRelease.pending.empty()) {
        Value last = std::move(tRelease.pending.back());
        tRelease.pending.pop_back();
    }
    tRelease.active = false;
}

template <class T>
std::shared_ptr<T> container(T&& items) {
    return std::shared_ptr<T>(new T(std::move(items)), [](T* c) { releaseContainer(c); });
}

}  // namespace

Value Value::string(std::string s) {
    Value v(Type::String);
    v.ref_ = std::make_shared<std::string>(std::move(s));
    return v;
}

Value Value::vector(VectorData items) {
    Value v(Type::Vector);
    v.ref_ = container(std::move(items));
    return v;
}

Value Value::map(MapData items) {
    Value v(Type::Map);
    v.ref_ = container(std::move(items));
    return v;
}

Value Value::pair(Value first, Value second) {
    Value v(Type::Pair);
    v.ref_ = container(PairData{std::move(first), std::move(second)});
    return v;
}

Value Value::function(std::shared_ptr<const FunctionSet> f) {
    Value v(Type::Function);
    v.ref_ = std::const_pointer_cast<FunctionSet>(std::move(f));
    return v;
}

Value Value::error(std::string what) {
    Value v(Type::Error);
    v.ref_ = std::make_shared<ErrorData>(ErrorData{std::move(what)});
    return v;
}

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
    return ofIntegerType(t, type_ == Type::Double ? asUInt64() : n_.u);
}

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
