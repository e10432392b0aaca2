// URL parsing after the WHATWG URL Standard, the same rules the web engine
// applies, so that what we decide about an address (its origin above all)
// agrees with what the page sees.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.h"

namespace platform {

// A host after parsing: a domain (ASCII, lower case), an IPv4 address, an
// IPv6 address (eight pieces), an opaque host (non-special schemes) or the
// empty host.
struct Host {
    enum class Kind { Domain, Ipv4, Ipv6, Opaque, Empty };
    Kind kind = Kind::Empty;
    std::string text; // domain or opaque host text
    uint32_t ipv4 = 0;
    uint16_t ipv6[8] = {};

    // The host serialised as in a URL: IPv6 in brackets, IPv4 dotted.
    std::string serialize() const;
    friend bool operator==(const Host& a, const Host& b);
};

// The origin of a URL. A tuple origin compares by scheme, host and port; an
// opaque origin compares equal to nothing, not even itself.
class Origin {
public:
    static Origin opaque();
    static Origin tuple(std::string scheme, Host host, std::optional<uint16_t> port);

    bool is_opaque() const { return !m_tuple.has_value(); }
    // "scheme://host[:port]" with the default port left out, or "null".
    std::string ascii_serialization() const;
    bool same_origin(const Origin& other) const;

    const std::string& scheme() const;
    const Host& host() const;
    // The explicit port, or none when it is the scheme's default.
    std::optional<uint16_t> port() const;

private:
    struct TupleOrigin {
        std::string scheme;
        Host host;
        std::optional<uint16_t> port;
    };
    std::optional<TupleOrigin> m_tuple;
};

class Url {
public:
    // Parses `input` against an optional base, as the URL Standard's
    // "basic URL parser" with no state override. Fails with a short message
    // naming the first validation failure that stops parsing.
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);

    // The URL Standard's href serialisation.
    const std::string& href() const { return m_href; }

    // Scheme without ":", in lower-case ASCII.
    const std::string& scheme() const { return m_scheme; }
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    const std::optional<Host>& host() const { return m_host; }
    // Serialised host ("" when there is none).
    std::string hostname() const;
    // The explicit port; none when absent or equal to the scheme's default.
    std::optional<uint16_t> port() const { return m_port; }
    // Explicit port, or the default port of a special scheme.
    std::optional<uint16_t> port_or_default() const;
    // The path as serialised in href ("/a/b", or an opaque path).
    std::string pathname() const;
    // Query and fragment without "?" and "#"; none when absent.
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }
    bool has_opaque_path() const { return m_opaque_path; }
    bool is_special() const;

    // "?query" / "#fragment" as the URL API's search and hash getters give them.
    std::string search() const;
    std::string hash() const;

    // The origin as the URL Standard defines it: a tuple for http, https,
    // ws, wss and ftp; the inner URL's origin for blob URLs whose path
    // parses as http(s); opaque otherwise.
    Origin origin() const;

    friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

    // Default port of a special scheme, if it has one.
    static std::optional<uint16_t> default_port(std::string_view scheme);

private:
    friend class UrlParser;
    void rebuild_href();

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<Host> m_host;
    std::optional<uint16_t> m_port;
    std::string m_path; // serialised path (segments joined) or opaque path
    bool m_opaque_path = false;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
    std::string m_href;
};

} // namespace platform
