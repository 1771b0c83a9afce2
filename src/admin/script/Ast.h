#pragma once
// The syntax tree the parser builds and the evaluator walks.

#include <memory>
#include <string>
#include <vector>

#include "ScriptError.h"
#include "Value.h"

namespace script {

enum class NodeKind : uint8_t {
    Literal,      // value
    Interpolated, // kids: literal strings and expressions, joined as text
    Id,           // name
    VectorLit,    // kids
    MapLit,       // kids: key, value, key, value, ...
    RangeLit,     // a .. b
    Unary,        // op a
    PreIncDec,    // op ("++"/"--") a
    PostIncDec,   // a op
    Binary,       // a op b
    And,          // a && b
    Or,           // a || b
    Ternary,      // a ? b : c
    Assign,       // a = b
    CompoundAssign, // a op= b (op without "=")
    RefAssign,    // a := b
    Call,         // a(kids)
    MethodCall,   // a.name(kids)
    Member,       // a.name
    Index,        // a[b]
    Lambda,       // fun[names](params) a
    VarDecl,      // var name
    GlobalDecl,   // global name
    Def,          // def name(params) : b a
    If,           // if (a) b else c
    While,        // while (a) b
    For,          // for (a; b; c) d
    RangeFor,     // for (name : a) b
    Break,
    Continue,
    Return,       // return a
    Try,          // try a, kids: Catch..., finally c
    Catch,        // catch (params[0].type name) : b a
    Throw,        // throw a
    Block,        // { kids }
};

struct Param {
    std::string type;  // empty: any value
    std::string name;
};

struct Node {
    NodeKind kind;
    Position at;
    std::string op;
    std::string name;
    Value value;
    std::unique_ptr<Node> a, b, c, d;
    std::vector<std::unique_ptr<Node>> kids;
    std::vector<Param> params;
    std::vector<std::string> names;

    Node(NodeKind k, Position p) : kind(k), at(p) {}
};

using NodePtr = std::unique_ptr<Node>;

// A parsed text: its tree and the source name errors quote. Script functions
// keep their program alive, so a callback defined by one evaluation can run
// after it.
struct Program {
    std::string source;
    NodePtr root;  // a Block
    mutable Charge charge;  // the memory its tree holds, against the engine that parsed it
};

struct ParseCost;

// Parses a whole text; throws ScriptError (Kind::Parse) with the position of
// the first fault. Nesting deeper than `maxNesting` is refused, so hostile
// text cannot exhaust the stack. With a `cost`, every token and node made
// is counted there (which may end the parse).
std::shared_ptr<Program> parse(std::string_view text, const std::string& source, int maxNesting = 256,
                               ParseCost* cost = nullptr);

}  // namespace script
