// The part of the language's standard library that pages use: conversions,
// output, strings, vectors, maps, and evaluation of further text. Loading
// script files or modules by name is deliberately absent.

#include <cerrno>
#include <cstdlib>

#include "Arithmetic.h"
#include "Engine.h"
#include "Interpreter.h"

namespace script {

namespace {

using K = ParamSpec::Kind;

// Gives an Engine the built-in functions that scripts call. registerStandardLibrary() makes a run
// of addFunction() calls, each with a name, the ParamSpecs of its parameters and a lambda that
// gets the arguments as a vector. One name may be registered several times with different
// parameters, as "size" is for strings, vectors and maps. Functions that change a container do so
// in place through a[0], and their bounds and limit checks throw Fault. Lambdas that need the
// engine's output, limits or evaluation capture it by pointer, so they must not run after it is
// gone.
ParamSpec kindOf(K k) {
    ParamSpec p;
    p.kind = k;
    return p;
}

const ParamSpec kAny = ParamSpec::any();
const ParamSpec kString = ParamSpec::string();
const ParamSpec kVector = kindOf(K::Vector);
const ParamSpec kMap = kindOf(K::Map);
const ParamSpec kSize = ParamSpec::numberOf(Type::ULongLong);
const ParamSpec kChar = ParamSpec::numberOf(Type::Char);

Value size(size_t n) { return Value::ulongLong(n); }

// Integer text as std::stoi reads it: leading blanks, a sign, digits; the rest is ignored.
int32_t textToInt(const std::string& s) {
    // strtol sets errno on a range error but does not clear it on success, so a leftover ERANGE
    // would make good input fail.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str()) throw Fault("stoi");
    // Both tests are needed, as the width of long differs by platform: "3000000000" fits a 64-bit
    // long and fails the INT32_MAX test, while a 32-bit long reports ERANGE.
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) throw Fault("stoi");
    return static_cast<int32_t>(v);
}

double textToDouble(const std::string& s) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str()) throw Fault("stod");
    if (errno == ERANGE) throw Fault("stod");
    return v;
}

[[noreturn]] void outOfBounds() { throw Fault("Out of bounds exception"); }

}  // namespace

