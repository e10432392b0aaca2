/*
 * Unit tests for the update check's input side, driven by JSON literals and compared against exact
 * error texts. Updater settings are read and validated, and an endpoint template is filled from a
 * RunningApp into a URL. A release manifest is parsed in its flat or per-platform shape, and an
 * artifact is chosen by trying platform keys in order. Results are expected-like objects, so each
 * test checks success first and only then reads the value or error().
 */
#include "platform/update/endpoint.h"
#include "platform/update/manifest.h"
#include "platform/update/platform_keys.h"
#include "platform/update/texts.h"
#include "platform/update/updater.h"

#include <gtest/gtest.h>

using namespace platform::update;
using nlohmann::json;

namespace {

// Fixed linux, x86_64, app running app shared by the endpoint, platform key and Checker tests;
// only the version varies, so it can fill a template or make Checker::build fail.
RunningApp linux_app(std::string version = "0.1.4")
{
    RunningApp app;
    app.version = std::move(version);
    app.target = "linux";
    app.arch = "x86_64";
    app.bundle_type = "app";
    app.user_agent = "test-updater/1.0";
    return app;
}

TEST(UpdaterSettings, ReadsTheConfiguredEntry)
{
    // Keys the reader does not use, such as unknown and windows, cause no error, and absent flags
    // default to false.
    auto settings = read_updater_settings(json::parse(R"({
        "endpoints": ["https://updates.example/channels/stable.json"], "pubkey": "a2V5",
        "requireSignedVersion": true, "windows": {"installMode": "passive"}, "unknown": 1})"));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->endpoints, std::vector<std::string> { "https://updates.example/channels/stable.json" });
    EXPECT_EQ(settings->pubkey, "a2V5");
    EXPECT_TRUE(settings->require_signed_version);
    EXPECT_FALSE(settings->allow_downgrades);
    EXPECT_FALSE(settings->insecure_transport);
}

TEST(UpdaterSettings, RefusesWhatItCannotUse)
{
    struct Case {
        const char* settings;
        std::string error;
    };
    // Each document has one defect and the exact text it must produce; texts shared with
    // Checker::build come from text::. An ftp address gets the same text as an http one.
    const Case cases[] = {
        { R"({"pubkey": "k"})", std::string(text::no_endpoints) },
        { R"({"pubkey": "k", "endpoints": []})", std::string(text::no_endpoints) },
        { R"({"pubkey": "k", "endpoints": ["http://updates.example/x.json"]})", std::string(text::insecure_endpoint) },
        // The facility speaks HTTPS only, whatever the flag says.
        { R"({"pubkey": "k", "endpoints": ["http://u.example/"], "dangerousInsecureTransportProtocol": true})",
            std::string(text::insecure_endpoint) },
        { R"({"pubkey": "k", "endpoints": ["ftp://u.example/"]})", std::string(text::insecure_endpoint) },
        { R"({"pubkey": "k", "endpoints": [7]})", "the updater setting `endpoints` must be a list of addresses" },
        { R"({"pubkey": "k", "endpoints": "https://u.example/"})",
            "the updater setting `endpoints` must be a list of addresses" },
        { R"({"endpoints": ["https://u.example/"]})", "the updater setting `pubkey` must be the public key's text" },
        { R"({"pubkey": "k", "endpoints": ["https://u.example/"], "allowDowngrades": "yes"})",
            "the updater setting `allowDowngrades` must be true or false" },
        { R"([])", "the updater settings must be an object" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        auto settings = read_updater_settings(json::parse(c.settings));
        // ASSERT leaves the whole test, so one wrongly accepted document hides the cases after it;
        // error() is read only on a failed result.
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error(), c.error);
    }
    // An https address with no host is refused as well; only the failure is checked, not its text.
    EXPECT_FALSE(read_updater_settings(json::parse(R"({"pubkey": "k", "endpoints": ["https://"]})")));
}

TEST(Endpoint, FillsTheVariablesEncodedSpellingsFirst)
{
    struct Case {
        const char* endpoint;
        const char* version;
        const char* href;
    };
    // Braces written percent-encoded as %7B and %7D still act as placeholders. The version is
    // encoded before insertion: '+' becomes %2B while '.' and '-' stay, so 1.2.0-rc.1+build.5
    // becomes 1.2.0-rc.1%2Bbuild.5. A template without placeholders comes back unchanged.
    const Case cases[] = {
        { "https://u.example/{{target}}/{{arch}}/{{current_version}}", "1.2.0",
            "https://u.example/linux/x86_64/1.2.0" },
        { "https://u.example/x?v={{current_version}}&b={{bundle_type}}", "1.2.0-rc.1+build.5",
            "https://u.example/x?v=1.2.0-rc.1%2Bbuild.5&b=app" },
        { "https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D.json", "1.0.0",
            "https://u.example/linux-x86_64.json" },
        { "https://u.example/channels/stable.json", "1.0.0", "https://u.example/channels/stable.json" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        // The template goes through read_updater_settings first, so each one must also pass the
        // https check.
        auto settings = read_updater_settings(json { { "endpoints", { c.endpoint } }, { "pubkey", "k" } });
        ASSERT_TRUE(settings) << settings.error();
        auto url = endpoint_url(settings->endpoints[0], linux_app(c.version));
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(url->href(), c.href);
    }
    // Every byte that is not kept is written as % plus two uppercase hex digits, one escape per
    // byte.
    EXPECT_EQ(encode_version_for_url("1.0.0+\x01\x7f\xc3\xa9"), "1.0.0%2B%01%7F%C3%A9");
}

TEST(Manifest, ReadsBothShapes)
{
    auto with_platforms = parse_manifest(json::parse(R"({"version": "1.4.0", "notes": "n",
        "pub_date": "2026-05-01T12:30:00.25+09:00",
        "platforms": {"linux-x86_64": {"url": "https://u.example/a.tar.gz", "signature": "c2ln"}}})"));
    ASSERT_TRUE(with_platforms) << with_platforms.error();
    EXPECT_EQ(with_platforms->version.to_string(), "1.4.0");
    // platforms and artifact are optional members, and which one is filled depends on the shape;
    // it is asserted before being dereferenced.
    ASSERT_TRUE(with_platforms->platforms);
    EXPECT_EQ(with_platforms->platforms->at("linux-x86_64").url, "https://u.example/a.tar.gz");

    // Flat shape: url and signature at the top level land in artifact, and the +2 build suffix
    // survives to_string.
    auto flat
        = parse_manifest(json::parse(R"({"version": "1.4.0+2", "url": "https://u.example/b", "signature": "s"})"));
    ASSERT_TRUE(flat) << flat.error();
    ASSERT_TRUE(flat->artifact);
    EXPECT_EQ(flat->artifact->signature, "s");
    EXPECT_EQ(flat->version.to_string(), "1.4.0+2");
}

TEST(Manifest, RefusesInvalidManifestsWithTheirTexts)
{
    struct Case {
        const char* manifest;
        std::string error;
    };
    // A platform entry missing its signature gets the same text as a flat manifest missing one.
    // pub_date errors name their reason, and February 30 fails on the day's range. A url of u
    // passes as long as it is a string.
    const Case cases[] = {
        { R"({"version": "1.4.0", "signature": "s"})", std::string(text::url_not_set) },
        { R"({"version": "1.4.0", "url": "https://u.example/"})", std::string(text::signature_not_set) },
        { R"({"version": "1.4.0", "url": "u", "signature": "s", "pub_date": "yesterday"})",
            "invalid value for `pub_date`: expected a date of the form YYYY-MM-DD" },
        { R"({"version": "1.4.0", "url": "u", "signature": "s", "pub_date": "2026-02-30T00:00:00Z"})",
            "invalid value for `pub_date`: day out of range" },
        { R"({"version": "1.4.0", "url": "u", "signature": "s", "pub_date": "2026-02-03T00:00:00"})",
            "invalid value for `pub_date`: missing time zone offset" },
        { R"({"version": "1.4.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
            std::string(text::signature_not_set) },
        { R"({"version": "1.4.0", "platforms": {"linux-x86_64": "u"}})",
            "invalid type for platform `linux-x86_64`: expected an object" },
        { R"({"url": "u", "signature": "s"})", "missing field `version`" },
        { R"({"version": 14, "url": "u", "signature": "s"})", "invalid type for `version`: expected a string" },
        { R"({"version": "v1.4.0", "url": "u", "signature": "s"})",
            "invalid value for `version`: invalid character in major version number" },
        { R"({"version": "1.4.0", "url": 5, "signature": "s"})", "invalid type for `url`: expected a string" },
        { R"([1])", "invalid type: expected the release manifest object" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        auto manifest = parse_manifest(json::parse(c.manifest));
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error(), c.error);
    }
}

// A version is shown to the user: 64 bytes at most, checked before it is
// parsed, so a long one is refused even when it would parse.
TEST(Manifest, RefusesVersionsLongerThan64Bytes)
{
    auto with_version = [](const std::string& version) {
        return parse_manifest(json { { "version", version }, { "url", "u" }, { "signature", "s" } });
    };
    // The six bytes of 1.4.0- plus 58 letters make exactly 64, the longest accepted.
    const std::string longest = "1.4.0-" + std::string(58, 'a');
    ASSERT_EQ(longest.size(), 64u);
    auto accepted = with_version(longest);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->version.to_string(), longest);

    // One byte over, a build suffix that would parse, and a non-version all get the length text
    // rather than a parse error.
    for (const std::string& version : { longest + "b", "1.4.0+" + std::string(1000, '1'), std::string(1006, 'x') }) {
        auto refused = with_version(version);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "invalid value for `version`: longer than 64 bytes");
    }
}

TEST(Manifest, ChecksRfc3339DateTimes)
{
    // Lowercase t and z, a space separator, a leap second on a leap day, and a half-hour offset
    // are all accepted.
    for (const char* good : { "2026-05-01T12:30:00Z", "2024-02-29t23:59:60z", "2026-05-01 12:30:00.123456-07:30",
             "2026-12-31T00:00:00+00:00" })
        EXPECT_TRUE(check_rfc3339(good)) << good;
    // Refused: empty, a date alone, month 13, February 29 of a non-leap year, hour 24, a dot
    // without digits, an offset without a colon, text after Z, and a one-digit month.
    for (const char* bad : { "", "2026-05-01", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2026-05-01T24:00:00Z",
             "2026-05-01T12:30:00.Z", "2026-05-01T12:30:00+0900", "2026-05-01T12:30:00Zx", "2026-5-01T12:30:00Z" })
        EXPECT_FALSE(check_rfc3339(bad)) << bad;
}

TEST(Manifest, ChoosesTheFullKeyThenTheShortOne)
{
    // Keys run from most specific to least: target-arch-bundle_type, then target-arch.
    const auto keys = platform_keys(linux_app());
    ASSERT_EQ(keys, (std::vector<std::string> { "linux-x86_64-app", "linux-x86_64" }));

    auto both = parse_manifest(json::parse(R"({"version": "1.0.0", "platforms": {
        "linux-x86_64": {"url": "short", "signature": "s"}, "linux-x86_64-app": {"url": "full", "signature": "s"}}})"));
    ASSERT_TRUE(both);
    // The full key wins even though the short one comes first in the document.
    EXPECT_EQ(choose_artifact(*both, keys)->url, "full");

    auto short_only = parse_manifest(
        json::parse(R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "short", "signature": "s"}}})"));
    ASSERT_TRUE(short_only);
    EXPECT_EQ(choose_artifact(*short_only, keys)->url, "short");

    auto other = parse_manifest(
        json::parse(R"({"version": "1.0.0", "platforms": {"darwin-aarch64": {"url": "mac", "signature": "s"}}})"));
    ASSERT_TRUE(other);
    auto chosen = choose_artifact(*other, keys);
    ASSERT_FALSE(chosen);
    // When no key matches, the text lists every tried key in order, quoted.
    EXPECT_EQ(chosen.error(),
        "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
        "`platforms` object");
}

TEST(Checker, BuildRefusesAnUnusableSetup)
{
    // A default UpdaterSettings has no endpoints. build reports the same texts as
    // read_updater_settings and also needs the app's version to parse.
    UpdaterSettings settings;
    settings.pubkey = "k";
    EXPECT_EQ(Checker::build(settings, linux_app()).error(), text::no_endpoints);
    settings.endpoints = { "http://u.example/" };
    EXPECT_EQ(Checker::build(settings, linux_app()).error(), text::insecure_endpoint);
    settings.endpoints = { "https://u.example/" };
    EXPECT_TRUE(Checker::build(settings, linux_app()));
    EXPECT_FALSE(Checker::build(settings, linux_app("not a version")));
}

TEST(Texts, FillPutsValuesInOrder)
{
    // Each {} takes the next value in turn. Placeholders beyond the values stay, and an inserted
    // {} is not filled again: in {}{} the second placeholder receives x.
    EXPECT_EQ(text::fill(text::download_status, "404 Not Found"), "Download request failed with status: 404 Not Found");
    EXPECT_EQ(text::fill("{} and {} and {}", "a", "b"), "a and b and {}");
    EXPECT_EQ(text::fill("{}{}", "{}", "x"), "{}x");
}

} // namespace
