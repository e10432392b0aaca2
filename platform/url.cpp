// The URL Standard's basic URL parser (without state override), its href
// serialiser and origins. The state machine runs over UTF-8 bytes: every
// delimiter is ASCII and every non-ASCII byte is percent-encoded byte by byte,
// so this gives the same result as running over code points.
#include "platform/url.h"

#include <cstddef>

#include "platform/url_host.h"

namespace platform {

using url_detail::HostError;

namespace {

// Bytes are read as unsigned char (0 to 255), so -1 never matches a real byte.
constexpr int kEof = -1;

// A percent-encode set over ASCII; bytes outside ASCII are always encoded.
struct EncodeSet {
    bool ascii[128] = {};
    // Any byte at or above 0x80 is always encoded, so every byte of a multibyte UTF-8 sequence
    // becomes its own %XX.
    constexpr bool contains(unsigned char c) const { return c >= 0x80 || ascii[c]; }
};

// The base set is copied and the extra characters are added. This is how the sets build on each
// other: userinfo holds all of path, path all of query, and query all of C0.
constexpr EncodeSet make_set(const EncodeSet& base, std::string_view extra)
{
    EncodeSet set = base;
    for (char c : extra)
        set.ascii[static_cast<unsigned char>(c)] = true;
    return set;
}

// The set holds bytes 0x00 to 0x1F and 0x7F (DEL).
constexpr EncodeSet make_c0_control_set()
{
    EncodeSet set;
    for (int c = 0; c < 0x20; ++c)
        set.ascii[c] = true;
    set.ascii[0x7F] = true;
    return set;
}

constexpr EncodeSet kC0ControlSet = make_c0_control_set();
constexpr EncodeSet kFragmentSet = make_set(kC0ControlSet, " \"<>`");
constexpr EncodeSet kQuerySet = make_set(kC0ControlSet, " \"#<>");
// Special schemes also encode the apostrophe in queries.
constexpr EncodeSet kSpecialQuerySet = make_set(kQuerySet, "'");
// Leaves "^" as it is, which the URL test data we check against expects;
// later editions of the standard encode it in paths too.
constexpr EncodeSet kPathSet = make_set(kQuerySet, "?`{}");
constexpr EncodeSet kUserinfoSet = make_set(kPathSet, "/:;=@[\\]^|");

// The hex digits are upper case, and the high nibble comes first. For example, 0xC3 becomes "%C3"
// and a space in the path set becomes "%20".
void append_encoded(std::string& out, unsigned char c, const EncodeSet& set)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (set.contains(c)) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        out += char(c);
    }
}

