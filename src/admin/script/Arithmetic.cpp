/*
 * Evaluates the script's operators on numbers. A binary operator arrives at numeric, which finds
 * one type for both operands with commonType, reads them as the matching C++ type through get,
 * computes in apply and wraps the result with box. Shifts branch off before that, because their
 * result type follows the left operand alone. A Fault thrown here carries a message but no
 * position, which the caller has to add.
 */
#include "Arithmetic.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace script {

Op opFromText(std::string_view t) {
    static constexpr std::pair<std::string_view, Op> kOps[] = {
        {"+", Op::Add}, {"-", Op::Sub}, {"*", Op::Mul}, {"/", Op::Div}, {"%", Op::Mod}, {"<<", Op::Shl},
        {">>", Op::Shr}, {"&", Op::BitAnd}, {"|", Op::BitOr}, {"^", Op::BitXor}, {"==", Op::Eq}, {"!=", Op::Ne},
        {"<", Op::Lt}, {"<=", Op::Le}, {">", Op::Gt}, {">=", Op::Ge}};
    for (const auto& [text, op] : kOps)
        if (text == t) return op;
    return Op::None;
}

const char* opText(Op op) {
    // Indexed by the enum's value, so the order must match Op exactly; the closing "?" is the text
    // of Op::None.
    static const char* const kText[] = {"+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^",
                                        "==", "!=", "<", "<=", ">", ">=", "?"};
    return kText[static_cast<int>(op)];
}

namespace {

Type promoted(Type t) { return t == Type::Char ? Type::Int : t; }

// Meaningful only for promoted integer types: everything other than Int and UInt counts as the
// wider rank.
int rank(Type t) { return t == Type::Int || t == Type::UInt ? 1 : 2; }
bool isUnsigned(Type t) { return t == Type::UInt || t == Type::ULongLong; }

// The exact C++ type decides the script type, so callers cast back to T first: an int sum computed
// as uint32_t would otherwise come out as an unsigned value.
template <class T>
Value box(T v) {
    if constexpr (std::is_same_v<T, double>) return Value::real(v);
    else if constexpr (std::is_same_v<T, int32_t>) return Value::integer(v);
    else if constexpr (std::is_same_v<T, uint32_t>) return Value::uinteger(v);
    else if constexpr (std::is_same_v<T, int64_t>) return Value::longLong(v);
    else return Value::ulongLong(v);
}

template <class T>
T get(const Value& v) {
    if constexpr (std::is_same_v<T, double>) return v.asDouble();
    else if constexpr (std::is_signed_v<T>) return static_cast<T>(v.asInt64());
    else return static_cast<T>(v.asUInt64());
}

// Both operands already have the common type. U stands in as an unsigned 64-bit type for double,
// since make_unsigned does not accept a floating type.
template <class T>
Value apply(Op op, T x, T y) {
    using U = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, double>, int64_t, T>>;
    switch (op) {
    case Op::Eq: return Value::boolean(x == y);
    case Op::Ne: return Value::boolean(x != y);
    case Op::Lt: return Value::boolean(x < y);
    case Op::Le: return Value::boolean(x <= y);
    case Op::Gt: return Value::boolean(x > y);
    case Op::Ge: return Value::boolean(x >= y);
    default: break;
    }
    if constexpr (std::is_same_v<T, double>) {
        switch (op) {
        case Op::Add: return box(x + y);
        case Op::Sub: return box(x - y);
        case Op::Mul: return box(x * y);
        // Doubles have no zero check: 1.0 / 0.0 gives infinity, while integers fault below.
        case Op::Div: return box(x / y);
        case Op::Mod: return box(std::fmod(x, y));
        default: throw Fault(std::string("Error with function dispatch for function '") + opText(op) + "'");
        }
    } else {
        // Signed results wrap like the hardware does; computed unsigned to stay defined.
        switch (op) {
        // For int, 2147483647 + 1 becomes 2147483648 unsigned and casts back to -2147483648.
        case Op::Add: return box(static_cast<T>(static_cast<U>(x) + static_cast<U>(y)));
        case Op::Sub: return box(static_cast<T>(static_cast<U>(x) - static_cast<U>(y)));
        case Op::Mul: return box(static_cast<T>(static_cast<U>(x) * static_cast<U>(y)));
        case Op::Div:
        case Op::Mod:
            if (y == 0) throw Fault("Arithmetic error: divide by zero");
            if constexpr (std::is_signed_v<T>) {
                // The smallest value divided by -1 does not fit in T and is undefined in C++, for
                // the remainder too. The quotient wraps to x itself and the remainder is 0.
                if (x == std::numeric_limits<T>::min() && y == -1) return box(op == Op::Div ? x : T(0));
            }
            return box(static_cast<T>(op == Op::Div ? x / y : x % y));
        case Op::BitAnd: return box(static_cast<T>(x & y));
        case Op::BitOr: return box(static_cast<T>(x | y));
        case Op::BitXor: return box(static_cast<T>(x ^ y));
        default: throw Fault(std::string("Error with function dispatch for function '") + opText(op) + "'");
        }
    }
}

template <class T>
Value shift(Op op, T x, int64_t count) {
    constexpr int bits = sizeof(T) * 8;
    // The width is that of the promoted left operand: an int takes counts 0 to 31, a long long 0
    // to 63.
    if (count < 0 || count >= bits) throw Fault("Arithmetic error: shift out of range");
    using U = std::make_unsigned_t<T>;
    if (op == Op::Shl) return box(static_cast<T>(static_cast<U>(x) << count));
    return box(static_cast<T>(x >> count));
}

}  // namespace

