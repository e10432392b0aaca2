/*
 * Compiles a URL pattern string into six component strings and matches URLs against them. compile
 * splits the text at "://", takes the authority up to the first "/", "?" or "#", separates host
 * from port, then cuts the hash and after it the search off what remains. Each part is checked and
 * normalised so that its literal text reads the way a parsed Url reports that component. An empty
 * path, search or hash becomes "*", while an empty port stays "" and means no port. matches then
 * runs wildcard_match on every compiled component against the matching Url field, and all six must
 * succeed.
 */
#include "platform/url_pattern.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/ascii.h"

namespace platform {

namespace {

bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_hex_digit(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_special_scheme(std::string_view scheme)
{
    // Special means "file" or any scheme for which Url::default_port answers a port; compile sends
    // the hosts of such schemes through URL parsing.
    return scheme == "file" || Url::default_port(scheme).has_value();
}

// Characters that a path, search or hash pattern may hold as themselves: they
// are left alone by URL parsing, and none of them has a meaning in the URL
// Pattern syntax beyond "*".
bool is_plain_component_char(char c, bool in_search)
{
    if (is_ascii_alpha(c) || is_ascii_digit(c))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '*':
    case ',':
    case ';':
    case '=':
    case '@':
    case '/':
    // A '%' is admitted here, and component_problem then checks its two hex digits; '*' is the
    // wildcard.
    case '%': return true;
    case '\'':
        // A special URL's query percent-encodes the apostrophe.
        return !in_search;
    default: return false;
    }
}

// Checks the literal text of a path, search or hash pattern; answers the
// reason it cannot be used, or nothing.
std::string component_problem(std::string_view component, std::string_view name, bool in_search)
{
    for (size_t i = 0; i < component.size(); ++i) {
        const char c = component[i];
        if (!is_plain_component_char(c, in_search)) {
            const auto byte = static_cast<unsigned char>(c);
            // Printable ASCII is shown in backticks; space, controls and bytes of 0x7F or above,
            // such as parts of UTF-8 text, are shown as their decimal value.
            std::string shown
                = (byte >= 0x21 && byte < 0x7F) ? std::string("`") + c + "`" : "byte " + std::to_string(byte);
            return "the " + std::string(name) + " holds " + shown + ", which is not supported";
        }
        // A '%' needs two hex digits after it: "%41" passes, while "%4" at the end fails because i
        // + 2 equals the size.
        if (c == '%'
            && (i + 2 >= component.size() || !is_hex_digit(component[i + 1]) || !is_hex_digit(component[i + 2])))
            return "the " + std::string(name) + " holds a `%` that does not start a percent-encoded byte";
    }
    return {};
}

// Path segments "." and ".." are removed when a URL is parsed, so a pattern
// holding them would never match what it appears to say.
bool has_dot_segment(std::string_view path)
{
    size_t start = 0;
    // Looping while start <= size also checks the text after the last slash, even when it is
    // empty. For "/a/.." the segments are "", "a" and "..", and the last returns true;
    // lower-casing catches "%2E" too.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string segment = ascii_lower(path.substr(start, end - start));
        if (segment == "." || segment == ".." || segment == "%2e" || segment == ".%2e" || segment == "%2e."
            || segment == "%2e%2e")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

bool wildcard_match(std::string_view pattern, std::string_view subject)
{
    // Greedy matching with one backtrack point at the last star: a later star
    // makes every earlier choice final, so the cost stays at most
    // pattern × subject, never exponential.
    size_t p = 0;
    size_t s = 0;
    size_t star = std::string_view::npos;
    size_t star_subject = 0;
    // Trace of pattern "a*b" against "axxb": "a" matches, the star records p=1 and subject
    // position 1, "b" fails against each "x" so s retries from 2 and then 3, and the final "b"
    // matches, leaving p at the end of the pattern.
    while (s < subject.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_subject = s;
        } else if (p < pattern.size() && pattern[p] == subject[s]) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos) {
            // Backtrack: the last star absorbs one more subject byte and the pattern restarts just
            // after that star.
            p = star + 1;
            s = ++star_subject;
        } else {
            return false;
        }
    }
    // Trailing stars can match an empty rest, so "ab*" accepts "ab" and "*" accepts "".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

Result<UrlPattern> UrlPattern::compile(std::string_view text)
{
    const auto fail = [&](const std::string& reason) {
        return make_error("invalid URL pattern `" + std::string(text) + "`: " + reason);
    };

    UrlPattern pattern;
    pattern.m_text = std::string(text);

    // The first "://" is the separator, so a scheme can never contain it; "example.com/x" with no
    // scheme fails here.
    const size_t separator = text.find("://");
    if (separator == std::string_view::npos)
        return fail("a scheme followed by \"://\" is required");

    // Scheme: letters, digits, "-" and "." after a leading letter, or "*"
    // wildcards anywhere.
    const std::string_view protocol = text.substr(0, separator);
    if (protocol.empty())
        return fail("the scheme is empty");
    for (size_t i = 0; i < protocol.size(); ++i) {
        const char c = protocol[i];
        const bool allowed = c == '*' || is_ascii_alpha(c) || (i > 0 && (is_ascii_digit(c) || c == '-' || c == '.'));
        if (!allowed)
            return fail("the scheme holds a character that is not supported");
    }
    pattern.m_protocol = ascii_lower(protocol);
    // A scheme holding "*" can be neither special nor have a default port, so host parsing through
    // Url and default-port removal below only run when this is true.
    const bool protocol_is_literal = pattern.m_protocol.find('*') == std::string::npos;

    std::string_view rest = text.substr(separator + 3);
    // find_first_of answers npos when no "/", "?" or "#" follows; min turns that into the whole
    // rest as authority.
    const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    rest = rest.substr(authority_end);

    if (authority.find('@') != std::string_view::npos)
        return fail("a user name or password is not supported");

    std::string_view host;
    std::optional<std::string_view> port;
    // A bracketed host keeps its brackets so Url::parse can read it as IPv6, and only ":port" may
    // follow the "]"; any other host ends at its first ':'.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return fail("the IPv6 address is not closed by `]`");
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return fail("unexpected text after the IPv6 address");
            port = after.substr(1);
        }
    } else {
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 1);
    }

    // Host.
    if (host.empty())
        return fail("the host is empty");
    // A host with "*" cannot go through URL parsing, so it is only limited to a plain character
    // set and lower-cased; "*.Example.com" is stored as "*.example.com".
    if (host.find('*') != std::string_view::npos) {
        for (char c : host) {
            if (!(c == '*' || is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_'))
                return fail("a host with wildcards may only hold ASCII letters, digits, \"-\", \".\" and \"_\"");
        }
        pattern.m_hostname = ascii_lower(host);
    } else if (host.front() == '[' || (protocol_is_literal && is_special_scheme(pattern.m_protocol))) {
        // Written the way URL parsing writes it: lower case, punycode for
        // international names, canonical IPv4 and IPv6 forms.
        const std::string scheme
            = host.front() == '[' && !is_special_scheme(pattern.m_protocol) ? "http" : pattern.m_protocol;
        // The host is parsed inside a throwaway URL with a "/" path and only its hostname() is
        // kept. A bracketed host under a non-special scheme is parsed as http, so its IPv6 address
        // is still put in canonical form.
        auto parsed = Url::parse(scheme + "://" + std::string(host) + "/");
        if (!parsed)
            return fail("the host does not parse: " + parsed.error());
        pattern.m_hostname = ascii_lower(parsed->hostname());
    } else {
        // Hosts under non-special or wildcard schemes pass the character check and are then kept
        // as written apart from case.
        for (char c : host) {
            if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_'))
                return fail("the host may only hold ASCII letters, digits, \"-\", \".\" and \"_\"");
        }
        pattern.m_hostname = ascii_lower(host);
    }

    // Port.
    if (!port || port->empty()) {
        // An absent port, or nothing after ':', compiles to "", which in matches accepts only a
        // URL whose port() is empty.
        pattern.m_port.clear();
    } else if (port->find('*') != std::string_view::npos) {
        for (char c : *port) {
            if (!(c == '*' || is_ascii_digit(c)))
                return fail("the port may only hold digits and \"*\"");
        }
        // A port with "*" stays text, so ":8*" matches any port whose decimal form starts with 8,
        // and ":*" matches any port or none.
        pattern.m_port = std::string(*port);
    } else {
        uint32_t number = 0;
        // from_chars stops at the first non-digit and reports out-of-range past 32 bits; the end
        // check refuses trailing text. Leading zeros parse, so ":0080" is stored as "80".
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
        if (error != std::errc() || end != port->data() + port->size() || number > 65535)
            return fail("the port is not a number from 0 to 65535");
        pattern.m_port = std::to_string(number);
        // An explicit port equal to the scheme's default is cleared, so it compiles the same as
        // writing no port.
        if (protocol_is_literal) {
            const auto default_port = Url::default_port(pattern.m_protocol);
            if (default_port && *default_port == number)
                pattern.m_port.clear();
        }
    }

    // Path, search and hash.
    const size_t hash_start = rest.find('#');
    std::optional<std::string_view> hash;
    // The hash is cut off before "?" is searched for, so a "?" inside the hash stays part of the
    // hash.
    if (hash_start != std::string_view::npos) {
        hash = rest.substr(hash_start + 1);
        rest = rest.substr(0, hash_start);
    }
    const size_t search_start = rest.find('?');
    std::optional<std::string_view> search;
    if (search_start != std::string_view::npos) {
        // In the standard, "?" right after "*" makes the wildcard optional
        // instead of starting the search; refuse the ambiguity.
        const char before = search_start > 0 ? rest[search_start - 1] : (authority.empty() ? '\0' : authority.back());
        if (before == '*')
            return fail("`*?` is not supported");
        search = rest.substr(search_start + 1);
        rest = rest.substr(0, search_start);
    }
    const std::string_view path = rest;

    // The path is checked for both characters and dot segments; the search check refuses the
    // apostrophe as well.
    if (auto problem = component_problem(path, "path", false); !problem.empty())
        return fail(problem);
    if (has_dot_segment(path))
        return fail("the path holds a \".\" or \"..\" segment");
    if (search) {
        if (auto problem = component_problem(*search, "search", true); !problem.empty())
            return fail(problem);
    }
    if (hash) {
        if (auto problem = component_problem(*hash, "hash", false); !problem.empty())
            return fail(problem);
    }

    // An empty path or "/" becomes "*" and matches every path; any other path must match whole, so
    // "/a" does not match "/a/b".
    pattern.m_pathname = (path.empty() || path == "/") ? "*" : std::string(path);
    pattern.m_search = (!search || search->empty()) ? "*" : std::string(*search);
    pattern.m_hash = (!hash || hash->empty()) ? "*" : std::string(*hash);
    return pattern;
}

// Components are compared in a fixed order and the first mismatch answers false. The hostname is
// lower-cased to meet the compiled form, and the port becomes decimal text, or "" when absent, to
// meet m_port.
bool UrlPattern::matches(const Url& url) const
{
    if (!wildcard_match(m_protocol, url.scheme()))
        return false;
    if (!wildcard_match(m_hostname, ascii_lower(url.hostname())))
        return false;
    const std::string port = url.port() ? std::to_string(*url.port()) : std::string();
    if (!wildcard_match(m_port, port))
        return false;
    if (!wildcard_match(m_pathname, url.pathname()))
        return false;
    // An absent query or fragment is compared as "", so a literal search such as "q=1" needs the
    // URL to carry exactly that query.
    if (!wildcard_match(m_search, url.query().value_or(std::string())))
        return false;
    return wildcard_match(m_hash, url.fragment().value_or(std::string()));
}

} // namespace platform
