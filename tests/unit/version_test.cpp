/*
 * Checks that SemVer parses only well-formed version strings, writes them back unchanged, and
 * orders them by precedence. Parsing either yields the fields or fails with a non-empty error
 * message. The ordering tests turn strings into values through the helper v, then check compare
 * and the operators on every pair from a strictly ascending list. Both compare and the operators
 * ignore build metadata, while compare_with_build uses it only to break ties.
 */
#include "platform/version.h"

#include <gtest/gtest.h>

#include <vector>

using platform::SemVer;

namespace {

// Expected fields for one accepted string; pre and build are given without their leading '-' or
// '+', and are empty when that part is absent.
struct ParseCase {
    const char* text;
    uint64_t major, minor, patch;
    const char* pre;
    const char* build;
};

TEST(SemVerParse, AcceptsValidVersionsAndWritesThemBack)
{
    // Build identifiers such as "001" are accepted here, while a leading zero in a numeric
    // pre-release identifier is in the rejected list below.
    const ParseCase cases[] = {
        { "0.1.4", 0, 1, 4, "", "" },
        { "0.0.0", 0, 0, 0, "", "" },
        { "1.2.0-beta.1+7", 1, 2, 0, "beta.1", "7" },
        { "1.0.0-alpha", 1, 0, 0, "alpha", "" },
        { "1.0.0-0.3.7", 1, 0, 0, "0.3.7", "" },
        { "1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", "" },
        { "1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", "" },
        { "1.0.0-alpha+001", 1, 0, 0, "alpha", "001" },
        { "1.0.0+20130313144700", 1, 0, 0, "", "20130313144700" },
        { "1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85" },
        { "1.0.0+21AF26D3----117B344092BD", 1, 0, 0, "", "21AF26D3----117B344092BD" },
        { "1.0.0-0A.is.legal", 1, 0, 0, "0A.is.legal", "" },
        { "1.0.0-rc.1+build.1-2", 1, 0, 0, "rc.1", "build.1-2" },
        { "18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", "" },
        { "10.20.30", 10, 20, 30, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = SemVer::parse(c.text);
        // ASSERT rather than EXPECT, so a failed parse ends the case before parsed is
        // dereferenced.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->major, c.major);
        EXPECT_EQ(parsed->minor, c.minor);
        EXPECT_EQ(parsed->patch, c.patch);
        EXPECT_EQ(parsed->pre, c.pre);
        EXPECT_EQ(parsed->build, c.build);
        // The round trip must be exact, so parsing keeps identifiers verbatim ("001" stays "001",
        // not 1).
        EXPECT_EQ(parsed->to_string(), c.text);
    }
}

TEST(SemVerParse, RejectsMalformedVersions)
{
    // Rejected forms include leading zeros, empty identifiers, surrounding spaces, characters
    // other than letters, digits and hyphens, a second '+', and a major one past the largest
    // uint64_t.
    const char* cases[] = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "01.2.3",
        "1.02.3",
        "1.2.03",
        "1..3",
        ".1.2",
        "1.2.",
        "v1.2.3",
        " 1.2.3",
        "1.2.3 ",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-+build",
        "1.2.3-alpha..1",
        "1.2.3-alpha.",
        "1.2.3-.alpha",
        "1.2.3-01",
        "1.2.3-alpha.01",
        "1.2.3+build..1",
        "1.2.3+build.",
        "1.2.3-alpha_beta",
        "1.2.3+build+more",
        "1.2.3-é",
        "-1.2.3",
        "1.-2.3",
        "a.b.c",
        "1.2.3a",
        "18446744073709551616.0.0",
        "99999999999999999999999.0.0",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto parsed = SemVer::parse(text);
        ASSERT_FALSE(parsed);
        // A failure must also explain itself, not just be false.
        EXPECT_FALSE(parsed.error().empty());
    }
}

// A parse failure is recorded with EXPECT rather than ASSERT, so a default SemVer comes back and
// the calling test runs on.
SemVer v(const char* text)
{
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : SemVer {};
}

TEST(SemVerCompare, FollowsPrecedenceOrder)
{
    // Each entry ranks strictly below the next one.
    const std::vector<const char*> ascending = {
        "0.0.0",
        "0.0.1",
        "0.1.0",
        "0.1.4",
        "0.9.99",
        "0.10.0",
        "1.0.0-0",
        "1.0.0-2",
        "1.0.0-10",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-beta.99999999999999999999999",
        "1.0.0-beta.100000000000000000000000",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1",
        "1.1.0",
        "2.0.0",
        "18446744073709551615.0.0",
    };
    for (size_t i = 0; i < ascending.size(); ++i) {
        for (size_t j = 0; j < ascending.size(); ++j) {
            SCOPED_TRACE(std::string(ascending[i]) + " vs " + ascending[j]);
            // compare is found by argument-dependent lookup on SemVer. Checking all ordered pairs
            // tests both directions and transitivity: "1.0.0-2" < "1.0.0-10" compares numerically,
            // identifiers past uint64 range still compare numerically, and "rc.1" ranks below the
            // plain "1.0.0".
            auto order = compare(v(ascending[i]), v(ascending[j]));
            if (i < j)
                EXPECT_TRUE(order < 0);
            else if (i > j)
                EXPECT_TRUE(order > 0);
            else
                EXPECT_TRUE(order == 0);
        }
    }
}

TEST(SemVerCompare, IgnoresBuildMetadata)
{
    // "+2" and "+1" differ only in build, so neither is greater.
    EXPECT_TRUE(v("1.4.0+2") == v("1.4.0"));
    EXPECT_TRUE(v("1.4.0+2") == v("1.4.0+1"));
    EXPECT_FALSE(v("1.4.0+2") > v("1.4.0+1"));
    EXPECT_TRUE(v("1.4.0-rc.1+9") < v("1.4.0"));
}

TEST(SemVerCompare, OperatorsAgreeWithCompare)
{
    EXPECT_TRUE(v("1.3.0") < v("1.4.0"));
    EXPECT_TRUE(v("1.4.0") > v("1.3.0"));
    EXPECT_FALSE(v("1.4.0") < v("1.4.0"));
    EXPECT_FALSE(v("1.4.0") > v("1.4.0"));
}

TEST(SemVerToString, WritesFieldsSetDirectly)
{
    // The aggregate order is major, minor, patch, pre, build; an empty pre is left out of the
    // text.
    SemVer version { 2, 0, 0, "", "5" };
    EXPECT_EQ(version.to_string(), "2.0.0+5");
    version.pre = "beta.2";
    EXPECT_EQ(version.to_string(), "2.0.0-beta.2+5");
}

} // namespace

