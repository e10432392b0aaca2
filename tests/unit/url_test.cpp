// The URL parser against the web-platform-tests URL data (every case), plus
// the cases the program itself relies on: origins, same-origin decisions,
// file URLs, refused inputs and arbitrary bytes.
#include "platform/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json_surrogates.h"

using platform::Host;
using platform::Url;

namespace {

// ---- The web-platform-tests URL data -----------------------------------------

const char* const kTestDataPath = QUILLABERG_SOURCE_DIR "/tests/data/url/urltestdata.json";

// Cases of the data this parser does not pass, each with its reason. Keyed by
// input; the data's inputs are unique enough for that.
const std::map<std::string, std::string>& skipped_cases()
{
    static const std::map<std::string, std::string> skips = {};
    return skips;
}

// One case of the data: its index among the case objects of the parsed
// document, which is loaded once per process and shared.
struct DataCase {
    size_t index = 0;
};

// gtest prints parameters in test listings; the index says enough.
void PrintTo(const DataCase& item, std::ostream* os)
{
    *os << "case " << item.index;
}

struct TestData {
    std::vector<nlohmann::json> cases;
    std::string load_error; // set when the data could not be read at all
};

TestData load_test_data()
{
    TestData data;
    std::ifstream file(kTestDataPath, std::ios::binary);
    if (!file) {
        data.load_error = std::string("cannot open ") + kTestDataPath;
        return data;
    }
    std::stringstream text;
    text << file.rdbuf();
    // The data holds lone UTF-16 surrogates, which the URL API turns into
    // U+FFFD before parsing (USVString conversion), as the bridge does.
    try {
        auto document = nlohmann::json::parse(platform::replace_lone_surrogate_escapes(text.str()));
        for (auto& entry : document) {
            if (entry.is_object()) // the strings between cases are comments
                data.cases.push_back(std::move(entry));
        }
    } catch (const nlohmann::json::exception& error) {
        data.load_error = std::string("cannot parse the URL test data: ") + error.what();
    }
    return data;
}

const TestData& test_data()
{
    static const TestData data = load_test_data();
    return data;
}

// One parameter per case; a single one when the data is missing, so that the
// failure shows instead of an empty suite.
std::vector<DataCase> data_cases()
{
    std::vector<DataCase> cases(std::max<size_t>(test_data().cases.size(), 1));
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i].index = i;
    return cases;
}

std::string case_name(const testing::TestParamInfo<DataCase>& info)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "N%03zu_", info.param.index);
    std::string name = prefix;
    if (!test_data().load_error.empty() || info.param.index >= test_data().cases.size())
        return name + "data_missing";
    const std::string input = test_data().cases[info.param.index].value("input", "");
    for (unsigned char c : input) {
        if (name.size() >= 60)
            break;
        name += std::isalnum(c) && c < 0x80 ? char(c) : '_';
    }
    return name;
}

std::string port_text(const Url& url)
{
    return url.port() ? std::to_string(*url.port()) : std::string();
}

class UrlTestData : public testing::TestWithParam<DataCase> { };

