// libFuzzer target for what the page controls on its way into the program:
// the relay's whole message through the bridge's router, the arguments of a
// call (the program's and the message-dialog facility's), the command name,
// the page address and the window label, plus the pattern compilers and the
// text helpers. The first
// byte chooses the road; the rest is split at line feeds where a road needs
// several inputs. Every road checks its own promises and traps when one
// breaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/build_settings.h"
#include "config/commands.h"
#include "config/permissions.h"
#include "platform/dialog_args.h"
#include "platform/glob.h"
#include "platform/invoke_args.h"
#include "platform/invoke_router.h"
#include "platform/json_write.h"
#include "platform/url_pattern.h"
#include "src/bridge/arguments.h"
#include "src/bridge/conversation_id.h"
#include "src/notifications/truncate.h"

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A prefix longer than the text makes substr return the whole shorter text, which compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Makes at most parts - 1 cuts and pads with empty views: "a\nb" into 4 gives {"a","b","",""}, and
// "a\nb\nc\nd" into 3 gives {"a","b","c\nd"}.
std::vector<std::string_view> split(std::string_view text, size_t parts)
{
    std::vector<std::string_view> out;
    while (out.size() + 1 < parts) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos)
            break;
        out.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    out.push_back(text);
    while (out.size() < parts)
        out.push_back({});
    return out;
}

void arguments_road(std::string_view data, bool as_bytes)
{
    // The payload starts as raw bytes; in JSON mode, text that does not parse ends the road,
    // because parse with exceptions off returns a discarded value.
    platform::InvokePayload payload = std::vector<uint8_t>(data.begin(), data.end());
    if (!as_bytes) {
        auto parsed = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
        if (parsed.is_discarded())
            return;
        payload = std::move(parsed);
    }
    for (std::string_view command : quillaberg::commands::all) {
        auto notice = quillaberg::read_notice(payload, command);
        if (notice) {
            // A notice must never be read out of a byte payload.
            require(!as_bytes);
            (void)quillaberg::is_valid_conversation_id(notice->conversation_id);
            const std::string title = quillaberg::truncate_chars(notice->title, 80);
            // Truncating to 80 characters must give a prefix of the title.
            require(starts_with(notice->title, title));
        } else {
            // Each refusal must start with the fixed text naming the argument and the command.
            require(starts_with(notice.error(), "invalid args `notice` for command `" + std::string(command) + "`: "));
        }
        auto enabled = quillaberg::read_enabled(payload, command);
        if (!enabled)
            require(
                starts_with(enabled.error(), "invalid args `enabled` for command `" + std::string(command) + "`: "));
    }
    if (const auto* json = std::get_if<nlohmann::json>(&payload))
        require(!platform::describe_json_value(*json).empty());
}

// An independent oracle: scheme, present hosts and port must all agree, compared without the
// authority's own code.
bool same_tuple(const platform::Url& a, const platform::Url& b)
{
    return a.scheme() == b.scheme() && a.host() && b.host() && *a.host() == *b.host() && a.port() == b.port();
}

void permission_road(std::string_view data)
{
    // Built once and shared by every input; a failure to build traps on the first input.
    static const auto authority = quillaberg::command_authority();
    static const auto service = platform::Url::parse(quillaberg::build::service_origin);
    static const auto dev = platform::Url::parse(quillaberg::build::dev_address);
    require(authority && service && dev);

    // Parts are command, page address, window label and a selector: an empty fourth part picks the
    // service origin as the frontend, anything else the dev address.
    const auto parts = split(data, 4);
    const std::string command(parts[0]);
    const std::string window(parts[2]);
    auto page = platform::Url::parse(parts[1]);
    if (!page)
        return;
    const auto& frontend = parts[3].empty() ? *service : *dev;
    const auto context = platform::acl::decide_context(*page, std::nullopt, frontend, {});
    auto result = authority->check(command, window, window, context);

    bool granted = command == "plugin:dialog|message";
    for (std::string_view name : quillaberg::commands::all)
        granted = granted || command == name;
    // The expectation ignores the chosen frontend, so both contexts must give the same grant: a
    // listed command, a window labelled exactly "main", and a page on the service's or dev
    // address's tuple.
    const bool expected = granted && window == "main" && (same_tuple(*page, *service) || same_tuple(*page, *dev));
    require(static_cast<bool>(result) == expected);
    // The refusal text must match exactly, with the command inserted verbatim.
    if (!result)
        require(result.error() == "Command " + command + " not allowed by ACL");
}

void pattern_road(std::string_view data)
{
    // Parts are the pattern text, a URL to match, and a candidate text for the glob.
    const auto parts = split(data, 3);
    auto pattern = platform::UrlPattern::compile(parts[0]);
    if (pattern) {
        // Compiled components hold nothing but literal text and "*".
        for (const std::string* component : { &pattern->pathname(), &pattern->search(), &pattern->hash() })
            require(component->find_first_of(":(){}+\\?#") == std::string::npos);
        if (auto url = platform::Url::parse(parts[1])) {
            const bool matched = pattern->matches(*url);
            // A literal scheme and host admit only that scheme and host.
            if (matched && pattern->protocol().find('*') == std::string::npos)
                require(url->scheme() == pattern->protocol());
        }
    } else {
        require(starts_with(pattern.error(), "invalid URL pattern `"));
    }
    // The same text is also compiled as a glob.
    auto glob = platform::GlobPattern::compile(parts[0]);
    if (glob) {
        (void)glob->matches(parts[2]);
        // A pattern without wildcards or classes matches exactly itself.
        if (parts[0].find_first_of("*?[") == std::string_view::npos)
            require(glob->matches(parts[0]) && glob->matches(parts[2]) == (parts[0] == parts[2]));
    } else {
        require(!glob.error().empty());
    }
}

