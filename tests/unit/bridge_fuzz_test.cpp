// Seeded random input for the bridge's router (the relay's whole message),
// the argument decoding (the program's and the message-dialog facility's)
// and the permission check: nothing crashes, nothing throws, and every
// refusal is a clear text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/build_settings.h"
#include "config/permissions.h"
#include "platform/dialog_args.h"
#include "platform/glob.h"
#include "platform/invoke_args.h"
#include "platform/invoke_router.h"
#include "platform/json_write.h"
#include "platform/url_pattern.h"
#include "src/bridge/arguments.h"
#include "src/bridge/commands.h"
#include "src/bridge/conversation_id.h"
#include "src/notifications/truncate.h"

namespace {

using Rng = std::mt19937_64;

// Uniform in 0 to n - 1; for n of zero it answers 0 rather than building a range whose upper end n
// - 1 would wrap around.
size_t below(Rng& rng, size_t n)
{
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}
bool chance(Rng& rng, double p)
{
    return std::bernoulli_distribution(p)(rng);
}

// Uniform choice from items; every caller here passes a non-empty list.
template <typename T> const T& pick(Rng& rng, const std::vector<T>& items)
{
    return items[below(rng, items.size())];
}

// Seeds for generated text: field and command names, near misses that differ in case or a trailing
// space, non-ASCII text, raw high bytes, a NUL, line and quoting characters, and glob and
// command-name metacharacters.
const std::vector<std::string> interesting_texts = {
    "",
    "notice",
    "enabled",
    "conversationId",
    "title",
    "body",
    "id",
    "Body",
    "__proto__",
    "constructor",
    "desktop_notify",
    "대화",
    "😀",
    "\xff",
    "\xe2\x82",
    "\xc0\xaf",
    "\xed\xa0\x80",
    std::string("\0", 1),
    "\n",
    "\"",
    "\\",
    "`",
    "true",
    "1",
    "main",
    "Main",
    "main ",
    "*",
    "?",
    "[",
    "[!]",
    "plugin:",
    "plugin:dialog|message",
    "|",
};

// Each byte is uniform over 0 to 255, so NUL and bytes that are not valid UTF-8 both appear.
std::string random_bytes(Rng& rng, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += static_cast<char>(below(rng, 256));
    return text;
}

std::string random_text(Rng& rng)
{
    // Six shapes, equally likely: a seed, random bytes, a run of seeds, printable ASCII, a long
    // run, or a seed with one byte overwritten.
    switch (below(rng, 6)) {
    case 0: return pick(rng, interesting_texts);
    case 1: return random_bytes(rng, below(rng, 24));
    case 2: {
        std::string text;
        // Up to eleven seeds are joined, so names also appear inside longer texts.
        for (size_t i = below(rng, 12); i > 0; --i)
            text += pick(rng, interesting_texts);
        return text;
    }
    case 3: {
        // Printable ASCII.
        std::string text;
        for (size_t i = below(rng, 40); i > 0; --i)
            text += static_cast<char>(0x20 + below(rng, 0x5F));
        return text;
    }
    // Two percent of the time this is a run of 200000 to 299999 copies of one byte of the literal;
    // otherwise it is up to 299 'x' characters.
    case 4:
        // Occasionally large.
        return chance(rng, 0.02) ? std::string(200000 + below(rng, 100000), "a가\n\""[below(rng, 4)])
                                 : std::string(below(rng, 300), 'x');
    default: {
        std::string text = pick(rng, interesting_texts);
        // Half the time, one byte of a non-empty seed is replaced with any byte.
        if (!text.empty() && chance(rng, 0.5))
            text[below(rng, text.size())] = static_cast<char>(below(rng, 256));
        return text;
    }
    }
}

nlohmann::json random_json(Rng& rng, int depth)
{
    // Past depth 6 only kinds 0 to 6 are drawn, and all of them are scalars, so nesting stops: at
    // depth 7, below(rng, 7) never reaches the array and object kinds 7 to 9.
    const size_t kind = depth > 6 ? below(rng, 7) : below(rng, 10);
    switch (kind) {
    case 0: return nullptr;
    case 1: return chance(rng, 0.5);
    case 2: return static_cast<int64_t>(rng());
    // The signed and unsigned kinds both use all 64 bits of a draw, so values above the signed
    // maximum appear.
    case 3: return static_cast<uint64_t>(rng());
    case 4: {
        // Edge values: both zeros, magnitudes near the limits, the smallest subnormal, and a few
        // ordinary values.
        const double values[] = { 0.0, -0.0, 1.5, 1e300, -1e-300, 5e-324, 1.0, 123456.789, 1e16, 1e-6 };
        return chance(rng, 0.5) ? values[below(rng, std::size(values))]
                                : std::uniform_real_distribution<double>(-1e20, 1e20)(rng);
    }
    case 5:
    case 6: return random_text(rng);
    case 7:
    case 8: {
        nlohmann::json array = nlohmann::json::array();
        for (size_t i = below(rng, 5); i > 0; --i)
            array.push_back(random_json(rng, depth + 1));
        return array;
    }
    default: {
        nlohmann::json object = nlohmann::json::object();
        for (size_t i = below(rng, 5); i > 0; --i)
            object[random_text(rng)] = random_json(rng, depth + 1);
        return object;
    }
    }
}

// A notice that is nearly right, so that decoding gets past the first check.
nlohmann::json near_notice(Rng& rng)
{
    nlohmann::json notice
        = { { "conversationId", random_text(rng) }, { "title", random_text(rng) }, { "body", random_text(rng) } };
    // Half the time the notice gets one flaw: a field removed, an extra key, one field given any
    // JSON, or the whole notice replaced by an array of up to five mostly-text items.
    if (chance(rng, 0.5)) {
        switch (below(rng, 4)) {
        case 0: notice.erase(pick(rng, std::vector<std::string> { "conversationId", "title", "body" })); break;
        case 1: notice[random_text(rng)] = random_json(rng, 3); break;
        case 2:
            notice[pick(rng, std::vector<std::string> { "conversationId", "title", "body" })] = random_json(rng, 3);
            break;
        default: {
            nlohmann::json array = nlohmann::json::array();
            for (size_t i = below(rng, 6); i > 0; --i)
                array.push_back(chance(rng, 0.8) ? nlohmann::json(random_text(rng)) : random_json(rng, 3));
            return array;
        }
        }
    }
    return notice;
}

// A deeply nested value, parsed from text as the bridge would parse it.
nlohmann::json deep_json(Rng& rng)
{
    // Nesting runs 1000 to 50999 levels deep, either all arrays or all single-key objects around
    // the number 1; the text is well-formed, so parse does not throw.
    const size_t depth = 1000 + below(rng, 50000);
    const bool arrays = chance(rng, 0.5);
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += arrays ? "[" : "{\"k\":";
    text += "1";
    for (size_t i = 0; i < depth; ++i)
        text += arrays ? "]" : "}";
    return nlohmann::json::parse(text);
}

platform::InvokePayload random_payload(Rng& rng)
{
    // Eight percent of payloads are raw bytes, and a tenth of the rest are any JSON value;
    // otherwise the payload is an argument object in which notice and enabled each appear with
    // chance 0.7, and up to two random keys may overwrite them.
    if (chance(rng, 0.08)) {
        std::vector<uint8_t> bytes(below(rng, 64));
        for (auto& byte : bytes)
            byte = static_cast<uint8_t>(below(rng, 256));
        return bytes;
    }
    if (chance(rng, 0.1))
        return random_json(rng, 0);
    nlohmann::json args = nlohmann::json::object();
    if (chance(rng, 0.7))
        args["notice"]
            = chance(rng, 0.6) ? near_notice(rng) : (chance(rng, 0.01) ? deep_json(rng) : random_json(rng, 1));
    if (chance(rng, 0.7))
        args["enabled"] = chance(rng, 0.3) ? nlohmann::json(chance(rng, 0.5)) : random_json(rng, 1);
    for (size_t i = below(rng, 3); i > 0; --i)
        args[random_text(rng)] = random_json(rng, 1);
    return args;
}

// Each case runs a fixed number of inputs; the sequence is fixed by its seed.

TEST(BridgeFuzz, ArgumentDecodingAlwaysAnswersWithAValueOrAClearText)
{
    // A fixed seed replays the same 20000 inputs, so a failure can be reproduced.
    Rng rng(0x5eed'0001);
    size_t iterations = 0;
    while (iterations < 20000) {
        ++iterations;
        const platform::InvokePayload payload = random_payload(rng);
        // Mostly a real command name; random names check that the name is echoed into the refusal
        // as given.
        const std::string command = chance(rng, 0.8)
            ? std::string(pick(
                rng, std::vector<std::string_view>(quillaberg::commands::all.begin(), quillaberg::commands::all.end())))
            : random_text(rng);
        // Every refusal must begin with this prefix and add a reason after it.
        const std::string prefix_notice = "invalid args `notice` for command `" + command + "`: ";
        const std::string prefix_enabled = "invalid args `enabled` for command `" + command + "`: ";

        // A decoded notice must repeat the payload, either as an object with exactly its three
        // fields or as an array of exactly three items whose first is the id; a refusal must carry
        // the prefix, and a decoded enabled must be the payload's value unchanged.
        ASSERT_NO_THROW({
            auto notice = quillaberg::read_notice(payload, command);
            if (notice) {
                const auto& args = std::get<nlohmann::json>(payload);
                const auto& value = args.at("notice");
                if (value.is_object()) {
                    ASSERT_EQ(value.size(), 3u);
                    EXPECT_EQ(value.at("conversationId"), notice->conversation_id);
                    EXPECT_EQ(value.at("title"), notice->title);
                    EXPECT_EQ(value.at("body"), notice->body);
                } else {
                    ASSERT_TRUE(value.is_array());
                    ASSERT_EQ(value.size(), 3u);
                    EXPECT_EQ(value[0], notice->conversation_id);
                }
                // The rule never throws, whatever the id holds.
                (void)quillaberg::is_valid_conversation_id(notice->conversation_id);
                // Cutting to 80 characters never lengthens the title.
                EXPECT_LE(quillaberg::truncate_chars(notice->title, 80).size(), notice->title.size());
            } else {
                ASSERT_EQ(notice.error().rfind(prefix_notice, 0), 0u) << notice.error();
                EXPECT_GT(notice.error().size(), prefix_notice.size());
            }

            auto enabled = quillaberg::read_enabled(payload, command);
            if (enabled) {
                EXPECT_EQ(std::get<nlohmann::json>(payload).at("enabled"), *enabled);
            } else {
                ASSERT_EQ(enabled.error().rfind(prefix_enabled, 0), 0u) << enabled.error();
                EXPECT_GT(enabled.error().size(), prefix_enabled.size());
            }
        });
    }
    RecordProperty("iterations", static_cast<int>(iterations));
}

TEST(BridgeFuzz, DescriptionsAndJsonTextStayWellFormed)
{
    Rng rng(0x5eed'0002);
    size_t iterations = 0;
    while (iterations < 10000) {
        ++iterations;
        const nlohmann::json value = random_json(rng, 0);
        const std::string text = chance(rng, 0.5) ? random_text(rng) : random_bytes(rng, below(rng, 64));
        // Every value gets a non-empty description and every quoted text is wrapped in double
        // quotes; the JSON string writer's output parses, and writing the parsed string again
        // gives the same text; truncation yields a prefix no longer than the input.
        ASSERT_NO_THROW({
            EXPECT_FALSE(platform::describe_json_value(value).empty());
            const std::string quoted = platform::quote_debug(text);
            ASSERT_GE(quoted.size(), 2u);
            EXPECT_EQ(quoted.front(), '"');
            EXPECT_EQ(quoted.back(), '"');

            // The JSON string writer always gives JSON that reads back, and
            // gives back valid UTF-8 unchanged.
            std::string json;
            platform::append_json_string(json, text);
            auto parsed = nlohmann::json::parse(json, nullptr, false);
            ASSERT_FALSE(parsed.is_discarded()) << json;
            std::string reencoded;
            platform::append_json_string(reencoded, parsed.get<std::string>());
            EXPECT_EQ(reencoded, json);

            const size_t max = below(rng, 200);
            const std::string cut = quillaberg::truncate_chars(text, max);
            EXPECT_EQ(text.rfind(cut, 0), 0u);
            EXPECT_LE(cut.size(), text.size());
        });
    }
}

// Whether a page at `url` may call a granted command from window "main":
// exactly the service's and the development server's scheme, host and port.
bool expected_admitted_page(const platform::Url& url)
{
    // Parsed once; the build constants must be valid URLs for the dereference to hold.
    static const auto service = *platform::Url::parse(quillaberg::build::service_origin);
    static const auto dev = *platform::Url::parse(quillaberg::build::dev_address);
    // Scheme, host and port must all match one origin, while path and query are ignored, and a URL
    // with no host never matches; for example, a blob URL wrapping the service origin fails on the
    // scheme.
    for (const auto* origin : { &service, &dev }) {
        if (url.scheme() == origin->scheme() && url.host() && origin->host() && *url.host() == *origin->host()
            && url.port() == origin->port())
            return true;
    }
    return false;
}

std::string random_page(Rng& rng)
{
    // The two admitted origins, plus near misses: other hosts, opaque and file schemes, a blob URL
    // wrapping the service origin, and a loopback address written in IPv6.
    const std::vector<std::string> bases = {
        std::string(quillaberg::build::service_origin),
        std::string(quillaberg::build::dev_address),
        "http://127.0.0.1:3000",
        "https://evil.test",
        "about:blank",
        "data:text/html,x",
        "blob:" + std::string(quillaberg::build::service_origin) + "/x",
        "file:///etc/passwd",
        "http://[::1]:3000",
    };
    std::string page = pick(rng, bases);
    // Five equally likely edits: none, an added path, a query and fragment, one byte overwritten,
    // or random text, which often fails to parse.
    switch (below(rng, 5)) {
    case 0: break;
    case 1: page += "/" + random_text(rng); break;
    case 2: page += "?" + random_text(rng) + "#" + random_text(rng); break;
    case 3:
        if (!page.empty())
            page[below(rng, page.size())] = static_cast<char>(below(rng, 256));
        break;
    default: page = random_text(rng);
    }
    return page;
}

TEST(BridgeFuzz, PermissionCheckAdmitsExactlyTheGrantedCallsAndRefusesTheRestByName)
{
    auto authority = quillaberg::command_authority();
    ASSERT_TRUE(authority) << authority.error();
    std::vector<std::string> granted(quillaberg::commands::all.begin(), quillaberg::commands::all.end());
    // The message dialog facility's command is granted beside the program's own.
    granted.push_back("plugin:dialog|message");
    const std::vector<std::string> frontends
        = { std::string(quillaberg::build::service_origin) + "/", std::string(quillaberg::build::dev_address) };

    Rng rng(0x5eed'0003);
    size_t iterations = 0;
    size_t admitted = 0;
    while (iterations < 8000) {
        ++iterations;
        std::string command = pick(rng, granted);
        // Forty percent of commands are spoiled; a spoiled name that still equals a granted one
        // counts as granted, since the expectation checks membership.
        if (chance(rng, 0.4)) {
            if (chance(rng, 0.5) && !command.empty())
                command[below(rng, command.size())] = static_cast<char>(below(rng, 256));
            else
                command = random_text(rng);
        }
        const std::string window = chance(rng, 0.7) ? "main" : random_text(rng);
        auto page = platform::Url::parse(random_page(rng));
        // Unparseable pages are skipped but still use up an iteration.
        if (!page)
            continue;
        auto frontend = platform::Url::parse(pick(rng, frontends));
        ASSERT_TRUE(frontend);

        // A call is admitted only for a granted name, from window main, on an admitted origin;
        // every refusal is the one fixed text naming the command.
        ASSERT_NO_THROW({
            const auto context = platform::acl::decide_context(*page, std::nullopt, *frontend, {});
            auto result = authority->check(command, window, window, context);
            const bool should_admit = std::find(granted.begin(), granted.end(), command) != granted.end()
                && window == "main" && expected_admitted_page(*page);
            ASSERT_EQ(static_cast<bool>(result), should_admit)
                << command << " from " << page->href() << " in " << window;
            if (result) {
                ++admitted;
                EXPECT_FALSE(result->empty());
            } else {
                EXPECT_EQ(result.error(), "Command " + command + " not allowed by ACL");
            }
        });
    }
    // Shows that the generator reaches the admitting path at least once.
    EXPECT_GT(admitted, 0u);
}

TEST(BridgeFuzz, PatternsCompileOrRefuseAndNeverMisbehave)
{
    Rng rng(0x5eed'0004);
    // Wildcards in each place a pattern allows: subdomain, port, path, query and fragment, plus
    // the form that matches everything.
    const std::vector<std::string> pattern_bases
        = { "https://example.com/*", "http://localhost:3000/*", "*://*/*", "https://*.example.com:*/a/*?q=*#*" };
    size_t iterations = 0;
    while (iterations < 2000) {
        ++iterations;
        std::string text = pick(rng, pattern_bases);
        if (chance(rng, 0.7)) {
            // Seventy percent of patterns get one to four bytes overwritten; the rest are random
            // text.
            for (size_t i = below(rng, 4) + 1; i > 0 && !text.empty(); --i)
                text[below(rng, text.size())] = static_cast<char>(below(rng, 256));
        } else {
            text = random_text(rng);
        }
        auto page = platform::Url::parse(random_page(rng));
        // A pattern either compiles and matches without throwing, or is refused with the fixed
        // prefix; globs behave likewise, with a non-empty refusal.
        ASSERT_NO_THROW({
            auto pattern = platform::UrlPattern::compile(text);
            if (pattern) {
                if (page)
                    (void)pattern->matches(*page);
            } else {
                EXPECT_EQ(pattern.error().rfind("invalid URL pattern `", 0), 0u);
            }
            auto glob = platform::GlobPattern::compile(random_text(rng));
            if (glob)
                (void)glob->matches(random_text(rng));
            else
                EXPECT_FALSE(glob.error().empty());
        });
    }
}

// A relay message near a valid one: the sender's origin, then the call.
std::string random_message(Rng& rng, const std::string& page_origin)
{
    // The call holds a command, mostly a real one or the dialog command, and then bytes, args or
    // neither.
    nlohmann::json call = nlohmann::json::object();
    std::vector<std::string> commands(quillaberg::commands::all.begin(), quillaberg::commands::all.end());
    commands.push_back(platform::message_dialog_command);
    call["command"] = chance(rng, 0.85) ? nlohmann::json(pick(rng, commands)) : random_json(rng, 2);
    // One in ten calls carries bytes drawn from the base64 alphabet instead of args; 90 percent of
    // the rest carry args, so about 9 percent carry neither.
    if (chance(rng, 0.1)) {
        std::string bytes;
        for (size_t i = below(rng, 12); i > 0; --i)
            bytes += "ABab+/09="[below(rng, 9)];
        call["bytes"] = bytes;
    } else if (chance(rng, 0.9)) {
        nlohmann::json args = chance(rng, 0.5) ? nlohmann::json::object() : random_json(rng, 1);
        // Half of the object args get dialog fields, with mostly valid button names and one name
        // in the wrong case.
        if (args.is_object() && chance(rng, 0.5)) {
            args["message"] = chance(rng, 0.7) ? nlohmann::json(random_text(rng)) : random_json(rng, 2);
            if (chance(rng, 0.5))
                args["buttons"] = chance(rng, 0.5)
                    ? nlohmann::json(pick(rng, std::vector<std::string> { "Ok", "OkCancel", "YesNo", "ok" }))
                    : random_json(rng, 2);
        }
        call["args"] = args;
    }
    if (chance(rng, 0.05))
        call[random_text(rng)] = random_json(rng, 2);
    // The claimed origin is the page's own 85 percent of the time, else random text.
    std::string origin = chance(rng, 0.85) ? page_origin : random_text(rng);
    // Invalid UTF-8 in strings is replaced while dumping, so dump never throws.
    std::string text = origin + "\n" + call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // In one message in ten, one byte is overwritten anywhere, possibly the separator or part of
    // the JSON.
    if (chance(rng, 0.1) && !text.empty())
        text[below(rng, text.size())] = static_cast<char>(below(rng, 256));
    return text;
}

TEST(BridgeFuzz, TheRouterHandsOnOnlyAdmittedCallsAndRefusesEveryOtherOnce)
{
    auto authority = quillaberg::command_authority();
    ASSERT_TRUE(authority) << authority.error();
    const std::optional<platform::Url> frontend = platform::Url::parse(quillaberg::build::dev_address).value();

    Rng rng(0x5eed'0005);
    size_t handed = 0;
    for (size_t iteration = 0; iteration < 6000; ++iteration) {
        std::optional<platform::Url> page;
        // An unparseable page leaves the sender with no page, and its claimed origin becomes null.
        if (auto parsed = platform::Url::parse(random_page(rng)))
            page = std::move(parsed).value();
        const std::string window = chance(rng, 0.85) ? "main" : random_text(rng);
        const std::string message
            = random_message(rng, page ? page->origin().ascii_serialization() : std::string("null"));
        // With no newline, substr takes the whole message as the origin.
        const std::string sender_origin = message.substr(0, message.find('\n'));

        int answers = 0;
        int handled = 0;
        std::string refusal;
        // Whatever reaches a handler must come from window main, on an admitted page whose origin
        // equals the claimed one.
        auto check_admitted = [&] {
            ASSERT_TRUE(page);
            EXPECT_EQ(window, "main");
            EXPECT_EQ(page->origin().ascii_serialization(), sender_origin);
            EXPECT_TRUE(expected_admitted_page(*page)) << page->href();
        };
        // Only the program's own commands may reach this handler; its argument decoding may
        // refuse, but only with the fixed prefix.
        platform::CommandHandler app = [&](platform::Invoke& invoke) {
            ++handled;
            check_admitted();
            EXPECT_NE(std::find(quillaberg::commands::all.begin(), quillaberg::commands::all.end(), invoke.command),
                quillaberg::commands::all.end());
            auto enabled = quillaberg::read_enabled(invoke.payload, invoke.command);
            if (!enabled) {
                EXPECT_EQ(enabled.error().rfind("invalid args `enabled` for command `", 0), 0u);
            }
            return true;
        };
        platform::FacilityHandlers facilities;
        facilities[platform::message_dialog_command] = [&](platform::Invoke& invoke) {
            ++handled;
            check_admitted();
            auto args = platform::decode_message_dialog_args(invoke.payload);
            if (!args) {
                EXPECT_EQ(args.error().rfind("invalid args `", 0), 0u) << args.error();
            }
            return true;
        };
        // Sender and routes hold pointers to these locals, which outlive the call.
        const platform::InvokeSender sender { &page, window, window };
        const platform::InvokeRoutes routes { &*authority, &frontend, &app, &facilities };
        // The responder counts answers, and each one must be a rejection.
        ASSERT_NO_THROW(platform::route_invoke_message(message, sender, routes, platform::WebviewWindow(nullptr),
            platform::InvokeResponder::to_callback([&](bool resolved, std::string text) {
                ++answers;
                EXPECT_FALSE(resolved);
                refusal = std::move(text);
            })));
        // Each message ends exactly once: it is either handed to one handler or refused.
        ASSERT_EQ(handled + answers, 1) << message;
        if (answers) {
            // Refusals begin with one of two fixed openings.
            EXPECT_TRUE(refusal.starts_with("invalid call") || refusal.starts_with("Command ")) << refusal;
        } else {
            ++handed;
        }
    }
    // At least one message must get through, so the admitting path is exercised.
    EXPECT_GT(handed, 0u);
}

} // namespace