TEST_P(UrlTestData, MatchesExpectation)
{
    ASSERT_TRUE(test_data().load_error.empty()) << test_data().load_error;
    ASSERT_LT(GetParam().index, test_data().cases.size()) << "the URL test data has no cases";
    const auto& c = test_data().cases[GetParam().index];
    const std::string input = c.at("input").get<std::string>();
    SCOPED_TRACE("input: " + input + (c.at("base").is_string() ? "  base: " + c.at("base").get<std::string>() : ""));
    if (const auto skip = skipped_cases().find(input); skip != skipped_cases().end())
        GTEST_SKIP() << skip->second;

    std::optional<platform::Result<Url>> base;
    if (c.at("base").is_string())
        base.emplace(Url::parse(c.at("base").get<std::string>()));
    const bool base_ok = !base || base->has_value();
    const auto result = base_ok ? std::optional(Url::parse(input, base ? &base->value() : nullptr)) : std::nullopt;

    if (c.value("failure", false)) {
        EXPECT_FALSE(result && result->has_value()) << "parsed as " << result->value().href();
        return;
    }
    ASSERT_TRUE(base_ok) << "base failed: " << base->error();
    ASSERT_TRUE(result->has_value()) << result->error();
    const Url& url = result->value();
    EXPECT_EQ(url.href(), c.at("href").get<std::string>());
    EXPECT_EQ(url.scheme() + ":", c.at("protocol").get<std::string>());
    EXPECT_EQ(url.username(), c.at("username").get<std::string>());
    EXPECT_EQ(url.password(), c.at("password").get<std::string>());
    EXPECT_EQ(url.hostname() + (url.port() ? ":" + port_text(url) : ""), c.at("host").get<std::string>());
    EXPECT_EQ(url.hostname(), c.at("hostname").get<std::string>());
    EXPECT_EQ(port_text(url), c.at("port").get<std::string>());
    EXPECT_EQ(url.pathname(), c.at("pathname").get<std::string>());
    EXPECT_EQ(url.search(), c.at("search").get<std::string>());
    EXPECT_EQ(url.hash(), c.at("hash").get<std::string>());
    if (c.contains("origin")) {
        EXPECT_EQ(url.origin().ascii_serialization(), c.at("origin").get<std::string>());
    }

    // What we serialise must read back as itself.
    const auto again = Url::parse(url.href());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->href(), url.href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(data_cases()), case_name);

// ---- Helpers for our own cases --------------------------------------------

Url parse_ok(const std::string& input, const Url* base = nullptr)
{
    auto result = Url::parse(input, base);
    EXPECT_TRUE(result.has_value()) << input << ": " << (result ? "" : result.error());
    return result ? std::move(result).value() : Url::parse("invalid:").value();
}

// ---- Origins ---------------------------------------------------------------

TEST(UrlOrigin, Serialisation)
{
    const struct {
        const char* input;
        const char* origin;
    } cases[] = {
        { "https://quillaberg.com:443/x", "https://quillaberg.com" },
        { "https://quillaberg.com/", "https://quillaberg.com" },
        { "https://QUILLABERG.com.", "https://quillaberg.com." },
        { "https://quillaberg.com:8443/", "https://quillaberg.com:8443" },
        { "http://localhost:3000/", "http://localhost:3000" },
        { "http://localhost:80/a?b#c", "http://localhost" },
        { "ws://h:80/", "ws://h" },
        { "wss://h:443/", "wss://h" },
        { "ftp://h:21/", "ftp://h" },
        { "http://[::1]:3000/", "http://[::1]:3000" },
        { "http://0x7f.1/", "http://127.0.0.1" },
        { "blob:https://a.example/uuid", "https://a.example" },
        { "blob:http://a.example:8080/uuid", "http://a.example:8080" },
        { "blob:ftp://a.example/uuid", "null" },
        { "blob:file:///tmp/x", "null" },
        { "blob:blob:https://a.example/uuid", "null" },
        { "blob:not a url", "null" },
        { "file:///tmp/x", "null" },
        { "about:blank", "null" },
        { "data:text/plain,hi", "null" },
        { "mailto:a@b.example", "null" },
        { "tel:+821012345678", "null" },
        { "sc://host/", "null" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_ok(c.input).origin().ascii_serialization(), c.origin) << c.input;
}

TEST(UrlOrigin, SameOrigin)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        { "https://quillaberg.com/", "https://quillaberg.com:443/chats/1?x#y", true },
        { "https://quillaberg.com/", "https://QuillaBerg.COM/", true },
        { "https://quillaberg.com/", "http://quillaberg.com/", false },
        { "https://quillaberg.com/", "https://quillaberg.com:8443/", false },
        { "https://quillaberg.com/", "https://www.quillaberg.com/", false },
        { "https://quillaberg.com/", "wss://quillaberg.com/", false },
        { "http://localhost:3000/", "http://localhost:3000/login", true },
        { "http://localhost:3000/", "http://localhost/", false },
        { "http://localhost:3000/", "http://127.0.0.1:3000/", false },
        { "http://127.0.0.1/", "http://localhost/", false },
        { "http://127.0.0.1/", "http://2130706433/", true },
        { "http://127.0.0.1/", "http://0x7f.0.0.1/", true },
        { "http://[::1]/", "http://[0:0:0:0:0:0:0:1]/", true },
        { "http://[::ffff:7f00:1]/", "http://127.0.0.1/", false },
        { "https://a.example/", "blob:https://a.example/uuid", true },
        { "blob:https://a.example/1", "blob:https://a.example/2", true },
        { "https://a.example/", "blob:http://a.example/uuid", false },
        { "https://a.example/", "blob:uuid", false },
        { "file:///tmp/a", "file:///tmp/a", false },
        { "https://a.example/", "file:///tmp/a", false },
    };
    for (const auto& c : cases) {
        const Url a = parse_ok(c.a);
        const Url b = parse_ok(c.b);
        EXPECT_EQ(a.origin().same_origin(b.origin()), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(b.origin().same_origin(a.origin()), c.same) << c.b << " vs " << c.a;
    }
}

