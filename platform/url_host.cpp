// Host parsing for the URL parser. Domains go through libidn2 for the
// Unicode part of domain-to-ASCII; everything else follows the URL Standard
// step by step.
#include "platform/url_host.h"

#include <idn2.h>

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
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty())
        return 0;
    uint64_t value = 0;
    for (unsigned char c : input) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        value = value * radix + digit;
        if (value > kIpv4NumberCap)
            value = kIpv4NumberCap;
    }
    return value;
}

// Whether the last label of a domain is a number, which makes the whole
// domain an IPv4 address (or a failure).
bool ends_in_a_number(std::string_view input)
{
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
    return parse_ipv4_number(last).has_value();
}

bool parse_ipv4(std::string_view input, uint32_t& out)
{
    uint64_t numbers[4];
    size_t count = 0;
    if (!input.empty() && input.back() == '.' && input.size() > 1)
        input.remove_suffix(1);
    size_t start = 0;
    while (true) {
        const size_t dot = input.find('.', start);
        const std::string_view part
            = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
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
    for (size_t i = 0; i + 1 < count; ++i)
        address += numbers[i] << (8 * (3 - i));
    out = uint32_t(address);
    return true;
}

bool parse_ipv6(std::string_view input, uint16_t (&address)[8])
{
    for (auto& piece : address)
        piece = 0;
    const size_t n = input.size();
    size_t p = 0;
    int piece_index = 0;
    int compress = -1;
    auto at = [&](size_t i) -> int { return i < n ? (unsigned char)input[i] : -1; };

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
        while (length < 4 && at(p) != -1 && is_ascii_hex((unsigned char)at(p))) {
            value = value * 0x10 + hex_value((unsigned char)at(p));
            ++p;
            ++length;
        }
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
                address[piece_index] = uint16_t(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return false;
            break;
        }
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
    if (c < 0x20 || c > 0x7E) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        out += char(c);
    }
}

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
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-'
        && label[3] == '-';
}

// Characters that transitional and non-transitional processing treat
// differently: sharp s (and its capital), final sigma, ZWNJ and ZWJ.
bool has_deviation_character(std::string_view label)
{
    static constexpr std::string_view kDeviations[] = {
        "\xC3\x9F",
        "\xE1\xBA\x9E",
        "\xCF\x82",
        "\xE2\x80\x8C",
        "\xE2\x80\x8D",
    };
    for (auto deviation : kDeviations) {
        if (label.find(deviation) != std::string_view::npos)
            return true;
    }
    return false;
}

// Whether `label` (valid UTF-8) has a code point from the blocks of
// right-to-left scripts, where the Bidi rule applies.
bool has_right_to_left_character(std::string_view label)
{
    for (size_t i = 0; i < label.size();) {
        const char32_t cp = decode_utf8(label, i).value_or(0);
        if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF)
            || (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF))
            return true;
    }
    return false;
}

bool lookup(const std::string& label, int flags, std::string& out)
{
    char* result = nullptr;
    const int rc
        = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), reinterpret_cast<uint8_t**>(&result), flags);
    if (rc != IDN2_OK)
        return false;
    out += result;
    idn2_free(result);
    return true;
}

// A label with non-ASCII characters. libidn2's lookup is IDNA2008 with UTS #46
// mapping in front; the differences from UTS #46 that matter here:
// - its optional round trip of the produced A-label refuses ASCII
//   punctuation that UTS #46 allows without STD3 rules, so it is left off;
// - in non-transitional mode it applies IDNA2008's code point table and
//   refuses symbols (U+2603 and the like) that UTS #46 allows. Transitional
//   mode checks against the UTS #46 table instead, and for a label without
//   deviation characters both modes map identically, so such a refusal is
//   retried there; not for right-to-left labels, because transitional mode
//   leaves out the Bidi rule.
bool u_label_to_ascii(const std::string& label, std::string& out)
{
    // libidn2 takes C strings; an embedded NUL is a forbidden domain code
    // point anyway.
    if (label.find('\0') != std::string::npos)
        return false;
    constexpr int kFlags = IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP;
    if (lookup(label, IDN2_NONTRANSITIONAL | kFlags, out))
        return true;
    if (has_deviation_character(label) || has_right_to_left_character(label))
        return false;
    return lookup(label, IDN2_TRANSITIONAL | kFlags, out);
}

