#pragma once
// Splits script text into tokens. Keywords come out as identifiers; the
// parser tells them apart. Double-quoted strings come out in pieces so the
// parser can read the `${...}` parts as expressions.

#include <string>
#include <string_view>
#include <vector>

#include "ScriptError.h"
#include "Value.h"

namespace script {

enum class Tok : uint8_t { End, Ident, Number, String, Char, Punct };

// One piece of a double-quoted string: literal bytes, or the source text of
// an interpolated expression with the place where it starts.
struct StringPart {
    bool isExpr = false;
    std::string text;
    Position at;
};

struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier, punctuation, or the literal as written
    Position at;
    bool newlineBefore = false;  // a line break separates it from the previous token
    Value number;                // Number and Char tokens
    std::vector<StringPart> parts;  // String tokens

    bool is(const char* punct) const { return kind == Tok::Punct && text == punct; }
    bool isWord(const char* word) const { return kind == Tok::Ident && text == word; }
};

// What parsing spends, counted as it goes against the budgets of the call
// that parses: every token and node made adds its bytes to `charge` (which
// may end the call by the memory cap, and tells the call's clock of the
// work). The nodes' share stays with the program.
struct ParseCost {
    Charge* charge = nullptr;
    size_t kept = 0;
    // Told of the text read, token by token, which takes time whether or
    // not it takes memory.
    void (*work)(void* context, size_t bytes) = nullptr;
    void* workContext = nullptr;

    void add(size_t bytes, bool keep) {
        if (keep) kept += bytes;
        if (charge) charge->set(charge->bytes() + bytes);
    }
    void read(size_t bytes) {
        if (work) work(workContext, bytes);
    }
};

// Tokenizes the whole text; throws ScriptError (a parse error) on a bad
// character, an unterminated string or comment, or an out-of-range literal.
std::vector<Token> tokenize(std::string_view text, const std::string& source, Position origin = {1, 1},
                            ParseCost* cost = nullptr);

}  // namespace script