TEST(UrlOrigin, OpaqueOriginEqualsNothingNotEvenItself)
{
    for (const char* input : { "about:blank", "data:text/html,x", "file:///etc/hosts", "mailto:a@b.example",
             "javascript:alert(1)", "blob:uuid", "sc://host/" }) {
        const Url url = parse_ok(input);
        const auto origin = url.origin();
        EXPECT_TRUE(origin.is_opaque()) << input;
        EXPECT_FALSE(origin.same_origin(origin)) << input;
        EXPECT_FALSE(url.origin().same_origin(url.origin())) << input;
        EXPECT_EQ(origin.ascii_serialization(), "null");
    }
    EXPECT_FALSE(platform::Origin::opaque().same_origin(platform::Origin::opaque()));
}

TEST(UrlOrigin, TupleNormalisesTheDefaultPort)
{
    Host host;
    host.kind = Host::Kind::Domain;
    host.text = "quillaberg.com";
    const auto explicit_default = platform::Origin::tuple("https", host, 443);
    EXPECT_EQ(explicit_default.ascii_serialization(), "https://quillaberg.com");
    EXPECT_FALSE(explicit_default.port().has_value());
    EXPECT_TRUE(explicit_default.same_origin(parse_ok("https://quillaberg.com/").origin()));
    EXPECT_EQ(platform::Origin::tuple("https", host, 8443).port(), 8443);
}

TEST(UrlHost, ComparesByKindAndValue)
{
    const Url domain = parse_ok("http://localhost/");
    const Url v4 = parse_ok("http://127.0.0.1/");
    const Url v4_hex = parse_ok("http://0x7F000001/");
    const Url v6 = parse_ok("http://[::1]/");
    ASSERT_TRUE(domain.host() && v4.host() && v4_hex.host() && v6.host());
    EXPECT_EQ(domain.host()->kind, Host::Kind::Domain);
    EXPECT_EQ(v4.host()->kind, Host::Kind::Ipv4);
    EXPECT_EQ(v4.host()->ipv4, 0x7F000001u);
    EXPECT_EQ(v6.host()->kind, Host::Kind::Ipv6);
    EXPECT_EQ(v6.host()->ipv6[7], 1);
    EXPECT_TRUE(*v4.host() == *v4_hex.host());
    EXPECT_FALSE(*v4.host() == *domain.host());
    EXPECT_FALSE(*v6.host() == *v4.host());

    // A host that spells an address is an address, never a domain.
    Host spelled;
    spelled.kind = Host::Kind::Domain;
    spelled.text = "127.0.0.1";
    EXPECT_FALSE(spelled == *v4.host());
}

