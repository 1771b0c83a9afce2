// Recursive-descent parser. A line break ends a statement once the statement
// is complete: a binary operator, a call's "(" or an index's "[" at the start
// of the next line begins a new statement, except inside parentheses and
// brackets, where line breaks are blanks.

#include <cstring>
#include <set>

#include "Ast.h"
#include "Lexer.h"

namespace script {

namespace {

// Turns script text into a tree of nodes owned by a Program. parse() has the whole text cut into
// tokens first; a Parser then walks the token vector with one index, descending from statements
// through assignment, ternary and the binary levels to single operands. Two counters go along with
// the walk: nest_ decides whether a line break may end an expression, and depth_ bounds both the
// recursion and the height of the tree. A string with ${...} parts starts a further Parser on the
// text of a part, with what is left of the nesting budget. An error throws ScriptError, and no
// partial tree is returned.
const std::set<std::string> kReserved = {"def",   "fun",    "var",   "auto",  "global", "GLOBAL", "if",
                                         "else",  "while",  "for",   "break", "continue", "return", "try",
                                         "catch", "finally", "throw", "true",  "false",  "class",  "attr",
                                         "switch", "case",  "default"};

// The token vector must not be empty and must finish with an End token: peek() and next() stay on
// the last token, and the loops stop by seeing End there. source_ is a reference, so the string
// handed in has to outlive the parser.
class Parser {
public:
    Parser(std::vector<Token> toks, const std::string& source, int maxNesting, ParseCost* cost)
        : t_(std::move(toks)), source_(source), maxNesting_(maxNesting), cost_(cost) {}

    // A stray "}" does not end the text at this level: it reaches primary(), which fails with
    // "Expected an expression before '}'". Text without statements gives an empty Block.
    NodePtr program() {
        auto block = make(NodeKind::Block, peek().at);
        statements(*block, /*untilBrace=*/false);
        return block;
    }

    // One expression and nothing after it (a ${...} part).
    NodePtr soleExpression() {
        // Counts as one open bracket, so a line break inside ${...} does not end the expression.
        // An empty part fails in primary(), as its first token is End.
        ++nest_;
        NodePtr e = expression();
        --nest_;
        if (peek().kind != Tok::End) fail("Unexpected '" + peek().text + "' in interpolation");
        return e;
    }

private:
    // A new node, counted with what its lists and names take on average.
    NodePtr make(NodeKind kind, Position at) {
        // Charged before the allocation, so that a cap which ends the call here does so before the
        // node takes memory.
        if (cost_) cost_->add(sizeof(Node) + kNodeExtraBytes, true);
        return std::make_unique<Node>(kind, at);
    }
    static constexpr size_t kNodeExtraBytes = 64;

    // Keeps the nesting within bounds for the whole of a construct.
    struct Depth {
        explicit Depth(Parser& p) : p_(p) {
            // When this throws, the destructor does not run and depth_ stays one up. Nothing reads
            // it afterwards, as the parser does not catch the error and go on.
            if (++p_.depth_ > p_.maxNesting_) p_.fail("Nesting too deep");
        }
        ~Depth() { --p_.depth_; }
        Parser& p_;
    };

    // A chain of operators or postfixes built in a loop: the left-deep tree it
    // makes spends the nesting budget too, until the chain is complete.
    struct Chain {
        // Remembers the depth and puts it back, where Depth subtracts one, because the number of
        // deepen() calls depends on the input. For `a - b - c` begun at depth 5, the two links
        // raise it to 6 and 7, and the destructor sets 5 again.
        explicit Chain(Parser& p) : p_(p), saved_(p.depth_) {}
        ~Chain() { p_.depth_ = saved_; }
        void deepen() {
            if (++p_.depth_ > p_.maxNesting_) p_.fail("Nesting too deep");
        }
        Parser& p_;
        int saved_;
    };

