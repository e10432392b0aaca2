// Host parsing for the URL parser. Domains go through ICU's UTS #46 for the
// Unicode part of domain-to-ASCII; everything else follows the URL Standard
// step by step.
#include "platform/url_host.h"

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>

#include <cstring>
#include <optional>

#include "platform/utf8.h"

namespace platform::url_detail {

namespace {

bool is_ascii_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(unsigned char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hex_value(unsigned char c)
{
    if (c <= '9')
        return c - '0';
    // Setting bit 0x20 lower-cases 'A' to 'F'. The caller must pass a hex digit, so 'F' gives 15.
    return (c | 0x20) - 'a' + 10;
}
char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// Code points that no host may contain (opaque hosts allow "%").
bool is_forbidden_host_code_point(unsigned char c)
{
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c)
{
    // Domains additionally refuse "%", C0 controls and DEL, checked after percent-decoding and
    // IDNA.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Values past 2^32 all fail the same way; saturating keeps the arithmetic
// defined for arbitrarily long digit strings.
constexpr uint64_t kIpv4NumberCap = uint64_t(1) << 40;

// The URL Standard's IPv4 number parser (validation errors are not reported).
std::optional<uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    // "0x" selects hex and any other leading "0" selects octal. A lone "0" is too short for either
    // and stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // A bare "0x" leaves nothing to read and counts as zero.
    if (input.empty())
        return 0;
    uint64_t value = 0;
    for (unsigned char c : input) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex(c))
            digit = hex_value(c);
        else if ((radix == 10 && is_ascii_digit(c)) || (radix == 8 && c >= '0' && c <= '7'))
            digit = c - '0';
        else
            return std::nullopt;
        value = value * radix + digit;
        // Capping at 2^40 bounds the next multiply by 16 to under 2^45, so no digit string can
        // wrap the 64-bit value.
        if (value > kIpv4NumberCap)
            value = kIpv4NumberCap;
    }
    return value;
}

// Whether the last label of a domain is a number, which makes the whole
// domain an IPv4 address (or a failure).
bool ends_in_a_number(std::string_view input)
{
    // After one trailing dot is removed, the last label is the text after the final dot, or the
    // whole input when there is no dot.
    if (!input.empty() && input.back() == '.')
        input.remove_suffix(1);
    else if (input.empty())
        return false;
    const size_t dot = input.rfind('.');
    std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (!last.empty()) {
        bool digits = true;
        for (unsigned char c : last)
            digits = digits && is_ascii_digit(c);
        if (digits)
            return true;
    }
    // Labels like "0x" or "0x1F" are numbers without being all digits. For "foo.0x" this returns
    // true, and parse_host then reports an invalid IPv4 address.
    return parse_ipv4_number(last).has_value();
}

// Splits on dots into at most four numbers. Every number but the last must fit a byte, and the
// last fills the remaining low bytes; a single trailing dot is dropped first.
bool parse_ipv4(std::string_view input, uint32_t& out)
{
    uint64_t numbers[4];
    size_t count = 0;
    // The size check keeps a lone "." intact, so it splits into two empty parts and fails.
    if (!input.empty() && input.back() == '.' && input.size() > 1)
        input.remove_suffix(1);
    size_t start = 0;
    while (true) {
        const size_t dot = input.find('.', start);
        const std::string_view part
            = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A fifth part fails before it is parsed, so numbers[] never overflows.
        if (count == 4)
            return false;
        const auto number = parse_ipv4_number(part);
        if (!number)
            return false;
        numbers[count++] = *number;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255)
            return false;
    }
    const uint64_t last = numbers[count - 1];
    if (last >= (uint64_t(1) << (8 * (5 - count))))
        return false;
    uint64_t address = last;
    // Leading numbers fill bytes from the top down. For "0x7f.1", 127 << 24 plus 1 gives
    // 0x7F000001.
    for (size_t i = 0; i + 1 < count; ++i)
        address += numbers[i] << (8 * (3 - i));
    out = uint32_t(address);
    return true;
}