// ---- Accessors -------------------------------------------------------------

TEST(UrlAccessors, PortAndDefaults)
{
    const struct {
        const char* input;
        std::optional<uint16_t> port;
        std::optional<uint16_t> port_or_default;
    } cases[] = {
        { "https://quillaberg.com:443/", std::nullopt, 443 },
        { "https://quillaberg.com/", std::nullopt, 443 },
        { "https://quillaberg.com:8443/", 8443, 8443 },
        { "http://localhost:3000/", 3000, 3000 },
        { "http://h:0/", 0, 0 },
        { "http://h:65535/", 65535, 65535 },
        { "http://h:00080/", std::nullopt, 80 },
        { "ws://h/", std::nullopt, 80 },
        { "ftp://h/", std::nullopt, 21 },
        { "file:///x", std::nullopt, std::nullopt },
        { "sc://h:443/", 443, 443 },
        { "sc://h/", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        const Url url = parse_ok(c.input);
        EXPECT_EQ(url.port(), c.port) << c.input;
        EXPECT_EQ(url.port_or_default(), c.port_or_default) << c.input;
    }
}

TEST(UrlAccessors, Components)
{
    const Url url = parse_ok("HTTPS://user:pa%20ss@Quillaberg.COM:8443/a/./b/../c?x=1&y#frag");
    EXPECT_EQ(url.href(), "https://user:pa%20ss@quillaberg.com:8443/a/c?x=1&y#frag");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.username(), "user");
    EXPECT_EQ(url.password(), "pa%20ss");
    EXPECT_EQ(url.hostname(), "quillaberg.com");
    EXPECT_EQ(url.pathname(), "/a/c");
    EXPECT_EQ(url.query(), "x=1&y");
    EXPECT_EQ(url.fragment(), "frag");
    EXPECT_EQ(url.search(), "?x=1&y");
    EXPECT_EQ(url.hash(), "#frag");
    EXPECT_TRUE(url.is_special());
    EXPECT_FALSE(url.has_opaque_path());

    // Empty and absent query and fragment differ in href, not in the getters.
    const Url empty = parse_ok("https://h/login?#");
    EXPECT_EQ(empty.href(), "https://h/login?#");
    EXPECT_EQ(empty.pathname(), "/login");
    EXPECT_EQ(empty.query(), "");
    EXPECT_EQ(empty.fragment(), "");
    EXPECT_EQ(empty.search(), "");
    EXPECT_EQ(empty.hash(), "");
    const Url bare = parse_ok("https://h/login");
    EXPECT_FALSE(bare.query().has_value());
    EXPECT_FALSE(bare.fragment().has_value());

    // In an opaque path a space stays, except right before "?" or "#".
    EXPECT_EQ(parse_ok("sc:a b ?q").href(), "sc:a b%20?q");
    EXPECT_EQ(parse_ok("sc:a b #f").href(), "sc:a b%20#f");
    EXPECT_EQ(parse_ok("sc:a  b").pathname(), "a  b");

    const Url mail = parse_ok("mailto:Someone@Example.com");
    EXPECT_TRUE(mail.has_opaque_path());
    EXPECT_FALSE(mail.host().has_value());
    EXPECT_EQ(mail.pathname(), "Someone@Example.com");
    EXPECT_FALSE(mail.is_special());
}

TEST(UrlAccessors, PathIsComparedAsParsed)
{
    EXPECT_EQ(parse_ok("http://localhost:3000/login?next=x").pathname(), "/login");
    EXPECT_EQ(parse_ok("http://localhost:3000/login#y").pathname(), "/login");
    EXPECT_EQ(parse_ok("http://localhost:3000/login/").pathname(), "/login/");
    EXPECT_EQ(parse_ok("http://localhost:3000/Login").pathname(), "/Login");
    EXPECT_EQ(parse_ok("http://localhost:3000/%6Cogin").pathname(), "/%6Cogin");
    EXPECT_EQ(parse_ok("http://localhost:3000/x/../login").pathname(), "/login");
    EXPECT_EQ(parse_ok("http://localhost:3000\\login").pathname(), "/login");
}