    const Token& peek(size_t ahead = 0) const {
        const size_t k = std::min(i_ + ahead, t_.size() - 1);
        return t_[k];
    }
    const Token& next() {
        // The reference points into t_, which does not change after construction, so it and
        // earlier results of peek() stay valid once i_ has moved on. stringLiteral(next()) relies
        // on this.
        const Token& t = t_[i_];
        if (i_ + 1 < t_.size()) ++i_;
        return t;
    }
    bool accept(const char* punct) {
        if (!peek().is(punct)) return false;
        next();
        return true;
    }
    void expect(const char* punct) {
        if (!accept(punct)) fail(std::string("Expected '") + punct + "'" + found());
    }
    std::string found() const {
        const Token& t = peek();
        if (t.kind == Tok::End) return " at end of input";
        return " before '" + t.text + "'";
    }
    [[noreturn]] void fail(const std::string& why) const {
        throw ScriptError(ScriptError::Kind::Parse, why, source_, peek().at);
    }
    std::string identifier(const char* what) {
        const Token& t = peek();
        // Keywords arrive as Ident tokens, so they must be turned away here, or `def if()` would
        // define a function named "if".
        if (t.kind != Tok::Ident || kReserved.count(t.text))
            fail(std::string("Expected ") + what + found());
        // A node keeps its own copy of a long name.
        if (cost_ && t.text.size() > 15) cost_->add(t.text.size(), true);
        return next().text;
    }
    // The operator may continue the expression: same line, or inside brackets.
    bool continues(const char* punct) const { return peek().is(punct) && (nest_ > 0 || !peek().newlineBefore); }

    void statements(Node& block, bool untilBrace) {
        for (;;) {
            while (accept(";")) {}
            const Token& t = peek();
            if (t.kind == Tok::End) {
                if (untilBrace) fail("Expected '}'" + found());
                return;
            }
            if (untilBrace && t.is("}")) return;
            NodePtr s = statement();
            // The kind is read before s is moved into the list. Statements of these kinds need no
            // separator, so `if (a) { b } c` is two statements. A Lambda also ends in a block but
            // is an expression, so it does need one.
            const bool compound = s->kind == NodeKind::Def || s->kind == NodeKind::If || s->kind == NodeKind::While ||
                                  s->kind == NodeKind::For || s->kind == NodeKind::RangeFor ||
                                  s->kind == NodeKind::Try || s->kind == NodeKind::Block;
            block.kids.push_back(std::move(s));
            if (compound) continue;
            const Token& after = peek();
            if (after.is(";") || after.is("}") || after.kind == Tok::End || after.newlineBefore) continue;
            fail("Expected end of statement" + found());
        }
    }

    NodePtr block() {
        Depth depth(*this);
        if (!peek().is("{")) fail("Expected '{'" + found());
        auto b = make(NodeKind::Block, next().at);
        // Inside a block line breaks end statements again, even where the block is a lambda's body
        // within a call's parentheses. Without the reset, two lines of such a body could run
        // together into one expression; without the restore, line breaks among the remaining
        // arguments would no longer be blanks.
        const int saved = nest_;
        nest_ = 0;
        statements(*b, true);
        nest_ = saved;
        expect("}");
        return b;
    }

    // Bodies of if/while/for: a block, or one statement.
    NodePtr body() {
        if (peek().is("{")) return block();
        Depth depth(*this);
        const int saved = nest_;
        nest_ = 0;
        NodePtr s = statement();
        nest_ = saved;
        return s;
    }

    NodePtr statement() {
        Depth depth(*this);
        const Token& t = peek();
        if (t.kind == Tok::Ident) {
            if (t.text == "def") return def();
            if (t.text == "if") return ifStatement();
            if (t.text == "while") {
                auto n = make(NodeKind::While, next().at);
                expect("(");
                n->a = parenthesised();
                n->b = body();
                return n;
            }
            if (t.text == "for") return forStatement();
            if (t.text == "break" || t.text == "continue") {
                return make(t.text == "break" ? NodeKind::Break : NodeKind::Continue, next().at);
            }
            if (t.text == "return") {
                auto n = make(NodeKind::Return, next().at);
                const Token& v = peek();
                // The value has to begin on the line of "return". With `x` on the next line, this
                // is a return without a value: a stays null and `x` becomes a statement of its
                // own.
                if (!(v.is(";") || v.is("}") || v.kind == Tok::End || v.newlineBefore)) n->a = expression();
                return n;
            }
            if (t.text == "try") return tryStatement();
            if (t.text == "throw") {
                auto n = make(NodeKind::Throw, next().at);
                // Unlike after "return", a value is required, and it may stand on the next line,
                // because no line break is checked.
                n->a = expression();
                return n;
            }
            if (t.text == "class" || t.text == "attr" || t.text == "switch" || t.text == "case" ||
                t.text == "default")
                fail("Unsupported construct '" + t.text + "'");
            if (t.text == "else" || t.text == "catch" || t.text == "finally") fail("Unexpected '" + t.text + "'");
        }
        if (t.is("{")) return block();
        return expression();
    }