void text_road(std::string_view data)
{
    std::string json;
    // The writer's output must parse back as a JSON string, and writing that string again must
    // give byte-identical text.
    platform::append_json_string(json, data);
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    require(!parsed.is_discarded() && parsed.is_string());
    std::string again;
    platform::append_json_string(again, parsed.get_ref<const std::string&>());
    require(again == json);

    const std::string quoted = platform::quote_debug(data);
    require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');

    for (size_t max : { size_t { 0 }, size_t { 1 }, size_t { 80 }, size_t { 180 } }) {
        const std::string cut = quillaberg::truncate_chars(data, max);
        // Truncation gives a prefix of at most four bytes per character; with max 0 it must be
        // empty.
        require(starts_with(data, cut) && cut.size() <= max * 4);
    }
    const bool valid = quillaberg::is_valid_conversation_id(data);
    // An accepted id is never empty and never longer than 64 bytes.
    require(!valid || (!data.empty() && data.size() <= 64));
}

void dialog_arguments_check(const platform::InvokePayload& payload)
{
    auto args = platform::decode_message_dialog_args(payload);
    // Success needs a JSON payload and a non-empty affirmative answer; each refusal names the
    // argument and the message command.
    if (args)
        require(std::holds_alternative<nlohmann::json>(payload) && !args->affirmative_answer.empty());
    else
        require(starts_with(args.error(), "invalid args `")
            && args.error().find("` for command `message`: ") != std::string::npos);
}

// A relay message as the page can send it, for a committed page and window:
// "<page>\n<window>\n<origin>\n<JSON>".
void router_road(std::string_view data)
{
    static const auto authority = quillaberg::command_authority();
    // The dev address is the frontend for every router input.
    static const std::optional<platform::Url> frontend = platform::Url::parse(quillaberg::build::dev_address).value();
    require(static_cast<bool>(authority));

    const auto parts = split(data, 3);
    std::optional<platform::Url> page;
    if (auto parsed = platform::Url::parse(parts[0]))
        page = std::move(parsed).value();
    const std::string window(parts[1]);
    const std::string_view message = parts[2];
    // The sender's origin is the message's first line; the JSON after it is left to the router.
    const std::string sender_origin(message.substr(0, message.find('\n')));

    int answers = 0;
    int handled = 0;
    bool resolved_any = false;
    // Any call that reaches a handler must come from the "main" window, with a parsed page whose
    // origin is exactly the sender's origin line, and must be granted for that page.
    auto admitted_here = [&](const std::string& command) {
        require(window == "main" && page && page->origin().ascii_serialization() == sender_origin);
        require(
            authority->check(command, window, window, platform::acl::decide_context(*page, std::nullopt, frontend, {}))
                .has_value());
    };
    // Only listed commands may arrive; the argument readers run on them for coverage, and their
    // results are dropped.
    platform::CommandHandler app = [&](platform::Invoke& invoke) {
        ++handled;
        admitted_here(invoke.command);
        bool known = false;
        for (std::string_view name : quillaberg::commands::all)
            known = known || invoke.command == name;
        require(known);
        (void)quillaberg::read_notice(invoke.payload, invoke.command);
        (void)quillaberg::read_enabled(invoke.payload, invoke.command);
        return true;
    };
    platform::FacilityHandlers facilities;
    facilities[platform::message_dialog_command] = [&](platform::Invoke& invoke) {
        ++handled;
        admitted_here(invoke.command);
        dialog_arguments_check(invoke.payload);
        return true;
    };
    // The page goes in as a pointer to an optional that may be empty; one label serves as both
    // window labels, as in the check above.
    const platform::InvokeSender sender { &page, window, window };
    const platform::InvokeRoutes routes { &*authority, &frontend, &app, &facilities };
    // A null window handle, so no real web view is touched.
    platform::route_invoke_message(message, sender, routes, platform::WebviewWindow(nullptr),
        platform::InvokeResponder::to_callback([&](bool resolved, std::string text) {
            ++answers;
            resolved_any = resolved_any || resolved;
            require(!text.empty());
        }));
    // A call reaches one handler, or is refused once; the router itself never resolves.
    require(handled + answers == 1 && !resolved_any);
}

void dialog_road(std::string_view data)
{
    auto parsed = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    // Text that is not JSON is checked as raw bytes, where dialog_arguments_check requires a
    // refusal.
    if (parsed.is_discarded())
        dialog_arguments_check(std::vector<uint8_t>(data.begin(), data.end()));
    else
        dialog_arguments_check(parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    // The first byte picks the road: 12 gives 12 % 7 = 5, the router; 6, 13, and so on fall to the
    // dialog road.
    switch (bytes[0] % 7) {
    case 0: arguments_road(data, false); break;
    case 1: arguments_road(data, true); break;
    case 2: permission_road(data); break;
    case 3: pattern_road(data); break;
    case 4: text_road(data); break;
    case 5: router_road(data); break;
    default: dialog_road(data); break;
    }
    return 0;
}