// Fills eight 16-bit pieces, with at(i) yielding -1 past the end of the input. A "::" records
// compress, the piece index where zeros are later inserted.
bool parse_ipv6(std::string_view input, uint16_t (&address)[8])
{
    for (auto& piece : address)
        piece = 0;
    const size_t n = input.size();
    size_t p = 0;
    int piece_index = 0;
    int compress = -1;
    auto at = [&](size_t i) -> int { return i < n ? (unsigned char)input[i] : -1; };

    // A leading colon is only valid as "::". For "::1" the value 1 lands in piece 1 and is then
    // moved to piece 7 by the compression step.
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return false;
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8)
            return false;
        if (at(p) == ':') {
            if (compress != -1)
                return false;
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        // At most four hex digits form one piece; a fifth digit is left unread and then fails as
        // an unexpected character.
        while (length < 4 && at(p) != -1 && is_ascii_hex((unsigned char)at(p))) {
            value = value * 0x10 + hex_value((unsigned char)at(p));
            ++p;
            ++length;
        }
        // A dot means the digits just read start an embedded IPv4 address. The pointer rewinds to
        // reparse them as decimal, and two free pieces must remain.
        if (at(p) == '.') {
            if (length == 0)
                return false;
            p -= length;
            if (piece_index > 6)
                return false;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return false;
                }
                if (at(p) == -1 || !is_ascii_digit((unsigned char)at(p)))
                    return false;
                while (at(p) != -1 && is_ascii_digit((unsigned char)at(p))) {
                    const int number = at(p) - '0';
                    // Each IPv4 number is 0 to 255 with no leading zero, so "01" fails.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return false;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return false;
                    ++p;
                }
                // Two numbers fill one piece high byte first, so "1.2" becomes 0x0102.
                address[piece_index] = uint16_t(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return false;
            break;
        }
        // A colon must be followed by more input, so "1:" fails.
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1)
                return false;
        } else if (at(p) != -1) {
            return false;
        }
        address[piece_index] = uint16_t(value);
        ++piece_index;
    }
    // Pieces written after the compress point are swapped to the end, so the zeros appear in
    // between. Without "::", exactly eight pieces are required.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return false;
    }
    return true;
}

// Appends `c`, percent-encoded when it is a C0 control or not ASCII.
void append_c0_encoded(std::string& out, unsigned char c)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // DEL is encoded as well, for example 0x7F gives "%7F" and 0xC3 gives "%C3".
    if (c < 0x20 || c > 0x7E) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        out += char(c);
    }
}

// Empty input gives the Empty host kind rather than an empty opaque host.
HostError parse_opaque_host(std::string_view input, Host& out)
{
    for (unsigned char c : input) {
        if (is_forbidden_host_code_point(c))
            return HostError::ForbiddenCodePoint;
    }
    out = Host {};
    if (input.empty())
        return HostError::None;
    out.kind = Host::Kind::Opaque;
    out.text.reserve(input.size());
    for (unsigned char c : input)
        append_c0_encoded(out.text, c);
    return HostError::None;
}

// Percent-decodes `input` into `out`; returns false (and leaves `out` alone)
// when there is nothing to decode.
bool percent_decode(std::string_view input, std::string& out)
{
    if (input.find('%') == std::string_view::npos)
        return false;
    out.clear();
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        const unsigned char c = input[i];
        // A "%" without two hex digits after it is copied literally, so "%4" stays as is while
        // "%41" becomes "A".
        if (c == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
            out += char(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += char(c);
        }
    }
    return true;
}

bool starts_with_xn(std::string_view label)
{
    // "xn" matches in either case, but the two hyphens must be exact.
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-'
        && label[3] == '-';
}

// ASCII with no label starting with "xn--": domain-to-ASCII only lower-cases it.
bool is_plain_ascii_domain(std::string_view domain)
{
    for (unsigned char c : domain) {
        if (c >= 0x80)
            return false;
    }
    // The loop runs to size() inclusive so the empty label after a trailing dot is checked too;
    // start passes the end once the last label is done.
    for (size_t start = 0; start <= domain.size();) {
        size_t dot = domain.find('.', start);
        if (dot == std::string_view::npos)
            dot = domain.size();
        if (starts_with_xn(domain.substr(start, dot - start)))
            return false;
        start = dot + 1;
    }
    return true;
}

// UTS #46 with the URL Standard's flags: CheckBidi and CheckJoiners on,
// UseSTD3ASCIIRules and Transitional off. ICU's instances are immutable and
// safe to share between threads.
const UIDNA* uts46()
{
    // Built once on first use. If ICU cannot open it, the result stays null and every non-plain
    // domain then fails.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* made = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return idna;
}

// Errors ICU reports that the URL Standard does not count: CheckHyphens and
// VerifyDnsLength are off.
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
    | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
    | UIDNA_ERROR_HYPHEN_3_4;

} // namespace

const char* host_error_text(HostError error)
{
    switch (error) {
    case HostError::None: return "no error";
    case HostError::InvalidIpv6: return "invalid IPv6 address";
    case HostError::InvalidIpv4: return "invalid IPv4 address";
    case HostError::InvalidDomain: return "invalid domain";
    case HostError::ForbiddenCodePoint: return "forbidden code point in host";
    }
    // Reached only for values outside the named enumerators.
    return "invalid host";
}