    // The parameter list after "(", up to and with ")".
    std::vector<Param> params() {
        std::vector<Param> ps;
        if (accept(")")) return ps;
        for (;;) {
            Param p;
            p.name = identifier("a parameter name");
            // Two names in a row are a type and a name: `Foo x` gives type "Foo" and name "x",
            // while `x` alone sets just the name. A comma must be followed by a further parameter.
            if (peek().kind == Tok::Ident && !kReserved.count(peek().text)) {
                p.type = p.name;
                p.name = identifier("a parameter name");
            }
            ps.push_back(std::move(p));
            if (accept(")")) return ps;
            expect(",");
        }
    }

    NodePtr def() {
        auto n = make(NodeKind::Def, next().at);
        n->name = identifier("a function name");
        if (peek().is("::")) fail("Unsupported construct: methods of classes");
        expect("(");
        n->params = params();
        // No operator or postfix begins with "{", so this expression stops by itself where the
        // body starts.
        if (accept(":")) n->b = expression();
        n->a = block();
        return n;
    }

    NodePtr ifStatement() {
        auto n = make(NodeKind::If, next().at);
        expect("(");
        n->a = parenthesised();
        // With nested ifs and no braces, the inner ifStatement() runs to its end first and takes
        // the "else", which thus belongs to the nearest if.
        n->b = body();
        // "else" may stand on the next line.
        if (peek().isWord("else")) {
            next();
            if (peek().isWord("if")) {
                // This call goes past statement(), which would have counted the level, so it is
                // counted here. A ladder of 10 "else if" is nested 10 deep through c.
                Depth depth(*this);
                n->c = ifStatement();
            } else {
                n->c = body();
            }
        }
        return n;
    }

    NodePtr forStatement() {
        const Position at = next().at;
        expect("(");
        // for (x : v), for (var x : v), for (auto x : v)
        size_t k = 0;
        if (peek().isWord("var") || peek().isWord("auto")) k = 1;
        // Decided by looking ahead, before a token of the header is eaten. In `(var x : v)` k is
        // 1, so the name is at 1 and the ":" at 2. In `(var i = 0; ...)` there is "=" at 2, and
        // the whole header is left for the three-part form below.
        if (peek(k).kind == Tok::Ident && peek(k + 1).is(":")) {
            auto n = make(NodeKind::RangeFor, at);
            if (k) next();
            n->name = identifier("a loop variable");
            expect(":");
            n->a = parenthesised();
            n->b = body();
            return n;
        }
        auto n = make(NodeKind::For, at);
        // Line breaks in the header are blanks. A part left out keeps its pointer null, so `for
        // (;;)` sets none of a, b and c.
        ++nest_;
        if (!peek().is(";")) n->a = expression();
        expect(";");
        if (!peek().is(";")) n->b = expression();
        expect(";");
        if (!peek().is(")")) n->c = expression();
        --nest_;
        expect(")");
        n->d = body();
        return n;
    }

    NodePtr tryStatement() {
        auto n = make(NodeKind::Try, next().at);
        n->a = block();
        while (peek().isWord("catch")) {
            auto c = make(NodeKind::Catch, next().at);
            Param p;
            if (accept("(")) {
                p.name = identifier("a variable name");
                if (peek().kind == Tok::Ident) {
                    p.type = p.name;
                    p.name = identifier("a variable name");
                }
                expect(")");
            }
            // Pushed even when there was no "(...)", so a Catch node has exactly one parameter,
            // left at its defaults for a bare `catch`.
            c->params.push_back(std::move(p));
            if (accept(":")) c->b = expression();
            c->a = block();
            n->kids.push_back(std::move(c));
        }
        if (peek().isWord("finally")) {
            next();
            n->c = block();
        }
        if (n->kids.empty() && !n->c) fail("Expected 'catch' or 'finally'" + found());
        return n;
    }