Type commonType(Type a, Type b) {
    a = promoted(a);
    b = promoted(b);
    if (a == Type::Double || b == Type::Double) return Type::Double;
    if (a == b) return a;
    // With equal signedness the wider type wins: int with long long gives long long.
    if (isUnsigned(a) == isUnsigned(b)) return rank(a) >= rank(b) ? a : b;
    const Type u = isUnsigned(a) ? a : b;
    const Type s = isUnsigned(a) ? b : a;
    // An unsigned type wins unless the signed one is wider: int with unsigned int gives unsigned
    // int, but long long with unsigned int stays long long.
    if (rank(u) >= rank(s)) return u;
    return s;  // long long holds every unsigned int
}

Value numeric(Op op, const Value& a, const Value& b) {
    if (op == Op::Shl || op == Op::Shr) {
        if (!a.isInteger() || !b.isInteger())
            throw Fault(std::string("Error with function dispatch for function '") + opText(op) + "'");
        // A huge unsigned count is cut to 64, which is out of range for every width, so shift
        // still refuses it instead of seeing a reinterpreted number.
        const int64_t count = isUnsigned(b.type()) && b.asUInt64() > 64 ? 64 : b.asInt64();
        switch (promoted(a.type())) {
        case Type::Int: return shift<int32_t>(op, get<int32_t>(a), count);
        case Type::UInt: return shift<uint32_t>(op, get<uint32_t>(a), count);
        case Type::LongLong: return shift<int64_t>(op, get<int64_t>(a), count);
        default: return shift<uint64_t>(op, get<uint64_t>(a), count);
        }
    }
    switch (commonType(a.type(), b.type())) {
    case Type::Double: return apply<double>(op, get<double>(a), get<double>(b));
    case Type::Int: return apply<int32_t>(op, get<int32_t>(a), get<int32_t>(b));
    case Type::UInt: return apply<uint32_t>(op, get<uint32_t>(a), get<uint32_t>(b));
    case Type::LongLong: return apply<int64_t>(op, get<int64_t>(a), get<int64_t>(b));
    default: return apply<uint64_t>(op, get<uint64_t>(a), get<uint64_t>(b));
    }
}

Value numericUnary(char op, const Value& a) {
    const Type t = promoted(a.type());
    // Even + can change the type: a char comes back as an int.
    if (op == '+') return a.convertedTo(t);
    if (t == Type::Double) {
        if (op == '-') return Value::real(-a.asDouble());
        throw Fault("Error with function dispatch for function '~'");
    }
    const uint64_t bits = a.asUInt64();
    // Negation is a subtraction from zero in unsigned 64-bit arithmetic, so the smallest signed
    // value has a defined result too; ofIntegerType then gives it the promoted type.
    return Value::ofIntegerType(t, op == '-' ? 0 - bits : ~bits);
}

}  // namespace script