// Returns false and leaves out untouched when the input is well-formed. Otherwise out holds the
// input with each span that decode_utf8 rejects, from its start to where decode_utf8 leaves i,
// replaced by the bytes of U+FFFD.
bool repair_utf8(std::string_view input, std::string& out)
{
    const size_t n = input.size();
    bool repaired = false;
    size_t copied = 0;
    // out is first filled by assigning the clean prefix, then by appending the text between
    // replacements, copied tracking where that text resumes.
    auto replace = [&](size_t start, size_t end) {
        if (!repaired) {
            out.assign(input.substr(0, start));
            repaired = true;
        } else {
            out.append(input.substr(copied, start - copied));
        }
        out += "\xEF\xBF\xBD";
        copied = end;
    };
    for (size_t i = 0; i < n;) {
        const size_t start = i;
        if (!decode_utf8(input, i, Utf8Skip::MaximalSubpart))
            replace(start, i);
    }
    if (!repaired)
        return false;
    out.append(input.substr(copied));
    return true;
}

bool domain_to_ascii(std::string_view domain, std::string& out)
{
    out.clear();
    // The fast path skips ICU: "EXAMPLE.com" simply becomes "example.com". An empty domain fails
    // here.
    if (is_plain_ascii_domain(domain)) {
        out.reserve(domain.size());
        for (char c : domain)
            out += ascii_lower(c);
        return !out.empty();
    }
    const UIDNA* idna = uts46();
    // The limit keeps domain.size() * 4 + 16 and every int32_t cast within range.
    if (!idna || domain.size() > size_t(INT32_MAX / 4))
        return false;
    out.resize(domain.size() * 4 + 16);
    for (;;) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = uidna_nameToASCII_UTF8(
            idna, domain.data(), int32_t(domain.size()), out.data(), int32_t(out.size()), &info, &status);
        // When ICU reports a larger required length, the buffer is grown to it and the conversion
        // rerun.
        if (status == U_BUFFER_OVERFLOW_ERROR && size_t(length) > out.size()) {
            out.resize(size_t(length));
            continue;
        }
        // Any ICU error bit outside the ignored set rejects the domain.
        if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0)
            return false;
        out.resize(size_t(length));
        return !out.empty();
    }
}

// Order matters: brackets mean IPv6, and non-special schemes get an opaque host. Special hosts are
// percent-decoded, UTF-8-repaired, converted to ASCII and checked for forbidden code points before
// the IPv4 test.
HostError parse_host(std::string_view input, bool is_special, Host& out)
{
    if (!input.empty() && input.front() == '[') {
        // Both "[" and an unclosed "[::1" fail here. "[]" passes this check but fails in
        // parse_ipv6 with zero pieces.
        if (input.size() < 2 || input.back() != ']')
            return HostError::InvalidIpv6;
        out = Host {};
        out.kind = Host::Kind::Ipv6;
        return parse_ipv6(input.substr(1, input.size() - 2), out.ipv6) ? HostError::None : HostError::InvalidIpv6;
    }
    if (!is_special)
        return parse_opaque_host(input, out);

    std::string decoded;
    std::string repaired;
    std::string_view domain = input;
    if (percent_decode(domain, decoded))
        domain = decoded;
    if (repair_utf8(domain, repaired))
        domain = repaired;

    std::string ascii;
    if (!domain_to_ascii(domain, ascii))
        return HostError::InvalidDomain;
    // Checking after decoding catches encoded forms like "%2F" that decode to a forbidden "/".
    for (unsigned char c : ascii) {
        if (is_forbidden_domain_code_point(c))
            return HostError::ForbiddenCodePoint;
    }
    out = Host {};
    if (ends_in_a_number(ascii)) {
        out.kind = Host::Kind::Ipv4;
        return parse_ipv4(ascii, out.ipv4) ? HostError::None : HostError::InvalidIpv4;
    }
    out.kind = Host::Kind::Domain;
    out.text = std::move(ascii);
    return HostError::None;
}

void serialize_ipv4(uint32_t address, std::string& out)
{
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0)
            out += '.';
    }
}

void serialize_ipv6(const uint16_t (&pieces)[8], std::string& out)
{
    // The first longest run of two or more zero pieces becomes "::".
    int compress = -1;
    // Starting best at 1 means a single zero piece is never compressed. The strict > keeps the
    // first of equal-length runs.
    int best = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '[';
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // Only at position 0 are both colons written here; elsewhere the previous piece
            // already wrote one. Skipping best - 1 pieces plus the loop's increment jumps past the
            // run, so [1,0,0,0,0,0,0,0] gives "[1::]".
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        const uint16_t piece = pieces[i];
        bool started = false;
        // Leading zero digits are dropped but the last digit is always written, so 0x0db8 gives
        // "db8" and 0 gives "0".
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                out += kHex[digit];
                started = true;
            }
        }
        if (i != 7)
            out += ':';
    }
    out += ']';
}

} // namespace platform::url_detail