    // An expression and the ")" that closes it.
    NodePtr parenthesised() {
        // The caller has eaten the "(". nest_ is back to its old value before the caller looks at
        // what follows, so at statement level a "[" on the line after `(a)` starts a new
        // statement.
        ++nest_;
        NodePtr e = expression();
        --nest_;
        expect(")");
        return e;
    }

    NodePtr expression() {
        Depth depth(*this);
        return assignment();
    }

    NodePtr assignment() {
        NodePtr lhs = ternary();
        static const char* const kCompound[] = {"+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "|=", "^="};
        const Token& t = peek();
        if (t.kind != Tok::Punct) return lhs;
        if (t.text == "=" || t.text == ":=") {
            auto n = make(t.text == "=" ? NodeKind::Assign : NodeKind::RefAssign, next().at);
            lvalue(*lhs, n->kind == NodeKind::Assign);
            n->a = std::move(lhs);
            Depth depth(*this);
            n->b = assignment();
            return n;
        }
        for (const char* op : kCompound) {
            if (t.text == op) {
                auto n = make(NodeKind::CompoundAssign, next().at);
                // Drops the "=": "<<=" has length 3, so its first 2 bytes, "<<", are kept.
                n->op = std::string(op, std::strlen(op) - 1);
                lvalue(*lhs, false);
                n->a = std::move(lhs);
                Depth depth(*this);
                n->b = assignment();
                return n;
            }
        }
        return lhs;
    }

    void lvalue(const Node& n, bool declarationAllowed) {
        if (n.kind == NodeKind::Id || n.kind == NodeKind::Index) return;
        if (declarationAllowed && (n.kind == NodeKind::VarDecl || n.kind == NodeKind::GlobalDecl)) return;
        if (n.kind == NodeKind::VarDecl || n.kind == NodeKind::GlobalDecl) return;  // ":=" declares too
        // Not thrown through fail(), which reports the current token: the parser has already moved
        // past the rejected expression, and the error should point at it. `f() = 1` ends here, as
        // a Call is no target.
        throw ScriptError(ScriptError::Kind::Parse, "Cannot assign to this expression", source_, n.at);
    }

    NodePtr ternary() {
        NodePtr cond = binary(0);
        if (!continues("?")) return cond;
        auto n = make(NodeKind::Ternary, next().at);
        n->a = std::move(cond);
        Depth depth(*this);
        // The ":" is still to come, so a line break cannot end the middle part. After the ":" the
        // line rule of the surrounding expression holds again.
        ++nest_;
        n->b = assignment();
        --nest_;
        expect(":");
        n->c = assignment();
        return n;
    }

    // Binary operators by precedence level, lowest first.
    NodePtr binary(int level) {
        static const std::vector<std::vector<const char*>> kLevels = {
            {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", "<=", ">", ">="},
            {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
        // The table has ten levels, 0 to 9, so level 10 means an operand. As in C, "&" binds
        // looser than "==": `a & b == c` is a & (b == c).
        if (level == static_cast<int>(kLevels.size())) return unary();
        NodePtr lhs = binary(level + 1);
        // Each operator of a chain deepens the tree by one.
        Chain chain(*this);
        for (;;) {
            const char* op = nullptr;
            // At statement level, `a` with `- b` on the next line finds no operator here and
            // becomes two statements; within parentheses the same tokens are one subtraction.
            for (const char* candidate : kLevels[level])
                if (continues(candidate)) op = candidate;
            if (!op) return lhs;
            chain.deepen();
            const Position at = next().at;
            NodeKind kind = NodeKind::Binary;
            if (level == 0) kind = NodeKind::Or;
            if (level == 1) kind = NodeKind::And;
            auto n = make(kind, at);
            n->op = op;
            n->a = std::move(lhs);
            Depth depth(*this);
            // The right side starts one level higher, so that the loop and not the recursion picks
            // up a second operator of this level: `a - b - c` groups as (a - b) - c.
            n->b = binary(level + 1);
            lhs = std::move(n);
        }
    }

    NodePtr unary() {
        const Token& t = peek();
        if (t.is("-") || t.is("+") || t.is("!") || t.is("~")) {
            Depth depth(*this);
            auto n = make(NodeKind::Unary, t.at);
            n->op = next().text;
            n->a = unary();
            return n;
        }
        if (t.is("++") || t.is("--")) {
            Depth depth(*this);
            auto n = make(NodeKind::PreIncDec, t.at);
            n->op = next().text;
            n->a = unary();
            lvalue(*n->a, false);
            return n;
        }
        return postfix(primary());
    }

    NodePtr arguments(NodePtr call) {
        // Expects the "(" to be eaten and the callee or object to be in the node already;
        // arguments go to kids in order. A comma right before ")" is an error, unlike in the lists
        // of bracketLiteral().
        ++nest_;
        if (!accept(")")) {
            for (;;) {
                call->kids.push_back(expression());
                if (accept(")")) break;
                expect(",");
            }
        }
        --nest_;
        return call;
    }

    NodePtr postfix(NodePtr e) {
        Chain chain(*this);
        for (;;) {
            // Spent on each pass, including the last one, which finds nothing more: `a[0][1]`
            // costs three levels, two for the links and one for the final look.
            chain.deepen();
            if (continues("(")) {
                next();
                auto n = make(NodeKind::Call, e->at);
                n->a = std::move(e);
                e = arguments(std::move(n));
            } else if (continues("[")) {
                auto n = make(NodeKind::Index, next().at);
                n->a = std::move(e);
                ++nest_;
                n->b = expression();
                --nest_;
                expect("]");
                e = std::move(n);
            } else if (peek().is(".")) {
                // The "." is found without continues(), so a chain may go on with ".name" at the
                // start of the next line.
                next();
                const Position at = peek().at;
                std::string name = identifier("a member name");
                if (continues("(")) {
                    next();
                    auto n = make(NodeKind::MethodCall, at);
                    n->a = std::move(e);
                    n->name = std::move(name);
                    e = arguments(std::move(n));
                } else {
                    auto n = make(NodeKind::Member, at);
                    n->a = std::move(e);
                    n->name = std::move(name);
                    e = std::move(n);
                }
            } else if ((continues("++") || continues("--")) &&
                       (e->kind == NodeKind::Id || e->kind == NodeKind::Index)) {
                // The result is a PostIncDec, neither Id nor Index, so a second "++" is not taken
                // here and `x++ ++` ends in an error.
                auto n = make(NodeKind::PostIncDec, peek().at);
                n->op = next().text;
                n->a = std::move(e);
                e = std::move(n);
            } else {
                return e;
            }
        }
    }

    NodePtr primary() {
        Depth depth(*this);
        const Token& t = peek();
        switch (t.kind) {
        case Tok::Number:
        case Tok::Char: {
            auto n = make(NodeKind::Literal, t.at);
            n->value = next().number;
            return n;
        }
        case Tok::String: return stringLiteral(next());
        case Tok::Ident: return word();
        case Tok::Punct:
            if (t.is("(")) {
                next();
                return parenthesised();
            }
            if (t.is("[")) return bracketLiteral();
            break;
        case Tok::End: break;
        }
        fail("Expected an expression" + found());
    }

    NodePtr word() {
        const Token& t = peek();
        const Position at = t.at;
        if (t.text == "true" || t.text == "false") {
            auto n = make(NodeKind::Literal, at);
            n->value = Value::boolean(next().text == "true");
            return n;
        }
        if (t.text == "var" || t.text == "auto" || t.text == "global" || t.text == "GLOBAL") {
            const bool global = t.text == "global" || t.text == "GLOBAL";
            next();
            accept("&");  // "auto &x": every variable already shares what it is bound to with ":="
            auto n = make(global ? NodeKind::GlobalDecl : NodeKind::VarDecl, at);
            n->name = identifier("a variable name");
            return n;
        }
        if (t.text == "fun") {
            next();
            auto n = make(NodeKind::Lambda, at);
            if (accept("[")) {
                if (!accept("]")) {
                    for (;;) {
                        n->names.push_back(identifier("a captured name"));
                        if (accept("]")) break;
                        expect(",");
                    }
                }
            }
            expect("(");
            n->params = params();
            n->a = block();
            return n;
        }
        if (kReserved.count(t.text)) fail("Unexpected '" + t.text + "'");
        auto n = make(NodeKind::Id, at);
        if (cost_ && t.text.size() > 15) cost_->add(t.text.size(), true);
        n->name = next().text;
        return n;
    }

    NodePtr bracketLiteral() {
        const Position at = next().at;
        ++nest_;
        NodePtr n;
        if (accept("]")) {
            n = make(NodeKind::VectorLit, at);
        } else if (peek().is(":") && peek(1).is("]")) {
            next();
            next();
            n = make(NodeKind::MapLit, at);
        } else {
            // Read before the kind of literal is known; the token after it decides: ".." makes a
            // range, ":" a map, and anything else a vector.
            NodePtr first = expression();
            if (accept("..")) {
                n = make(NodeKind::RangeLit, at);
                n->a = std::move(first);
                n->b = expression();
                expect("]");
            } else if (accept(":")) {
                n = make(NodeKind::MapLit, at);
                n->kids.push_back(std::move(first));
                n->kids.push_back(expression());
                // Keys and values alternate in kids: `["a": 1, "b": 2]` gives four, so the count
                // is even. A comma right before the "]" is allowed here and in the vector form.
                while (accept(",")) {
                    if (peek().is("]")) break;
                    n->kids.push_back(expression());
                    expect(":");
                    n->kids.push_back(expression());
                }
                expect("]");
            } else {
                n = make(NodeKind::VectorLit, at);
                n->kids.push_back(std::move(first));
                while (accept(",")) {
                    if (peek().is("]")) break;
                    n->kids.push_back(expression());
                }
                expect("]");
            }
        }
        --nest_;
        return n;
    }

    NodePtr stringLiteral(const Token& t) {
        bool plain = true;
        for (const StringPart& p : t.parts) plain &= !p.isExpr;
        if (plain) {
            auto n = make(NodeKind::Literal, t.at);
            std::string s;
            for (const StringPart& p : t.parts) s += p.text;
            n->value = Value::string(std::move(s));
            return n;
        }
        auto n = make(NodeKind::Interpolated, t.at);
        for (const StringPart& p : t.parts) {
            if (!p.isExpr) {
                if (p.text.empty()) continue;
                auto lit = make(NodeKind::Literal, p.at);
                lit->value = Value::string(p.text);
                n->kids.push_back(std::move(lit));
                continue;
            }
            // p.at makes error positions refer to the enclosing script and not to the part. The
            // budget is what remains, say 100 - 30 = 70, so strings nested in strings cannot start
            // afresh. Sharing cost_ counts the inner tokens and nodes in the same total.
            Parser inner(tokenize(p.text, source_, p.at, cost_), source_, maxNesting_ - depth_, cost_);
            n->kids.push_back(inner.soleExpression());
        }
        return n;
    }

    std::vector<Token> t_;
    const std::string& source_;
    size_t i_ = 0;
    int nest_ = 0;   // open parentheses and brackets around the current expression
    int depth_ = 0;  // nesting of constructs, bounded by maxNesting_
    int maxNesting_;
    ParseCost* cost_;
};

}  // namespace

std::shared_ptr<Program> parse(std::string_view text, const std::string& source, int maxNesting, ParseCost* cost) {
    auto prog = std::make_shared<Program>();
    // Set before the parser is built, which keeps a reference to prog->source. That string lives
    // as long as prog, whatever becomes of the caller's.
    prog->source = source;
    Parser p(tokenize(text, prog->source, {1, 1}, cost), prog->source, maxNesting, cost);
    prog->root = p.program();
    return prog;
}

}  // namespace script
