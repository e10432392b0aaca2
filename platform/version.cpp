/*
 * Parses, prints and orders semantic version strings. parse cuts build metadata at the first "+"
 * before looking for the pre-release at the first "-", so hyphens inside build metadata are never
 * read as a pre-release, and then requires exactly three numeric core fields. compare orders by
 * major, minor, patch and pre-release and ignores build metadata; compare_with_build breaks its
 * ties by build metadata. Both rest on compare_identifiers, which splits dotted lists with
 * split_dots.
 */
#include "platform/version.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace platform {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), is_digit);
}

// Every dot yields a part, so "a..b" gives "a", "" and "b", a trailing dot gives an empty last
// part, and "" gives one empty part; the callers reject empty parts.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// A numeric identifier: digits only, no leading zero unless it is "0", and
// small enough for 64 bits.
Result<uint64_t> parse_number(std::string_view text, std::string_view what)
{
    if (text.empty())
        return make_error("empty " + std::string(what) + " version number");
    if (!all_digits(text))
        return make_error("invalid character in " + std::string(what) + " version number");
    // The digit test runs first, so "01" is reported as a leading zero while "0x1" is reported as
    // an invalid character.
    if (text.size() > 1 && text.front() == '0')
        return make_error("leading zero in " + std::string(what) + " version number");
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports out-of-range above 18446744073709551615, which gives the too-large error.
    if (ec != std::errc() || end != text.data() + text.size())
        return make_error(std::string(what) + " version number is too large");
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty. Numeric
// identifiers of a pre-release may not have leading zeros; build
// identifiers may.
Result<void> check_identifiers(std::string_view text, bool numeric_leading_zero_allowed, std::string_view what)
{
    for (std::string_view part : split_dots(text)) {
        if (part.empty())
            return make_error("empty identifier in " + std::string(what));
        if (!std::all_of(part.begin(), part.end(), is_identifier_char))
            return make_error("invalid character in " + std::string(what));
        // "alpha.01" fails as a pre-release, while "001" is accepted in build metadata.
        if (!numeric_leading_zero_allowed && part.size() > 1 && part.front() == '0' && all_digits(part))
            return make_error("leading zero in " + std::string(what) + " identifier");
    }
    return {};
}

// Numeric identifiers compare as numbers of any length: without leading
// zeros, the longer digit string is the larger number.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b)
{
    // Fields set directly rather than parsed may still carry leading zeros.
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    // After stripping, "007" and "7" are equal and "10" beats "9" by length alone; equal lengths
    // fall back to byte order, which for digits is numeric order.
    if (a.size() != b.size())
        return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// Identifier lists compared one by one: numeric as numbers (equal values by
// length when asked), numeric below alphanumeric, alphanumeric in ASCII
// order; the list that runs out first ranks lower.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b, bool numeric_by_length)
{
    auto left = split_dots(a);
    auto right = split_dots(b);
    for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
        bool left_numeric = all_digits(left[i]);
        bool right_numeric = all_digits(right[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (left_numeric && right_numeric) {
            order = compare_numeric(left[i], right[i]);
            // For build metadata, equal values then rank by raw length, so "7" < "007" and
            // distinct build strings never compare equal here.
            if (order == 0 && numeric_by_length)
                order = left[i].size() <=> right[i].size();
        } else if (left_numeric != right_numeric)
            order = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            order = left[i].compare(right[i]) <=> 0;
        if (order != 0)
            return order;
    }
    // When all shared identifiers are equal the longer list wins: "alpha" < "alpha.1".
    return left.size() <=> right.size();
}

// a.empty() <=> b.empty() compares bools with true above false, so "1.0.0" ranks above
// "1.0.0-rc.1", and two empty pre-releases are equal.
std::strong_ordering compare_pre_release(std::string_view a, std::string_view b)
{
    // A version without pre-release ranks above one with it.
    if (a.empty() || b.empty())
        return a.empty() <=> b.empty();
    return compare_identifiers(a, b, false);
}

} // namespace

// Example: "1.2.3-rc.1+build.5" yields build "build.5", pre "rc.1" and core fields 1, 2 and 3;
// "1.2" fails the three-field check.
Result<SemVer> SemVer::parse(std::string_view text)
{
    if (text.empty())
        return make_error("empty version");

    std::string_view rest = text;
    std::string_view build;
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        if (build.empty())
            return make_error("empty build metadata");
        if (auto checked = check_identifiers(build, true, "build metadata"); !checked)
            return make_error(checked.error());
    }
    std::string_view pre;
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (pre.empty())
            return make_error("empty pre-release");
        if (auto checked = check_identifiers(pre, false, "pre-release"); !checked)
            return make_error(checked.error());
    }

    auto core = split_dots(rest);
    if (core.size() != 3)
        return make_error("expected major.minor.patch");
    auto major = parse_number(core[0], "major");
    if (!major)
        return make_error(major.error());
    auto minor = parse_number(core[1], "minor");
    if (!minor)
        return make_error(minor.error());
    auto patch = parse_number(core[2], "patch");
    if (!patch)
        return make_error(patch.error());

    SemVer version;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    version.pre = std::string(pre);
    version.build = std::string(build);
    return version;
}

std::string SemVer::to_string() const
{
    // Numbers are printed without leading zeros and pre and build are kept as text, so to_string
    // after parse gives back the parsed input.
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty())
        text += "-" + pre;
    if (!build.empty())
        text += "+" + build;
    return text;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b)
{
    if (auto order = a.major <=> b.major; order != 0)
        return order;
    if (auto order = a.minor <=> b.minor; order != 0)
        return order;
    if (auto order = a.patch <=> b.patch; order != 0)
        return order;
    // Build metadata plays no part here, so "1.0.0+a" and "1.0.0+b" compare equal.
    return compare_pre_release(a.pre, b.pre);
}

std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b)
{
    // Only ties reach build metadata. There the operands are reversed so that an empty build ranks
    // lower: for a empty and b set, false <=> true is less.
    if (auto order = compare(a, b); order != 0)
        return order;
    // A version without build metadata ranks below one with it.
    if (a.build.empty() || b.build.empty())
        return b.build.empty() <=> a.build.empty();
    return compare_identifiers(a.build, b.build, true);
}

} // namespace platform
