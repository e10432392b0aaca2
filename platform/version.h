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

} // namespace platform