// RFC 3492 Punycode decoding of the part of an A-label after "xn--", into
// UTF-8. libidn2's own decoder refuses basic code points other than letters,
// digits and hyphens, which UTS #46 allows without STD3 rules.
bool punycode_decode(std::string_view input, std::string& out)
{
    constexpr uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
    constexpr uint32_t kMax = 0xFFFFFFFF;
    auto adapt = [](uint32_t delta, uint32_t points, bool first) {
        delta = first ? delta / kDamp : delta / 2;
        delta += delta / points;
        uint32_t k = 0;
        while (delta > ((kBase - kTmin) * kTmax) / 2) {
            delta /= kBase - kTmin;
            k += kBase;
        }
        return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
    };
    std::u32string output;
    const size_t delimiter = input.rfind('-');
    size_t in = 0;
    if (delimiter != std::string_view::npos) {
        for (size_t i = 0; i < delimiter; ++i)
            output += char32_t(static_cast<unsigned char>(input[i]));
        in = delimiter + 1;
    }
    uint32_t n = 0x80, i = 0, bias = 72;
    while (in < input.size()) {
        const uint32_t old_i = i;
        uint32_t w = 1;
        for (uint32_t k = kBase;; k += kBase) {
            if (in >= input.size())
                return false;
            const unsigned char c = input[in++];
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = c - '0' + 26;
            else if (c >= 'a' && c <= 'z')
                digit = c - 'a';
            else if (c >= 'A' && c <= 'Z')
                digit = c - 'A';
            else
                return false;
            if (digit > (kMax - i) / w)
                return false;
            i += digit * w;
            const uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
            if (digit < t)
                break;
            if (w > kMax / (kBase - t))
                return false;
            w *= kBase - t;
        }
        const uint32_t points = uint32_t(output.size() + 1);
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > kMax - n)
            return false;
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return false;
        output.insert(output.begin() + i, char32_t(n));
        ++i;
    }
    for (char32_t cp : output)
        append_utf8(out, cp);
    return true;
}

// A lower-cased ASCII label starting with "xn--": it must decode to a
// non-ASCII label that is valid and already in its mapped form, that is, one
// that converts back to this very A-label.
bool a_label_to_ascii(const std::string& label, std::string& out)
{
    std::string decoded;
    if (!punycode_decode(std::string_view(label).substr(4), decoded))
        return false;
    bool ascii = true;
    for (unsigned char c : decoded)
        ascii = ascii && c < 0x80;
    if (ascii)
        return false;
    std::string encoded;
    if (!u_label_to_ascii(decoded, encoded) || encoded != label)
        return false;
    out += label;
    return true;
}

bool append_label(std::string_view label, std::string& out)
{
    bool ascii = true;
    for (unsigned char c : label)
        ascii = ascii && c < 0x80;
    if (ascii) {
        // Without hyphen and STD3 checks, UTS #46 only lower-cases an ASCII
        // label; an A-label also has to decode to a valid label.
        const size_t start = out.size();
        for (char c : label)
            out += ascii_lower(c);
        if (!starts_with_xn(label))
            return true;
        const std::string lowered = out.substr(start);
        out.resize(start);
        return a_label_to_ascii(lowered, out);
    }
    return u_label_to_ascii(std::string(label), out);
}

// The length of a label separator at `at`: "." or one of the full stops that
// UTS #46 maps to it (U+3002, U+FF0E, U+FF61); 0 when there is none.
size_t separator_length(std::string_view domain, size_t at)
{
    if (domain[at] == '.')
        return 1;
    const std::string_view rest = domain.substr(at);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") || rest.starts_with("\xEF\xBD\xA1"))
        return 3;
    return 0;
}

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
    return "invalid host";
}

bool repair_utf8(std::string_view input, std::string& out)
{
    const size_t n = input.size();
    bool repaired = false;
    size_t copied = 0;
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
    out.reserve(domain.size());
    size_t start = 0;
    for (size_t i = 0; i <= domain.size();) {
        const size_t separator = i < domain.size() ? separator_length(domain, i) : 1;
        if (separator == 0) {
            ++i;
            continue;
        }
        if (!append_label(domain.substr(start, i - start), out))
            return false;
        if (i < domain.size())
            out += '.';
        i += separator;
        start = i;
    }
    return !out.empty();
}

HostError parse_host(std::string_view input, bool is_special, Host& out)
{
    if (!input.empty() && input.front() == '[') {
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
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        const uint16_t piece = pieces[i];
        bool started = false;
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
