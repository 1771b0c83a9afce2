#pragma once
// Operators on numbers with the C rules: integer promotion (char to int),
// the usual arithmetic conversions between int, unsigned, long long,
// unsigned long long and double, and wrap-around instead of undefined
// behaviour for signed overflow.

#include <stdexcept>
#include <string_view>

#include "Value.h"

namespace script {

// An evaluation fault raised below the evaluator; it adds the position.
struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Op : uint8_t { Add, Sub, Mul, Div, Mod, Shl, Shr, BitAnd, BitOr, BitXor, Eq, Ne, Lt, Le, Gt, Ge, None };

Op opFromText(std::string_view text);
const char* opText(Op op);

// The type both operands are converted to.
Type commonType(Type a, Type b);

// a op b for two numbers; comparisons give a bool. Throws Fault on division
// by zero and on shifts out of range.
Value numeric(Op op, const Value& a, const Value& b);

// -a, ~a, +a for a number.
Value numericUnary(char op, const Value& a);

}  // namespace script
