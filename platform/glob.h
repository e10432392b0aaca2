// Glob patterns for window and web-view labels: "*" matches any run of
// characters, "?" one character, "[...]" one character of a class ("[!...]"
// negates it, "a-z" is a range, a "]" right after the opening bracket or "!"
// is literal). Everything else matches itself, case-sensitively. Characters
// are Unicode scalar values of UTF-8 text; a byte that is not valid UTF-8 is
// a character of its own that only the same byte matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

class GlobPattern {
public:
    // Fails on an unclosed "[" or an empty class.
    static Result<GlobPattern> compile(std::string_view text);

    // Thread-safe: the compiled pattern is never changed.
    bool matches(std::string_view subject) const;
    const std::string& text() const { return m_text; }

private:
    struct Range {
        char32_t first;
        char32_t last;
    };
    struct Token {
        enum class Kind { Literal, AnyChar, AnyRun, Class };
        Kind kind = Kind::Literal;
        char32_t literal = 0;
        bool negated = false;
        std::vector<Range> ranges;
    };

    bool token_matches(const Token& token, char32_t c) const;

    std::string m_text;
    std::vector<Token> m_tokens;
};

} // namespace platform