bool is_ascii_alpha(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c)
{
    return c >= '0' && c <= '9';
}
char ascii_lower(int c)
{
    return char((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
}

// Only these six schemes count as special. They take backslashes as slashes, must have a host
// (except file) and skip a leading path slash.
bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

// This accepts "C:" or "c|", exactly two bytes.
bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// After the letter and its mark, the next byte must be a delimiter or the end. So "C:/x" and "C:"
// match, but "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool is_single_dot_segment(std::string_view s)
{
    // The test is exact for "." and ignores case for "%2e", so "%2E" counts too.
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s)
{
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.")
        || equals_ignoring_ascii_case(s, "%2e%2e");
}

// The first segment of a serialised (non-opaque) path, "" when it is empty.
std::string_view first_segment(std::string_view path)
{
    if (path.empty())
        return {};
    // The search starts at 1 to skip the path's leading slash, so "/C:/x" gives "C:" and "/a"
    // gives "a".
    const size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

const std::string& empty_string()
{
    // These static empties let Origin's accessors hand back references for an opaque origin that
    // outlive the call.
    static const std::string empty;
    return empty;
}

const Host& empty_host()
{
    static const Host host;
    return host;
}

} // namespace

// The parser's state machine writes the members of Url directly and leaves building href to
// rebuild_href at the end.
class UrlParser {
public:
    static Result<Url> parse(std::string_view input, const Url* base);

private:
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // Every parse error carries the prefix "invalid URL: ".
    static Error fail(const char* reason) { return make_error(std::string("invalid URL: ") + reason); }

    // The path is kept serialised ("/a/b"): every segment is "/" followed by
    // its text, so the last one ends at the last "/".
    static void shorten_path(Url& url)
    {
        std::string& path = url.m_path;
        // For a file URL whose only segment is a normalised drive letter, the segment stays, so
        // ".." cannot climb above "/C:".
        if (url.m_scheme == "file" && path.find('/', 1) == std::string::npos
            && is_normalized_windows_drive_letter(first_segment(path)))
            return;
        // The last "/" and everything after it are cut off, so "/a/b" becomes "/a" and "/a"
        // becomes "".
        const size_t last = path.rfind('/');
        if (last != std::string::npos)
            path.resize(last);
    }
};

Result<Url> UrlParser::parse(std::string_view raw, const Url* base)
{
    // Arguments are taken as UTF-8; ill-formed sequences become U+FFFD the
    // way the engine's decoder would, so nothing downstream sees them.
    std::string repaired;
    std::string_view input = raw;
    // When the repair reports a change, the repaired copy is what gets parsed.
    if (url_detail::repair_utf8(raw, repaired))
        input = repaired;
    // The leading and trailing C0 controls and spaces (bytes up to 0x20) are trimmed before
    // parsing.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string stripped;
    if (input.find_first_of("\t\n\r") != std::string_view::npos) {
        stripped.reserve(input.size());
        for (char c : input) {
            if (c != '\t' && c != '\n' && c != '\r')
                stripped += c;
        }
        input = stripped;
    }

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool special = false;
    // These flags hold across Authority steps. at_sign_seen marks that credentials were found, and
    // password_token_seen marks that the first colon has moved writing into the password.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const ptrdiff_t n = static_cast<ptrdiff_t>(input.size());

    // Each pass handles one byte, and one extra pass sees kEof. A state that sets --p reads the
    // same byte again in its new state, and p = -1 restarts from byte 0.
    for (ptrdiff_t p = 0;; ++p) {
        const int c = p < n ? static_cast<unsigned char>(input[p]) : kEof;
        // This looks one byte ahead without consuming it.
        auto remaining_starts_with = [&](char expected) { return p + 1 < n && input[p + 1] == expected; };

        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer += ascii_lower(c);
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --p;
            }
            break;

        case State::Scheme:
            if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += ascii_lower(c);
            } else if (c == ':') {
                // The buffer already holds the scheme in lower case, so "HTTP:" gives "http".
                url.m_scheme = std::move(buffer);
                buffer.clear();
                special = is_special_scheme(url.m_scheme);
                if (url.m_scheme == "file") {
                    state = State::File;
                } else if (special && base && base->m_scheme == url.m_scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (special) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with('/')) {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    // A non-special scheme without "/" has an opaque path, for example "mailto:x".
                    url.m_opaque_path = true;
                    state = State::OpaquePath;
                }
            } else {
                // When the text is not a scheme after all, the buffer is discarded and parsing
                // restarts from the first byte as a relative reference.
                buffer.clear();
                state = State::NoScheme;
                p = -1;
            }
            break;

        case State::NoScheme:
            // A base with an opaque path can only take a fragment-only reference such as "#x".
            // Anything else against it, or no base at all, fails.
            if (!base || (base->m_opaque_path && c != '#'))
                return fail("relative URL without a usable base");
            if (base->m_opaque_path) {
                url.m_scheme = base->m_scheme;
                special = is_special_scheme(url.m_scheme);
                url.m_path = base->m_path;
                url.m_opaque_path = true;
                url.m_query = base->m_query;
                url.m_fragment.emplace();
                state = State::Fragment;
            } else if (base->m_scheme != "file") {
                state = State::Relative;
                --p;
            } else {
                state = State::File;
                --p;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            // After "http:" against an http base, "//" introduces a new authority, and anything
            // else is relative.
            if (c == '/' && remaining_starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::Relative;
                --p;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p;
            }
            break;

        case State::Relative:
            // Only the scheme is taken here, and the rest of the base is copied only when there is
            // no leading slash. At kEof the result is the base without its fragment.
            url.m_scheme = base->m_scheme;
            special = is_special_scheme(url.m_scheme);
            if (c == '/' || (special && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                if (c == '?') {
                    url.m_query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    // The query is dropped and the base's last segment removed, so "b" against
                    // "/a/c" resolves to "/a/b".
                    url.m_query.reset();
                    shorten_path(url);
                    state = State::Path;
                    --p;
                }
            }
            break;

        case State::RelativeSlash:
            if (special && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                // A single slash keeps the base's authority and replaces its whole path.
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                state = State::Path;
                --p;
            }
            break;

        case State::SpecialAuthoritySlashes:
            // Two slashes are skipped together. When they are missing, the missing or odd slashes
            // are tolerated and parsing goes on.
            if (c == '/' && remaining_starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::SpecialAuthorityIgnoreSlashes;
                --p;
            }
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            // Any further run of slashes or backslashes is skipped.
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;

        case State::Authority:
            // Each "@" moves the buffer into the credentials, and the first colon divides user
            // from password. A later "@" means the earlier one belonged to the credentials:
            // "a:b@c@h" gives user "a" and password "b%40c".
            if (c == '@') {
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                for (unsigned char b : buffer) {
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.m_password : url.m_username, b, kUserinfoSet);
                }
                buffer.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                // Credentials with nothing after them, as in "u@/x", are an error.
                if (at_sign_seen && buffer.empty())
                    return fail("credentials without a host");
                // The cursor is rewound over the buffered text plus the delimiter, so Host reads
                // the part after the last "@" again. For "u@h/x" at "/", the buffer "h" rewinds p
                // by 2.
                p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += char(c);
            }
            break;

        case State::Host:
            // Colons inside brackets belong to an IPv6 address such as "[::1]" and do not start a
            // port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return fail("missing host");
                Host host;
                if (const HostError error = url_detail::parse_host(buffer, special, host); error != HostError::None)
                    return fail(url_detail::host_error_text(error));
                url.m_host = std::move(host);
                buffer.clear();
                state = State::Port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                // The cursor steps back so that PathStart sees the delimiter.
                --p;
                // Only special schemes need a host here, so a non-special URL may have an empty
                // one.
                if (special && buffer.empty())
                    return fail("missing host");
                Host host;
                if (const HostError error = url_detail::parse_host(buffer, special, host); error != HostError::None)
                    return fail(url_detail::host_error_text(error));
                url.m_host = std::move(host);
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[')
                    inside_brackets = true;
                else if (c == ']')
                    inside_brackets = false;
                buffer += char(c);
            }
            break;

        case State::Port:
            if (is_ascii_digit(c)) {
                buffer += char(c);
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!buffer.empty()) {
                    uint32_t port = 0;
                    for (char digit : buffer) {
                        // The range is checked after every digit, so a long run fails at once, and
                        // leading zeros are fine: "0080" gives 80 and "65536" fails.
                        port = port * 10 + uint32_t(digit - '0');
                        if (port > 0xFFFF)
                            return fail("port out of range");
                    }
                    if (Url::default_port(url.m_scheme) == port)
                        url.m_port.reset();
                    else
                        url.m_port = uint16_t(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                // Any other byte, as in "h:8a", ends the parse.
                return fail("invalid port");
            }
            break;

        case State::File:
            url.m_scheme = "file";
            special = true;
            // A file URL always has a host, empty unless a base or the authority gives one.
            url.m_host = Host {};
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->m_scheme == "file") {
                url.m_host = base->m_host;
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                if (c == '?') {
                    url.m_query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    url.m_query.reset();
                    // A reference that begins with a drive letter replaces the base path instead
                    // of resolving against it.
                    if (!starts_with_windows_drive_letter(input.substr(size_t(p))))
                        shorten_path(url);
                    else
                        url.m_path.clear();
                    state = State::Path;
                    --p;
                }
            } else {
                state = State::Path;
                --p;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base && base->m_scheme == "file") {
                    url.m_host = base->m_host;
                    const std::string_view base_drive = first_segment(base->m_path);
                    if (!starts_with_windows_drive_letter(input.substr(size_t(p)))
                        && is_normalized_windows_drive_letter(base_drive)) {
                        url.m_path += '/';
                        url.m_path += base_drive;
                    }
                }
                state = State::Path;
                --p;
            }
            break;

        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    // "file://C:/" names a drive, not a host: the letter
                    // stays in the buffer and becomes the first segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.m_host = Host {};
                    state = State::PathStart;
                } else {
                    Host host;
                    if (const HostError error = url_detail::parse_host(buffer, true, host); error != HostError::None)
                        return fail(url_detail::host_error_text(error));
                    if (host.kind == Host::Kind::Domain && host.text == "localhost")
                        host = Host {};
                    url.m_host = std::move(host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += char(c);
            }
            break;

        case State::PathStart:
            // For special schemes one leading slash or backslash is consumed, because Path adds
            // "/" before every segment itself.
            if (special) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --p;
            } else if (c == '?') {
                url.m_query.emplace();
                state = State::Query;
            } else if (c == '#') {
                url.m_fragment.emplace();
                state = State::Fragment;
            } else if (c != kEof) {
                state = State::Path;
                if (c != '/')
                    --p;
            }
            break;

        case State::Path:
            if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                const bool slash = c == '/' || (special && c == '\\');
                // A ".." removes the last segment. At the end, or before "?" or "#", an empty
                // final segment is added, so "/a/b/.." gives "/a/" and "/a/./b" gives "/a/b".
                if (is_double_dot_segment(buffer)) {
                    shorten_path(url);
                    if (!slash)
                        url.m_path += '/';
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash)
                        url.m_path += '/';
                } else {
                    // "C|" as the first segment of a file path becomes "C:".
                    if (url.m_scheme == "file" && url.m_path.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    url.m_path += '/';
                    url.m_path += buffer;
                }
                buffer.clear();
                if (c == '?') {
                    url.m_query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment.emplace();
                    state = State::Fragment;
                }
            } else {
                append_encoded(buffer, static_cast<unsigned char>(c), kPathSet);
            }
            break;

        case State::OpaquePath:
            // Only C0 controls are encoded in an opaque path.
            if (c == '?') {
                url.m_query.emplace();
                state = State::Query;
            } else if (c == '#') {
                url.m_fragment.emplace();
                state = State::Fragment;
            } else if (c == ' ') {
                // A space right before the query or fragment is encoded so
                // that it survives when they are later removed.
                if (remaining_starts_with('?') || remaining_starts_with('#'))
                    url.m_path += "%20";
                else
                    url.m_path += ' ';
            } else if (c != kEof) {
                append_encoded(url.m_path, static_cast<unsigned char>(c), kC0ControlSet);
            }
            break;

        case State::Query:
            if (c == '#') {
                url.m_fragment.emplace();
                state = State::Fragment;
            } else if (c != kEof) {
                // Special schemes also encode the apostrophe in queries.
                append_encoded(*url.m_query, static_cast<unsigned char>(c), special ? kSpecialQuerySet : kQuerySet);
            }
            break;

        case State::Fragment:
            if (c != kEof)
                append_encoded(*url.m_fragment, static_cast<unsigned char>(c), kFragmentSet);
            break;
        }

        // The loop ends only after the kEof pass has run without stepping back.
        if (p >= n)
            break;
    }

    // href is built once here from the parsed parts.
    url.rebuild_href();
    return url;
}

