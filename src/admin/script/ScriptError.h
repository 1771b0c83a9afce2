#pragma once
// The one error type the engine hands back to C++: the failure of a call's
// Result, and what unwinds inside the engine.

#include <memory>
#include <stdexcept>
#include <string>

namespace script {

struct Value;

struct Position {
    int line = 1;
    int column = 1;
};

class ScriptError : public std::exception {
public:
    enum class Kind {
        Parse,   // the text does not parse
        Eval,    // an evaluation error: unknown name, failed dispatch, host error, ...
        Thrown,  // the script threw a value of its own and nobody caught it
        Limit,   // the recursion or step limit ended the call (a script cannot catch it)
    };

    ScriptError(Kind kind, std::string reason, std::string source, Position at);
    // No error: what the Result of a call that succeeded holds (empty texts).
    ScriptError() = default;

    Kind kind() const { return kind_; }
    // The reason alone, without the position ("Can not find object: x").
    const std::string& reason() const { return reason_; }
    const std::string& source() const { return source_; }
    Position position() const { return at_; }
    // The value a script threw (Kind::Thrown), else null.
    const Value* thrown() const { return thrown_.get(); }
    void setThrown(const Value& v);

    // The engine's text: the reason, the source name and the position, as in
    //   Error: "Can not find object: x" at (__EVAL__ 3, 5)
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Kind kind_ = Kind::Eval;
    std::string reason_;
    std::string source_;
    Position at_;
    std::string text_;
    std::shared_ptr<Value> thrown_;
};

}  // namespace script