void Engine::registerStandardLibrary() {
    // Output. The host decides where it goes (the client's log, a terminal).
    addFunction("print", {kAny}, [this](std::vector<Value>& a) {
        // Without an output set, the text is not even built. print adds the line end, puts does
        // not.
        if (output_) output_(toString(a[0]) + "\n");
        return Value();
    });
    addFunction("puts", {kAny}, [this](std::vector<Value>& a) {
        if (output_) output_(toString(a[0]));
        return Value();
    });

    // Conversions.
    addFunction("to_string", {kAny}, [this](std::vector<Value>& a) { return Value::string(toString(a[0])); });
    addFunction("to_int", {kString}, [](std::vector<Value>& a) { return Value::integer(textToInt(a[0].str())); });
    // The lambda converts nothing itself and hands its argument back, so the type of the result
    // rests on the ParamSpec. The numeric to_double, to_char and the number types below work the
    // same way.
    addFunction("to_int", {ParamSpec::numberOf(Type::Int)}, [](std::vector<Value>& a) { return a[0]; });
    addFunction("to_double", {kString}, [](std::vector<Value>& a) { return Value::real(textToDouble(a[0].str())); });
    addFunction("to_double", {ParamSpec::numberOf(Type::Double)}, [](std::vector<Value>& a) { return a[0]; });
    addFunction("to_char", {kChar}, [](std::vector<Value>& a) { return a[0]; });
    static const std::pair<const char*, Type> kNumberTypes[] = {
        {"int", Type::Int}, {"unsigned_int", Type::UInt}, {"long_long", Type::LongLong}, {"long", Type::LongLong},
        {"unsigned_long_long", Type::ULongLong}, {"unsigned_long", Type::ULongLong}, {"size_t", Type::ULongLong},
        {"uint64_t", Type::ULongLong}, {"int64_t", Type::LongLong}, {"double", Type::Double}, {"char", Type::Char}};
    for (const auto& [name, type] : kNumberTypes)
        addFunction(name, {ParamSpec::numberOf(type)}, [](std::vector<Value>& a) { return a[0]; });
    // Cloned because strings can be changed in place, by push_back or clear, and the new string
    // must not follow changes to the old one.
    addFunction("string", {kString}, [](std::vector<Value>& a) { return a[0].clone(); });
    addFunction("string", {}, [](std::vector<Value>&) { return Value::string(""); });
    addFunction("Vector", {}, [](std::vector<Value>&) { return Value::vector(); });
    addFunction("Map", {}, [](std::vector<Value>&) { return Value::map(); });
    addFunction("type_name", {kAny}, [this](std::vector<Value>& a) { return Value::string(typeNameOf(a[0])); });
    addFunction("is_type", {kAny, kString}, [this](std::vector<Value>& a) {
        return Value::boolean(typeNameOf(a[0]) == a[1].str());
    });
    addFunction("clone", {kAny}, [](std::vector<Value>& a) { return a[0].clone(); });

    // Evaluation of further text, in this engine, under the usual limits.
    addFunction("eval", {kString}, [this](std::vector<Value>& a) { return evalThrowing(a[0].str(), "__EVAL__"); });
    addFunction("call", {kindOf(K::Function), kVector}, [this](std::vector<Value>& a) {
        // The vector's elements become the arguments, so `call(f, [1, 2])` calls f with two.
        return callThrowing(a[0], a[1].vec());
    });

    // No script files, no native modules: a page's script runs on its own.
    for (const char* name : {"use", "eval_file", "load_module"}) {
        // The names are registered for one and two arguments so that such a call gets this
        // explanation as its error. The lambda holds its own copy, since this string ends with the
        // loop pass.
        const std::string why = std::string("'") + name + "' is not offered: scripts cannot load files or modules";
        for (size_t n = 1; n <= 2; ++n)
            addFunction(name, std::vector<ParamSpec>(n, kAny), [why](std::vector<Value>&) -> Value { throw Fault(why); });
    }

    // Errors caught by `catch`.
    addFunction("what", {kAny}, [this](std::vector<Value>& a) {
        if (a[0].type() != Type::Error) return Value::string(toString(a[0]));
        return Value::string(a[0].errorData().what);
    });

    // Strings. Positions and sizes are size_t, as in C++: npos is 18446744073709551615.
    addFunction("size", {kString}, [](std::vector<Value>& a) { return size(a[0].str().size()); });
    addFunction("length", {kString}, [](std::vector<Value>& a) { return size(a[0].str().size()); });
    addFunction("empty", {kString}, [](std::vector<Value>& a) { return Value::boolean(a[0].str().empty()); });
    addFunction("clear", {kString}, [](std::vector<Value>& a) { a[0].str().clear(); return Value(); });
    addFunction("c_str", {kString}, [](std::vector<Value>& a) { return a[0].clone(); });
    addFunction("push_back", {kString, kChar}, [this](std::vector<Value>& a) {
        std::string& s = a[0].str();
        // Tested before the string grows: with a limit of 100, a string of 99 bytes still takes
        // one more and a string of 100 throws.
        if (s.size() + 1 > limits_.maxStringBytes) throw Fault("String too long");
        s.push_back(static_cast<char>(a[1].asInt64()));
        // Called after the growth, so that it can see the new size; the vector functions that add
        // an element keep the same order.
        a[0].account();
        return Value();
    });
    using Finder = size_t (std::string::*)(const std::string&, size_t) const noexcept;
    // Pairs a std::string search with its default start: 0 for the forward searches, npos for the
    // backward ones. The Finder type selects the overload that takes a string and a position.
    static const std::pair<const char*, std::pair<Finder, size_t>> kFinders[] = {
        {"find", {&std::string::find, 0}},
        {"rfind", {&std::string::rfind, std::string::npos}},
        {"find_first_of", {&std::string::find_first_of, 0}},
        {"find_last_of", {&std::string::find_last_of, std::string::npos}},
        {"find_first_not_of", {&std::string::find_first_not_of, 0}},
        {"find_last_not_of", {&std::string::find_last_not_of, std::string::npos}}};
    for (const auto& [name, how] : kFinders) {
        const Finder f = how.first;
        const size_t from = how.second;
        // Three forms are registered per name, 18 in all. "Not found" comes back as npos, a very
        // large unsigned number and not -1.
        addFunction(name, {kString, kString}, [f, from](std::vector<Value>& a) {
            return size((a[0].str().*f)(a[1].str(), from));
        });
        addFunction(name, {kString, kString, kSize}, [f](std::vector<Value>& a) {
            return size((a[0].str().*f)(a[1].str(), a[2].asUInt64()));
        });
        addFunction(name, {kString, kChar}, [f, from](std::vector<Value>& a) {
            // The character becomes a one-byte string, so the same Finder serves for it.
            return size((a[0].str().*f)(std::string(1, static_cast<char>(a[1].asInt64())), from));
        });
    }
    // The count is cut at the end of the string: `substr("hello", 3, 10)` gives "lo". A start
    // equal to the size gives "", and one beyond it makes std::string throw std::out_of_range.
    addFunction("substr", {kString, kSize, kSize}, [](std::vector<Value>& a) {
        return Value::string(a[0].str().substr(a[1].asUInt64(), a[2].asUInt64()));
    });
    addFunction("substr", {kString, kSize}, [](std::vector<Value>& a) {
        return Value::string(a[0].str().substr(a[1].asUInt64()));
    });

    // Vectors.
    addFunction("size", {kVector}, [](std::vector<Value>& a) { return size(a[0].vec().size()); });
    addFunction("empty", {kVector}, [](std::vector<Value>& a) { return Value::boolean(a[0].vec().empty()); });
    addFunction("clear", {kVector}, [](std::vector<Value>& a) { a[0].vec().clear(); return Value(); });
    addFunction("push_back", {kVector, kAny}, [](std::vector<Value>& a) {
        a[0].vec().push_back(adopt(std::move(a[1])));
        a[0].account();
        return Value();
    });
    addFunction("pop_back", {kVector}, [](std::vector<Value>& a) {
        // Removing from an empty container is undefined behaviour in C++, so the test must come
        // first; back and front are guarded the same way.
        if (a[0].vec().empty()) outOfBounds();
        a[0].vec().pop_back();
        return Value();
    });
    addFunction("back", {kVector}, [](std::vector<Value>& a) {
        if (a[0].vec().empty()) outOfBounds();
        return a[0].vec().back();
    });
    addFunction("front", {kVector}, [](std::vector<Value>& a) {
        if (a[0].vec().empty()) outOfBounds();
        return a[0].vec().front();
    });
    addFunction("erase_at", {kVector, kSize}, [](std::vector<Value>& a) {
        VectorData& v = a[0].vec();
        // The index must name an existing element, 0 to 2 in a vector of 3. The unsigned value is
        // tested before the cast to ptrdiff_t.
        if (a[1].asUInt64() >= v.size()) outOfBounds();
        v.erase(v.begin() + static_cast<ptrdiff_t>(a[1].asUInt64()));
        return Value();
    });
    addFunction("insert_at", {kVector, kSize, kAny}, [](std::vector<Value>& a) {
        VectorData& v = a[0].vec();
        // The size itself is allowed and appends: a vector of 3 takes positions 0 to 3.
        if (a[1].asUInt64() > v.size()) outOfBounds();
        v.insert(v.begin() + static_cast<ptrdiff_t>(a[1].asUInt64()), adopt(std::move(a[2])));
        a[0].account();
        return Value();
    });

    // Maps.
    addFunction("size", {kMap}, [](std::vector<Value>& a) { return size(a[0].mapRef().size()); });
    addFunction("empty", {kMap}, [](std::vector<Value>& a) { return Value::boolean(a[0].mapRef().empty()); });
    addFunction("clear", {kMap}, [](std::vector<Value>& a) { a[0].mapClear(); return Value(); });
    addFunction("count", {kMap, kString}, [](std::vector<Value>& a) { return size(a[0].mapRef().count(a[1].str())); });
    addFunction("erase", {kMap, kString}, [](std::vector<Value>& a) { return size(a[0].mapErase(a[1].str())); });
    addFunction("first", {kAny}, [](std::vector<Value>& a) {
        // The parameter is declared as any value, so the type is tested here, and the text reads
        // like that of a failed dispatch.
        if (a[0].type() != Type::Pair) throw Fault("Error with function dispatch for function 'first'");
        return a[0].pairData().first;
    });
    addFunction("second", {kAny}, [](std::vector<Value>& a) {
        if (a[0].type() != Type::Pair) throw Fault("Error with function dispatch for function 'second'");
        return a[0].pairData().second;
    });
}

}  // namespace script