// ---- Host ----------------------------------------------------------------

std::string Host::serialize() const
{
    // Domain and opaque hosts serialise as stored, and the empty host as "".
    std::string out;
    switch (kind) {
    case Kind::Domain:
    case Kind::Opaque: return text;
    case Kind::Ipv4: url_detail::serialize_ipv4(ipv4, out); break;
    case Kind::Ipv6: url_detail::serialize_ipv6(ipv6, out); break;
    case Kind::Empty: break;
    }
    return out;
}

bool operator==(const Host& a, const Host& b)
{
    // Hosts of different kinds are never equal, even when their text would look the same.
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Host::Kind::Domain:
    case Host::Kind::Opaque: return a.text == b.text;
    case Host::Kind::Ipv4: return a.ipv4 == b.ipv4;
    case Host::Kind::Ipv6:
        for (int i = 0; i < 8; ++i) {
            if (a.ipv6[i] != b.ipv6[i])
                return false;
        }
        return true;
    case Host::Kind::Empty: return true;
    }
    // This is reached only for a kind the switch does not list.
    return false;
}

// ---- Origin --------------------------------------------------------------

Origin Origin::opaque()
{
    // An opaque origin has no tuple. It serialises as "null" and is never the same origin as any
    // origin, itself included.
    return Origin {};
}

