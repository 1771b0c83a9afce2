/*
 * Turns script text into a flat list of tokens closed by one token of the default kind, which
 * marks the end. One cursor (offset, line, column) is shared by the scanning methods and moves
 * only through advance(), so positions stay in step with the text. The main loop skips blanks,
 * picks a scanner by the next character, and hands the filled token to keep(), which charges its
 * cost and appends it. The code inside a string's ${...} is not split up here: it is kept as raw
 * text with its position. A lexical error throws, so a caller never gets a partial list.
 */
#include "Lexer.h"

#include <cctype>
#include <cstring>

namespace script {

namespace {

// Longest first, so "<<=" wins over "<<" and "<".
const char* const kPunct[] = {"<<=", ">>=", "::", ":=", "==", "!=", "<=", ">=", "&&", "||", "++", "--", "+=",
                              "-=",  "*=",  "/=", "%=", "&=", "|=", "^=", "<<", ">>", "..", "+",  "-",  "*",
                              "/",   "%",   "<",  ">",  "=",  "!",  "&",  "|",  "^",  "~",  "?",  ":",  ";",
                              ",",   ".",   "(",  ")",  "{",  "}",  "[",  "]"};

// Good for one run() only, as the cursor is never set back. It holds a view of the text and a
// reference to the source name, so both must outlive it.
class Lexer {
public:
    Lexer(std::string_view text, const std::string& source, Position origin, ParseCost* cost)
        : s_(text), source_(source), line_(origin.line), col_(origin.column), cost_(cost) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        bool newline = false;
        // Accepted only at the very start of the text; '#' is in no punctuator, so elsewhere it is
        // an error. The line break stays unread, so the first token still counts as following a
        // newline.
        if (s_.substr(0, 2) == "#!") skipLine();
        for (;;) {
            newline |= skipSpace();
            Token t;
            t.at = here();
            t.newlineBefore = newline;
            newline = false;
            // The end token takes the same path as the others, so it has a position and newline
            // flag too and is charged for.
            if (i_ >= s_.size()) {
                keep(out, std::move(t));
                return out;
            }
            const char c = s_[i_];
            // The cast is needed because the <cctype> functions are undefined for negative values,
            // which bytes above 0x7f are where char is signed. Keywords also come out as Ident.
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                size_t j = i_;
                while (j < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '_')) ++j;
                t.kind = Tok::Ident;
                t.text = std::string(s_.substr(i_, j - i_));
                advance(j - i_);
            } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                       (c == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
                number(t);
            } else if (c == '"') {
                string(t);
            } else if (c == '\'') {
                character(t);
            } else {
                bool found = false;
                for (const char* p : kPunct) {
                    const size_t n = std::strlen(p);
                    // The first match wins, hence the order of the table. Near the end of the text
                    // substr returns fewer characters, so a longer punctuator simply fails to
                    // match.
                    if (s_.substr(i_, n) == p) {
                        t.kind = Tok::Punct;
                        t.text = p;
                        advance(n);
                        found = true;
                        break;
                    }
                }
                if (!found) fail(std::string("Unexpected character '") + printable(c) + "'", t.at);
            }
            keep(out, std::move(t));
        }
    }

