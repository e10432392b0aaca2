// Semantic versions (major.minor.patch[-pre][+build]) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre;
    std::string build;

    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;

    // Precedence after Semantic Versioning 2.0.0; build metadata is ignored.
    friend std::strong_ordering compare(const SemVer& a, const SemVer& b);
    friend bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }
    friend bool operator>(const SemVer& a, const SemVer& b) { return compare(a, b) > 0; }
    friend bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }
};

// Precedence as above, except that where everything else is equal the build
// metadata decides by the pre-release identifier rules: none ranks below
// some, and equal numeric identifiers rank by length, the shorter below. So
// 1.4.0+2 ranks above 1.4.0+1 and above 1.4.0. Update checks rank by this.
std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b);

} // namespace platform