namespace {

TEST(SemVerCompareWithBuild, BuildMetadataDecidesWhereAllElseIsEqual)
{
    struct Case {
        const char* lower;
        const char* higher;
    };
    // Each pair is checked both ways, so a tie reported as equal fails.
    const Case cases[] = {
        { "1.4.0", "1.4.0+2" },
        { "1.4.0+1", "1.4.0+2" },
        { "1.4.0+2", "1.4.0+10" },
        { "1.4.0+01", "1.4.0+001" }, // equal value: the shorter ranks below
        { "1.4.0+1", "1.4.0+a" }, // numeric below alphanumeric
        { "1.4.0+a", "1.4.0+b" },
        { "1.4.0+a", "1.4.0+a.1" }, // the list that runs out first ranks lower
        { "1.4.0-rc.1+9", "1.4.0" }, // pre-release still decides first
        { "1.4.0+999", "1.4.1" },
        { "1.4.0-alpha+2", "1.4.0-alpha+3" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
        auto lower = SemVer::parse(c.lower);
        auto higher = SemVer::parse(c.higher);
        ASSERT_TRUE(lower && higher);
        EXPECT_TRUE(platform::compare_with_build(*lower, *higher) < 0);
        EXPECT_TRUE(platform::compare_with_build(*higher, *lower) > 0);
    }
    auto plain = SemVer::parse("1.4.0+7.b");
    ASSERT_TRUE(plain);
    // A version equals itself even with an alphanumeric build.
    EXPECT_TRUE(platform::compare_with_build(*plain, *plain) == 0);
    // The Semantic Versioning comparison still ignores build metadata.
    EXPECT_TRUE(compare(*SemVer::parse("1.4.0"), *SemVer::parse("1.4.0+2")) == 0);
}

} // namespace
