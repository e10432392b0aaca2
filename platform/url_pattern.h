// URL patterns written as constructor strings of the URL Pattern standard,
// in the subset that permission lists need:
//
//     scheme://host[:port][/path][?search][#hash]
//
// Any component may use "*", which matches any run of characters (the empty
// run included); everything else is literal. An absent or empty search or
// hash, and an absent or empty path or the path "/", match anything. A host
// without a port admits only the scheme's default port; ":*" admits any port.
// A user name or password in the URL is ignored, as the standard's default
// wildcard for those components does.
//
// The standard's other syntax (named groups ":name", regular expressions in
// parentheses, "{...}" groups, the modifiers "?" and "+" and backslash
// escapes) and patterns without a scheme are refused when the pattern is
// compiled, so that a pattern never silently means something else.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/url.h"

namespace platform {

class UrlPattern {
public:
    static Result<UrlPattern> compile(std::string_view text);

    // Thread-safe: the compiled pattern is never changed.
    bool matches(const Url& url) const;

    // The pattern text as given.
    const std::string& text() const { return m_text; }

    // The compiled components, for inspection and tests.
    const std::string& protocol() const { return m_protocol; }
    const std::string& hostname() const { return m_hostname; }
    const std::string& port() const { return m_port; }
    const std::string& pathname() const { return m_pathname; }
    const std::string& search() const { return m_search; }
    const std::string& hash() const { return m_hash; }

private:
    std::string m_text;
    std::string m_protocol;
    std::string m_hostname;
    // "" for the default port only, "*" for any, else decimal digits.
    std::string m_port;
    std::string m_pathname;
    std::string m_search;
    std::string m_hash;
};

// Matches `subject` against `pattern`, where "*" stands for any run of bytes
// and every other byte for itself.
bool wildcard_match(std::string_view pattern, std::string_view subject);

} // namespace platform