private:
    // Adds the token, counting what it and the list's growth take.
    void keep(std::vector<Token>& out, Token&& t) {
        // Without a cost object nothing is counted. The charge comes before push_back, and before
        // the move empties the token's strings.
        if (cost_) {
            cost_->read(sizeof(Token) + t.text.size());
            size_t bytes = t.text.capacity() > 15 ? t.text.capacity() : 0;
            for (const StringPart& p : t.parts) bytes += sizeof(StringPart) + p.text.capacity();
            // A full list reallocates on the next push_back. With a capacity of 8, room for 9
            // tokens is charged; an empty list is charged for one.
            if (out.size() == out.capacity()) bytes += (out.capacity() + 1) * sizeof(Token);
            cost_->add(bytes, false);
        }
        out.push_back(std::move(t));
    }

    // Keeps error messages readable: a byte that doesn't print is shown in hex, so 0x1b becomes
    // \x1b.
    static std::string printable(char c) {
        if (std::isprint(static_cast<unsigned char>(c))) return std::string(1, c);
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
        return buf;
    }

    [[noreturn]] void fail(const std::string& why, Position at) const {
        throw ScriptError(ScriptError::Kind::Parse, why, source_, at);
    }

    Position here() const { return {line_, col_}; }

    // Stops at the end of the text, so callers may ask for more than is left, as interpolation()
    // does for a backslash in last place. Columns count bytes: a tab is one, a two-byte UTF-8
    // character two.
    void advance(size_t n) {
        for (size_t k = 0; k < n && i_ < s_.size(); ++k, ++i_) {
            if (s_[i_] == '\n') {
                ++line_;
                col_ = 1;
            } else {
                ++col_;
            }
        }
    }

    // Leaves the '\n' for skipSpace(), which must see it to report the line break after a //
    // comment.
    void skipLine() {
        while (i_ < s_.size() && s_[i_] != '\n') advance(1);
    }

    // Skips blanks and comments; true when a line break was among them.
    bool skipSpace() {
        bool newline = false;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                newline = true;
                advance(1);
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                advance(1);
            } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
                skipLine();
            } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
                const Position start = here();
                const size_t end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos) fail("Unterminated comment", start);
                for (size_t k = i_; k < end; ++k)
                    if (s_[k] == '\n') newline = true;
                advance(end + 2 - i_);
            } else {
                break;
            }
        }
        return newline;
    }

    // First finds how far the literal reaches and moves the cursor past it, then works out the
    // value from the copied digits and suffix. Errors point at the literal's start.
    void number(Token& t) {
        t.kind = Tok::Number;
        const size_t start = i_;
        int base = 10;
        size_t j = i_;
        bool isFloat = false;
        if (s_[j] == '0' && j + 1 < s_.size() && (s_[j + 1] == 'x' || s_[j + 1] == 'X')) {
            base = 16;
            j += 2;
            while (j < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[j]))) ++j;
        } else if (s_[j] == '0' && j + 1 < s_.size() && (s_[j + 1] == 'b' || s_[j + 1] == 'B')) {
            base = 2;
            j += 2;
            while (j < s_.size() && (s_[j] == '0' || s_[j] == '1')) ++j;
        } else {
            while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
            // "1..5" is a range, "v.size" a member: a dot makes a double only before a digit.
            if (j + 1 < s_.size() && s_[j] == '.' && std::isdigit(static_cast<unsigned char>(s_[j + 1]))) {
                isFloat = true;
                ++j;
                while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
            }
            // An exponent needs a digit after the optional sign. In "2e" the 'e' is left to the
            // suffix, which is then refused.
            if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
                size_t k = j + 1;
                if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
                if (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) {
                    isFloat = true;
                    j = k;
                    while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
                }
            }
            // A leading zero means octal, so "017" is 15, while a lone "0" stays decimal. "08" is
            // caught by the digit check below.
            if (!isFloat && s_[start] == '0' && j - start > 1) base = 8;
        }
        const std::string digits(s_.substr(start, j - start));
        size_t k = j;
        while (k < s_.size() && std::isalpha(static_cast<unsigned char>(s_[k]))) ++k;
        std::string suffix(s_.substr(j, k - j));
        for (char& ch : suffix) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        t.text = std::string(s_.substr(start, k - start));
        const Position at = t.at;
        advance(k - start);

        if (isFloat) {
            // Both suffixes are accepted, but the value is held as a double either way.
            if (!suffix.empty() && suffix != "f" && suffix != "l") fail("Invalid number suffix '" + suffix + "'", at);
            t.number = Value::real(std::strtod(digits.c_str(), nullptr));
            return;
        }
        bool isUnsigned = false;
        int longs = 0;
        for (char ch : suffix) {
            if (ch == 'u' && !isUnsigned) isUnsigned = true;
            else if (ch == 'l' && longs < 2) ++longs;
            else fail("Invalid number suffix '" + suffix + "'", at);
        }
        // The loop takes one 'u' and up to two 'l' in any order; this rejects a split pair such as
        // "lul", while "ull" and "llu" pass.
        if (longs == 2 && suffix.find("ll") == std::string::npos) fail("Invalid number suffix '" + suffix + "'", at);
        const size_t skip = base == 16 || base == 2 ? 2 : 0;
        // Catches a bare "0x" or "0b" with no digits after the prefix.
        if (digits.size() == skip) fail("Invalid number '" + t.text + "'", at);
        uint64_t v = 0;
        for (size_t p = skip; p < digits.size(); ++p) {
            const char ch = digits[p];
            const int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
            if (d >= base) fail("Invalid number '" + t.text + "'", at);
            // Tests before multiplying, as v * base + d would wrap silently. For
            // 18446744073709551615 the last step has v = 1844674407370955161 and d = 5, where the
            // limit equals v and passes; with a last digit of 6 the limit is one lower and it
            // fails.
            if (v > (UINT64_MAX - d) / base) fail("Number out of range '" + t.text + "'", at);
            v = v * base + d;
        }
        // The C rules for the type of an integer literal; "l" is 64 bits here.
        const bool decimal = base == 10;
        // Takes the first type that fits. 2147483648 becomes a 64-bit signed value, but 0x80000000
        // a 32-bit unsigned one, as only non-decimal literals may turn unsigned without a 'u'. So
        // 9223372036854775808 is out of range, while the same value in hex is accepted. A minus
        // sign is a token of its own and plays no part here.
        if (!isUnsigned && longs == 0 && v <= INT32_MAX) t.number = Value::integer(static_cast<int32_t>(v));
        else if (!isUnsigned && longs == 0 && !decimal && v <= UINT32_MAX) t.number = Value::uinteger(static_cast<uint32_t>(v));
        else if (isUnsigned && longs == 0 && v <= UINT32_MAX) t.number = Value::uinteger(static_cast<uint32_t>(v));
        else if (!isUnsigned && v <= INT64_MAX) t.number = Value::longLong(static_cast<int64_t>(v));
        else if (isUnsigned || !decimal) t.number = Value::ulongLong(v);
        else fail("Number out of range '" + t.text + "'", at);
    }

    // One escape after a backslash, appended to `out`.
    void escape(std::string& out) {
        const Position at = here();
        advance(1);  // the backslash
        if (i_ >= s_.size()) fail("Unterminated string", at);
        const char c = s_[i_];
        advance(1);
        switch (c) {
        case 'n': out += '\n'; return;
        case 't': out += '\t'; return;
        case 'r': out += '\r'; return;
        case 'a': out += '\a'; return;
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'v': out += '\v'; return;
        // "\$" lets a string hold "${" without starting an interpolation.
        case '\\': case '"': case '\'': case '?': case '$': out += c; return;
        case 'x': {
            int v = 0, n = 0;
            // Takes at most two digits, so "\x414" is 'A' followed by '4'. Each escape yields one
            // byte.
            while (n < 2 && i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
                const char h = s_[i_];
                v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : std::tolower(h) - 'a' + 10);
                advance(1);
                ++n;
            }
            if (n == 0) fail("Invalid escape sequence \\x", at);
            out += static_cast<char>(v);
            return;
        }
        default:
            if (c >= '0' && c <= '7') {
                int v = c - '0', n = 1;
                while (n < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7') {
                    v = v * 8 + (s_[i_] - '0');
                    advance(1);
                    ++n;
                }
                // Three octal digits can exceed a byte: "\777" is 511 and is cut to 255.
                out += static_cast<char>(v & 0xff);
                return;
            }
            fail(std::string("Unknown escape sequence \\") + printable(c), at);
        }
    }

    // Builds parts that alternate between literal and expression, starting and ending with a
    // literal that may be empty: "${x}" gives "", x, "". Line breaks inside the quotes are kept as
    // text.
    void string(Token& t) {
        t.kind = Tok::String;
        advance(1);
        StringPart lit;
        lit.at = here();
        for (;;) {
            if (i_ >= s_.size()) fail("Unterminated string", t.at);
            const char c = s_[i_];
            if (c == '"') {
                advance(1);
                break;
            }
            if (c == '\\') {
                escape(lit.text);
            } else if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
                t.parts.push_back(std::move(lit));
                lit = StringPart{};
                advance(2);
                StringPart expr;
                expr.isExpr = true;
                // The position just after "${", so that the expression's text can be tokenized
                // later with this as its origin and report places in the whole script.
                expr.at = here();
                expr.text = interpolation(expr.at);
                t.parts.push_back(std::move(expr));
                lit.at = here();
            } else {
                lit.text += c;
                advance(1);
            }
        }
        t.parts.push_back(std::move(lit));
    }

    // The source text of a ${...} part, up to its matching brace; quoted
    // text inside it may hold braces of its own.
    std::string interpolation(Position at) {
        // The cursor is already past "${", so depth starts at 1 and inner braces must balance
        // before the closing one counts. In ${f("}")} the quoted brace is skipped. The text is
        // returned undecoded, escapes included, without the final brace.
        const size_t start = i_;
        int depth = 1;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '"' || c == '\'') {
                const char quote = c;
                advance(1);
                while (i_ < s_.size() && s_[i_] != quote) advance(s_[i_] == '\\' ? 2 : 1);
                if (i_ >= s_.size()) break;
                advance(1);
                continue;
            }
            if (c == '{') ++depth;
            if (c == '}' && --depth == 0) {
                std::string text(s_.substr(start, i_ - start));
                advance(1);
                return text;
            }
            advance(1);
        }
        fail("Unterminated ${ in string", at);
    }

    void character(Token& t) {
        t.kind = Tok::Char;
        advance(1);
        std::string v;
        while (i_ < s_.size() && s_[i_] != '\'' && s_[i_] != '\n') {
            if (s_[i_] == '\\') escape(v);
            else {
                v += s_[i_];
                advance(1);
            }
        }
        if (i_ >= s_.size() || s_[i_] != '\'') fail("Unterminated character literal", t.at);
        advance(1);
        // Checked after escapes are decoded, so '\n' passes. '' and 'ab' are refused, as is a
        // character that takes several bytes in UTF-8.
        if (v.size() != 1) fail("Character literal must hold one character", t.at);
        t.number = Value::character(v[0]);
        t.text = v;
    }

    std::string_view s_;
    const std::string& source_;
    size_t i_ = 0;
    int line_;
    int col_;
    // Not owned; null when the caller wants no counting.
    ParseCost* cost_;
};

}  // namespace

// The tokens own copies of their text, so the list may outlive the text it came from.
std::vector<Token> tokenize(std::string_view text, const std::string& source, Position origin, ParseCost* cost) {
    return Lexer(text, source, origin, cost).run();
}

}  // namespace script