TEST(UrlAccessors, RelativeResolution)
{
    const Url base = parse_ok("https://quillaberg.com/");
    const struct {
        const char* input;
        const char* href;
    } cases[] = {
        { "index.html", "https://quillaberg.com/index.html" },
        { "chats/1", "https://quillaberg.com/chats/1" },
        { "/a/../b", "https://quillaberg.com/b" },
        { "//other.example/x", "https://other.example/x" },
        { "?q", "https://quillaberg.com/?q" },
        { "#f", "https://quillaberg.com/#f" },
        { "", "https://quillaberg.com/" },
        { "http:x", "http://x/" },
        { "https:x", "https://quillaberg.com/x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_ok(c.input, &base).href(), c.href) << c.input;
}

// ---- file URLs (the data has none) -----------------------------------------

TEST(UrlFile, Cases)
{
    const struct {
        const char* input;
        const char* base;
        const char* href;
    } cases[] = {
        { "file:///tmp/x", nullptr, "file:///tmp/x" },
        { "file:/tmp/x", nullptr, "file:///tmp/x" },
        { "file:tmp/x", nullptr, "file:///tmp/x" },
        { "file://localhost/tmp/x", nullptr, "file:///tmp/x" },
        { "file://LOCALHOST/tmp/x", nullptr, "file:///tmp/x" },
        { "file://localhost", nullptr, "file:///" },
        { "file://server/share/x", nullptr, "file://server/share/x" },
        { "file://spider///", nullptr, "file://spider///" },
        { "file://1.2.3.4/C:/", nullptr, "file://1.2.3.4/C:/" },
        { "file://[1::8]/C:/", nullptr, "file://[1::8]/C:/" },
        { "file://example.net/C:/", nullptr, "file://example.net/C:/" },
        { "file:///C:/a/../..", nullptr, "file:///C:/" },
        { "file:///C|/a", nullptr, "file:///C:/a" },
        { "file:///C%3A/", nullptr, "file:///C%3A/" },
        { "file://C:/x", nullptr, "file:///C:/x" },
        { "file:?q=v", nullptr, "file:///?q=v" },
        { "file:#frag", nullptr, "file:///#frag" },
        { "file:\\\\server\\x", nullptr, "file://server/x" },
        { "file:..", "http://www.example.com/test", "file:///" },
        { "file:a", "http://www.example.com/test", "file:///a" },
        { "file:c:\\foo\\bar.html", "file:///tmp/mock/path", "file:///c:/foo/bar.html" },
        { "C|", "file://host/dir/file", "file://host/C:" },
        { "C|/foo/bar", "file:///tmp/mock/path", "file:///C:/foo/bar" },
        { "/C|\\foo\\bar", "file:///tmp/mock/path", "file:///C:/foo/bar" },
        { "//C|/foo/bar", "file:///tmp/mock/path", "file:///C:/foo/bar" },
        { "/c:/foo/bar", "file:///c:/baz/qux", "file:///c:/foo/bar" },
        { "/x", "file:///C:/a/b", "file:///C:/x" },
        { "..", "file:///C:/", "file:///C:/" },
        { "x", "file://h/a/b", "file://h/a/x" },
        { "?q", "file://h/a/b", "file://h/a/b?q" },
        { "\\\\server\\file", "file:///tmp/mock/path", "file://server/file" },
    };
    for (const auto& c : cases) {
        std::optional<Url> base;
        if (c.base)
            base = parse_ok(c.base);
        const Url url = parse_ok(c.input, base ? &*base : nullptr);
        EXPECT_EQ(url.href(), c.href) << c.input << " against " << (c.base ? c.base : "nothing");
        EXPECT_EQ(parse_ok(url.href()).href(), url.href());
    }
    EXPECT_FALSE(Url::parse("file://%20/").has_value());
    EXPECT_FALSE(Url::parse("file://a b/").has_value());
}

// ---- Hosts -----------------------------------------------------------------

TEST(UrlHost, Serialisation)
{
    const struct {
        const char* input;
        const char* hostname;
    } cases[] = {
        { "http://[0:0:0:0:0:0:0:1]/", "[::1]" },
        { "http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]" },
        { "http://[1:0:0:0:2:0:0:3]/", "[1::2:0:0:3]" },
        { "http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]" },
        { "http://[1:0:3:4:5:6:7:8]/", "[1:0:3:4:5:6:7:8]" },
        { "http://[::]/", "[::]" },
        { "http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]" },
        { "http://[ABCD::]/", "[abcd::]" },
        { "http://192.168.257/", "192.168.1.1" },
        { "https:///x", "x" },
        { "http://0300.0250.0.1/", "192.168.0.1" },
        { "http://0xC0.0xA8.1/", "192.168.0.1" },
        { "http://4294967295/", "255.255.255.255" },
        { "http://1.2.3.4./", "1.2.3.4" },
        { "http://%31%32%37.0.0.1/", "127.0.0.1" },
        { "http://ExAmPle.CoM/", "example.com" },
        { "http://a_b.example/", "a_b.example" },
        { "http://faß.de/", "xn--fa-hia.de" },
        { "http://Bücher.example/", "xn--bcher-kva.example" },
        { "http://xn--bcher-kva.example/", "xn--bcher-kva.example" },
        { "http://XN--BCHER-KVA.example/", "xn--bcher-kva.example" },
        { "http://☃.net/", "xn--n3h.net" },
        { "http://example.com./", "example.com." },
        { "http://XN--N3H/", "xn--n3h" },
        { "http://XN--MNCHEN-3YA.example/", "xn--mnchen-3ya.example" },
        { "http://xn--zca.example/", "xn--zca.example" },
        { "http://\xF0\x9F\x92\xA9.example/", "xn--ls8h.example" },
        { "http://\xE2\x98\x83'.example/", "xn--'-0xp.example" },
        { "http://xn--'-0xp.example/", "xn--'-0xp.example" },
        { "http://a\xE3\x80\x82"
          "b\xEF\xBC\x8E\xE2\x98\x83\xEF\xBD\xA1"
          "d/",
            "a.b.xn--n3h.d" },
        { "http://\xD8\xA7\xD8\xA8/", "xn--mgbc" },
        { "sc://Ex%41mple/", "Ex%41mple" },
        { "sc://ñ/", "%C3%B1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_ok(c.input).hostname(), c.hostname) << c.input;
}

// Domain to ASCII as the URL Standard asks for it (UTS #46, non-transitional,
// CheckBidi and CheckJoiners on, no hyphen, STD3 or DNS length checks):
// what the web engine makes of the same host. None: the host is refused.
TEST(UrlHost, DomainToAsciiAsTheEngineDoes)
{
    const std::string seventy_a_umlaut = [] {
        std::string s;
        for (int i = 0; i < 70; ++i)
            s += "\xC3\xA4";
        return s;
    }();
    const std::string long_ascii_label(64, 'a');
    const struct {
        std::string host;
        std::optional<std::string> ascii;
    } cases[] = {
        // U+0640 (Arabic tatweel) alone is a valid label in UTS #46.
        { "\xD9\x80.example", "xn--chb.example" },
        // An A-label longer than 63 bytes: DNS length is not checked.
        { seventy_a_umlaut + ".example",
            "xn--4caaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example" },
        { long_ascii_label + ".\xC3\xA4", long_ascii_label + ".xn--4ca" },
        // Hyphens are not checked.
        { "-\xC3\xA4.example", "xn----0fa.example" },
        { "\xC3\xA4-.example", "xn----zfa.example" },
        { "ab--\xC3\xA4.example", "xn--ab---ooa.example" },
        { "-x.xn--zca", "-x.xn--zca" },
        { "x-.\xC3\x9F", "x-.xn--zca" },
        // Empty labels stay.
        { "x..\xC3\x9F", "x..xn--zca" },
        // Mapping: a soft hyphen disappears, full-width letters fold.
        { "a\xC2\xAD"
          "b.example",
            "ab.example" },
        { "\xEF\xBC\xA1\xEF\xBC\xA2.example", "ab.example" },
        { "xn--ls8h.example", "xn--ls8h.example" },
        { "xn--nxa.xn--nxa", "xn--nxa.xn--nxa" },
        // Refused: nothing left, bad Punycode, a joiner out of context,
        // a disallowed code point.
        { "\xC2\xAD", std::nullopt },
        { "xn--", std::nullopt },
        { "xn--a", std::nullopt },
        { "xn--a.\xCE\xB2", std::nullopt },
        { "a\xE2\x80\x8C"
          "b.example",
            std::nullopt },
        { "a\xE2\x80\x8D"
          "b.example",
            std::nullopt },
        { "\xEF\xBF\xBD.example", std::nullopt },
    };
    for (const auto& c : cases) {
        const auto result = Url::parse("http://" + c.host + "/");
        if (!c.ascii) {
            EXPECT_FALSE(result.has_value()) << c.host << " parsed as " << (result ? result->href() : "");
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.host << ": " << result.error();
        EXPECT_EQ(result->hostname(), *c.ascii) << c.host;
        EXPECT_EQ(parse_ok(result->href()).hostname(), *c.ascii) << c.host;
    }
}

// ---- Refused inputs --------------------------------------------------------

TEST(UrlParse, RefusedInputs)
{
    const struct {
        const char* input;
        const char* base;
    } cases[] = {
        { "https://exa mple.com", nullptr },
        { "http://[::1", nullptr },
        { "http://[::1]x/", nullptr },
        { "http://[1:2:3:4:5:6:7:8:9]/", nullptr },
        { "http://[::1.2.3]/", nullptr },
        { "", nullptr },
        { "   ", nullptr },
        { "not a url", nullptr },
        { "/relative", nullptr },
        { "//host/x", nullptr },
        { "x", "about:blank" },
        { "http://", nullptr },
        { "https://", nullptr },
        { "http://192.168.0.257/", nullptr },
        { "http://user@/", nullptr },
        { "http://h:65536/", nullptr },
        { "http://h:99999999999999999999/", nullptr },
        { "http://h:8o/", nullptr },
        { "http://1.2.3.4.5/", nullptr },
        { "http://256.256.256.256/", nullptr },
        { "http://4294967296/", nullptr },
        { "http://0x100000000/", nullptr },
        { "http://a.b.09/", nullptr },
        { "http://a%00b/", nullptr },
        { "http://a%25b/", nullptr },
        { "http://a<b/", nullptr },
        { "http://xn--a.example/", nullptr },
        { "http://xn--abc-.example/", nullptr }, // decodes to ASCII only
        { "http://xn--7ba.example/", nullptr }, // U+00C4, not in its mapped form
        { "http://B\xD8\xA7/", nullptr }, // Bidi rule: left-to-right label with Arabic
        { "http://0\xD8\xA7/", nullptr }, // Bidi rule: starts with a digit
        { "http://\xD8\xA7\xE2\x82\xAC/", nullptr }, // Bidi rule: ends with a currency sign
        { "http://\xEF\xBF\xBD/", nullptr },
        { "sc://a b/", nullptr },
        { "sc://a[b/", nullptr },
    };
    for (const auto& c : cases) {
        std::optional<Url> base;
        if (c.base)
            base = parse_ok(c.base);
        const auto result = Url::parse(c.input, base ? &*base : nullptr);
        EXPECT_FALSE(result.has_value()) << c.input << " parsed as " << (result ? result->href() : "");
    }
}

TEST(UrlParse, ErrorMessageIsShortAndLeavesTheInputOut)
{
    const std::string secret = "s3cr3t-t0ken";
    for (const std::string& input : { "https://exa mple.com/" + secret, "https://user:" + secret + "@/",
             "http://[" + secret + "]/", secret, "http://h:" + secret + "/" }) {
        const auto result = Url::parse(input);
        ASSERT_FALSE(result.has_value()) << input;
        EXPECT_EQ(result.error().rfind("invalid URL: ", 0), 0u) << result.error();
        EXPECT_EQ(result.error().find(secret), std::string::npos) << result.error();
        EXPECT_LT(result.error().size(), 80u) << result.error();
    }
}

// ---- Bytes that are not UTF-8 ----------------------------------------------

TEST(UrlParse, IllFormedUtf8BecomesReplacementCharacters)
{
    // Lone continuation byte, overlong form, encoded surrogate and a sequence
    // cut short by the end: each maximal bad part is one U+FFFD.
    EXPECT_EQ(parse_ok("https://h/a\x80"
                       "b")
                  .pathname(),
        "/a%EF%BF%BDb");
    EXPECT_EQ(parse_ok("https://h/\xC0\xAF").pathname(), "/%EF%BF%BD%EF%BF%BD");
    EXPECT_EQ(parse_ok("https://h/\xED\xA0\x80").pathname(), "/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_EQ(parse_ok("https://h/?\xE2\x82").search(), "?%EF%BF%BD");
    EXPECT_EQ(parse_ok("https://h/#\xF0\x9F\x92").hash(), "#%EF%BF%BD");
    EXPECT_EQ(parse_ok("https://h/\xE2\x82x").pathname(), "/%EF%BF%BDx");
    EXPECT_EQ(parse_ok(std::string("https://h/a\0b", 13)).pathname(), "/a%00b");
    EXPECT_FALSE(Url::parse("https://h\xFF/").has_value());
    EXPECT_FALSE(Url::parse("https://h%FF/").has_value());
}

TEST(UrlParse, ArbitraryBytesDoNotCrashAndHrefReadsBack)
{
    std::mt19937 random(20240517);
    const std::string pieces[] = {
        "http://",
        "https://",
        "file:",
        "file:///",
        "sc:",
        "sc://",
        "blob:",
        "//",
        "/",
        "\\",
        "?",
        "#",
        "@",
        ":",
        "[",
        "]",
        "%",
        "%2e",
        ".",
        "..",
        "::",
        "0x",
        "1",
        "255",
        "a",
        "xn--",
        "\xC3\x9F",
        "\xE2\x98\x83",
        "C:",
        "|",
        " ",
        "\t",
        "\x80",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xEF\xBC\x8E",
        "localhost",
    };
    const Url base = parse_ok("https://base.example/dir/file?q#f");
    for (int i = 0; i < 4000; ++i) {
        std::string input;
        const int parts = int(random() % 12);
        for (int j = 0; j < parts; ++j) {
            if (random() % 3 == 0) {
                input += char(random() % 256);
            } else {
                input += pieces[random() % std::size(pieces)];
            }
        }
        for (const Url* with : { static_cast<const Url*>(nullptr), &base }) {
            const auto result = Url::parse(input, with);
            if (!result)
                continue;
            const auto again = Url::parse(result->href());
            ASSERT_TRUE(again.has_value()) << "input bytes: " << testing::PrintToString(input) << " href "
                                           << result->href() << ": " << again.error();
            EXPECT_EQ(again->href(), result->href()) << "input bytes: " << testing::PrintToString(input);
            (void)result->origin().ascii_serialization();
        }
    }
}

} // namespace
