/*
 * Compiles a glob into a token list once and then matches UTF-8 subjects against it. Pattern and
 * subject both go through decode, so tokens and subject characters are compared as code points,
 * and compile keeps the source text for error messages and text(). matches walks tokens and
 * characters side by side, asking token_matches about each single-character token.
 */
#include "platform/glob.h"

#include "platform/utf8.h"

namespace platform {

namespace {

// Bytes that are not part of a valid UTF-8 sequence are mapped above the
// Unicode range so that they can only equal themselves.
constexpr char32_t invalid_byte_base = 0x110000;

std::vector<char32_t> decode(std::string_view text)
{
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        chars.push_back(decode_utf8(text, pos).value_or(invalid_byte_base + byte));
    }
    return chars;
}

} // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view text)
{
    GlobPattern pattern;
    pattern.m_text = std::string(text);
    const std::vector<char32_t> chars = decode(text);
    for (size_t i = 0; i < chars.size();) {
        const char32_t c = chars[i];
        Token token;
        if (c == U'*') {
            // A run of stars means the same as one.
            while (i < chars.size() && chars[i] == U'*')
                ++i;
            token.kind = Token::Kind::AnyRun;
        } else if (c == U'?') {
            token.kind = Token::Kind::AnyChar;
            ++i;
        } else if (c == U'[') {
            size_t j = i + 1;
            token.kind = Token::Kind::Class;
            // A "!" right after "[" negates, and a "]" coming next, or right after "[", is a
            // member, so "[!]a-c]" excludes "]" and a through c.
            if (j < chars.size() && chars[j] == U'!') {
                token.negated = true;
                ++j;
            }
            bool first = true;
            bool closed = false;
            while (j < chars.size()) {
                if (chars[j] == U']' && !first) {
                    closed = true;
                    ++j;
                    break;
                }
                first = false;
                char32_t low = chars[j];
                char32_t high = low;
                // A "-" forms a range only when a character other than "]" follows it, so in
                // "[a-]" both "a" and "-" are members.
                if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
                    high = chars[j + 2];
                    j += 3;
                } else {
                    ++j;
                }
                // "[z-a]" fails here rather than compiling to a class nothing matches.
                if (high < low)
                    return make_error("invalid glob pattern `" + pattern.m_text + "`: reversed range in a class");
                token.ranges.push_back({ low, high });
            }
            // Running out of characters before a closing "]" fails, so "[abc" is not a pattern.
            if (!closed)
                return make_error("invalid glob pattern `" + pattern.m_text + "`: unclosed `[`");
            i = j;
        } else {
            token.literal = c;
            ++i;
        }
        pattern.m_tokens.push_back(std::move(token));
    }
    return pattern;
}

bool GlobPattern::token_matches(const Token& token, char32_t c) const
{
    switch (token.kind) {
    case Token::Kind::Literal: return token.literal == c;
    case Token::Kind::AnyChar: return true;
    case Token::Kind::Class: {
        bool in_class = false;
        for (const Range& range : token.ranges) {
            if (c >= range.first && c <= range.last) {
                in_class = true;
                break;
            }
        }
        return in_class != token.negated;
    }
    // matches handles AnyRun before calling this, so a star is never tested against one character
    // here.
    case Token::Kind::AnyRun: break;
    }
    return false;
}

bool GlobPattern::matches(std::string_view subject) const
{
    const std::vector<char32_t> chars = decode(subject);
    // Greedy matching with one backtrack point, the last star seen: a later
    // star makes every earlier choice final, so this is linear in practice
    // and never exponential.
    size_t t = 0;
    size_t s = 0;
    // SIZE_MAX marks that no star has been seen yet, so a mismatch before the first star fails at
    // once.
    size_t star_token = SIZE_MAX;
    size_t star_subject = 0;
    while (s < chars.size()) {
        // A star consumes nothing at first; its subject position is remembered so the match can
        // resume from there.
        if (t < m_tokens.size() && m_tokens[t].kind == Token::Kind::AnyRun) {
            star_token = t++;
            star_subject = s;
        } else if (t < m_tokens.size() && token_matches(m_tokens[t], chars[s])) {
            ++t;
            ++s;
        } else if (star_token != SIZE_MAX) {
            t = star_token + 1;
            s = ++star_subject;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest, so "a*" matches "a" and "*" matches an empty subject.
    while (t < m_tokens.size() && m_tokens[t].kind == Token::Kind::AnyRun)
        ++t;
    return t == m_tokens.size();
}

} // namespace platform