Origin Origin::tuple(std::string scheme, Host host, std::optional<uint16_t> port)
{
    // The default port and no port are the same origin.
    if (port && Url::default_port(scheme) == port)
        port.reset();
    Origin origin;
    origin.m_tuple = TupleOrigin { std::move(scheme), std::move(host), port };
    return origin;
}

std::string Origin::ascii_serialization() const
{
    if (!m_tuple)
        return "null";
    std::string out = m_tuple->scheme;
    out += "://";
    out += m_tuple->host.serialize();
    if (m_tuple->port) {
        out += ':';
        out += std::to_string(*m_tuple->port);
    }
    return out;
}

bool Origin::same_origin(const Origin& other) const
{
    // An opaque origin on either side always answers false.
    if (!m_tuple || !other.m_tuple)
        return false;
    return m_tuple->scheme == other.m_tuple->scheme && m_tuple->host == other.m_tuple->host
        && m_tuple->port == other.m_tuple->port;
}

const std::string& Origin::scheme() const
{
    // An opaque origin answers an empty scheme and host and no port.
    return m_tuple ? m_tuple->scheme : empty_string();
}
const Host& Origin::host() const
{
    return m_tuple ? m_tuple->host : empty_host();
}
std::optional<uint16_t> Origin::port() const
{
    return m_tuple ? m_tuple->port : std::nullopt;
}

// ---- Url -----------------------------------------------------------------

Result<Url> Url::parse(std::string_view input, const Url* base)
{
    return UrlParser::parse(input, base);
}

std::string Url::hostname() const
{
    // A URL without a host answers "".
    return m_host ? m_host->serialize() : std::string();
}

std::optional<uint16_t> Url::port_or_default() const
{
    // A scheme without a default port and no explicit port answers nothing.
    return m_port ? m_port : default_port(m_scheme);
}

std::string Url::pathname() const
{
    return m_path;
}

bool Url::is_special() const
{
    return is_special_scheme(m_scheme);
}

std::string Url::search() const
{
    // An empty query answers "", though href still ends in "?". Likewise, an empty fragment still
    // leaves "#" in href.
    return m_query && !m_query->empty() ? "?" + *m_query : std::string();
}

std::string Url::hash() const
{
    return m_fragment && !m_fragment->empty() ? "#" + *m_fragment : std::string();
}

Origin Url::origin() const
{
    // Only these schemes carry a tuple origin. File and every scheme not named here fall through
    // to an opaque origin.
    if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss" || m_scheme == "ftp")
        return Origin::tuple(m_scheme, m_host.value_or(Host {}), m_port);
    if (m_scheme == "blob") {
        // The origin of the address the blob was made under. Only http(s)
        // counts: any other inner scheme gives an opaque origin, as for a
        // file URL.
        auto inner = parse(m_path);
        // The blob's path is parsed as an absolute URL with no base. A failed parse gives an
        // opaque origin.
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https"))
            return inner->origin();
    }
    return Origin::opaque();
}

// These ports are dropped when parsing and when building origins. Other schemes have none.
std::optional<uint16_t> Url::default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

void Url::rebuild_href()
{
    std::string out;
    // The reserve is only a size estimate. The trailing 32 leaves room for the host and port.
    out.reserve(m_scheme.size() + m_username.size() + m_password.size() + m_path.size()
        + (m_query ? m_query->size() + 1 : 0) + (m_fragment ? m_fragment->size() + 1 : 0) + 32);
    out += m_scheme;
    out += ':';
    if (m_host) {
        out += "//";
        // Credentials appear only when there is a host. The colon and password appear only when
        // the password is not empty.
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty()) {
                out += ':';
                out += m_password;
            }
            out += '@';
        }
        out += m_host->serialize();
        if (m_port) {
            out += ':';
            out += std::to_string(*m_port);
        }
    } else if (!m_opaque_path && m_path.size() > 1 && m_path[0] == '/' && m_path[1] == '/') {
        // Without "/." a path starting with an empty segment would read
        // back as a host.
        out += "/.";
    }
    out += m_path;
    // The "?" and "#" are written whenever the query or fragment exists, even when it is empty.
    if (m_query) {
        out += '?';
        out += *m_query;
    }
    if (m_fragment) {
        out += '#';
        out += *m_fragment;
    }
    m_href = std::move(out);
}

} // namespace platform
