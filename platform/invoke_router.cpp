/*
 * Turns one relay message into a decoded call and hands it on. decode_invoke_message splits off
 * the origin prefix, replaces lone surrogate escapes, parses the JSON with a depth bound and
 * checks the envelope. It then requires that the sender's origin equals the committed page's and
 * that the permissions admit the command. Only after that does it decode the payload.
 * route_invoke_message rejects through the responder on any refusal, and otherwise hands "plugin:"
 * names to the facility map and every other name to the command handler.
 */
#include "platform/invoke_router.h"

#include <stdexcept>

#include "platform/json_surrogates.h"

namespace platform {

namespace {

const char* const invalid_call = "invalid call";
// Given only when the parse throws, whether the text is not JSON or the depth callback aborted it.
const char* const unreadable_call = "invalid call: the message is not JSON or nests too deeply";

// Index of c in the standard base64 alphabet, 0 to 63; -1 for anything else, including '=', which
// decode_base64 handles before calling this.
int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The call envelope: "command" and at most one of "args" and "bytes".
bool well_formed_envelope(const nlohmann::json& message)
{
    if (!message.is_object())
        return false;
    auto command = message.find("command");
    if (command == message.end() || !command->is_string())
        return false;
    const bool args = message.contains("args");
    const bool bytes = message.contains("bytes");
    // One key for the command plus one for the payload if present. With both args and bytes the
    // size is 3 and the second test fails too. Example: {"command":"x","extra":1} has size 2 but
    // no payload key, so it is refused.
    return message.size() == size_t(1) + (args || bytes ? 1 : 0) && !(args && bytes);
}

} // namespace

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text)
{
    // Only whole groups of four are accepted, so unpadded "QQ" is refused here.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    // Upper bound; each padding character in the last group drops one byte from it.
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding only at the end of the last group, at most two.
            if (c == '=' && last && j >= 2) {
                values[j] = 0;
                ++padding;
                continue;
            }
            // A data character after '=' in the same group, as in "QQ=A", is refused. An '='
            // outside the last group reaches base64_value and gives -1.
            if (padding)
                return std::nullopt;
            values[j] = base64_value(c);
            if (values[j] < 0)
                return std::nullopt;
        }
        // Four 6-bit values form 24 bits, emitted high byte first. Example: "TWE=" gives 19, 22, 4
        // and 0, so the bytes are 77 and 97, and the one pad drops the third.
        const uint32_t group
            = uint32_t(values[0]) << 18 | uint32_t(values[1]) << 12 | uint32_t(values[2]) << 6 | uint32_t(values[3]);
        out.push_back(uint8_t(group >> 16));
        if (padding < 2)
            out.push_back(uint8_t(group >> 8));
        if (padding < 1)
            out.push_back(uint8_t(group));
    }
    return out;
}

Result<DecodedCall> decode_invoke_message(std::string_view message, const InvokeSender& sender,
    const acl::CommandAuthority* authority, const std::optional<Url>& frontend_url)
{
    // The origin is everything before the first newline, so a newline later inside the JSON text
    // does not disturb the split.
    const size_t newline = message.find('\n');
    if (newline == std::string_view::npos)
        return make_error(invalid_call);
    const std::string_view sender_origin = message.substr(0, newline);

    nlohmann::json call;
    try {
        // Nesting is bounded like the usual JSON readers bound it, so that no
        // later copy or walk of a page's arguments can exhaust the stack.
        // A page's text may hold half of an emoji; it arrives as U+FFFD, as
        // a browser would show it.
        call = nlohmann::json::parse(replace_lone_surrogate_escapes(message.substr(newline + 1)),
            [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                // Throwing aborts the parse; the catch below turns it into the unreadable-call
                // refusal.
                if (depth > max_invoke_message_depth)
                    throw std::length_error("recursion limit exceeded");
                return true;
            });
    } catch (const std::exception&) {
        return make_error(unreadable_call);
    }
    if (!well_formed_envelope(call))
        return make_error(invalid_call);
    DecodedCall decoded;
    // well_formed_envelope has already checked that this is a string, so get cannot throw.
    decoded.command = call["command"].get<std::string>();

    // The page that made the call must still be the committed one: a call
    // sent just before a navigation must not run under the next page's name.
    const std::optional<Url>* page = sender.committed_url;
    // No pointer, no commit yet, a differing origin text or no authority all give the permissions'
    // refusal text, not "invalid call".
    if (!page || !*page || (*page)->origin().ascii_serialization() != sender_origin || !authority)
        return make_error(acl::CommandAuthority::refusal_text(decoded.command));
    // The context is judged from the committed address, not from the origin text the message
    // carried.
    const acl::PageContext context = acl::decide_context(**page, std::nullopt, frontend_url, {});
    auto admitted = authority->check(decoded.command, sender.window_label, sender.webview_label, context);
    if (!admitted)
        return make_error(admitted.error());

    // The payload is decoded only after the call is admitted. The bytes must be strict base64
    // text, or the call counts as malformed; with neither key the handler sees an empty object.
    if (auto bytes = call.find("bytes"); bytes != call.end()) {
        if (!bytes->is_string())
            return make_error(invalid_call);
        auto decoded_bytes = decode_base64(bytes->get_ref<const std::string&>());
        if (!decoded_bytes)
            return make_error(invalid_call);
        decoded.payload = std::move(*decoded_bytes);
    } else if (auto args = call.find("args"); args != call.end()) {
        decoded.payload = std::move(*args);
    } else {
        decoded.payload = nlohmann::json::object();
    }
    return decoded;
}

void route_invoke_message(std::string_view message, const InvokeSender& sender, const InvokeRoutes& routes,
    WebviewWindow window, InvokeResponder responder)
{
    // Static, so that the reference passed on still refers to something when no front-end address
    // is configured.
    static const std::optional<Url> no_frontend;
    auto decoded = decode_invoke_message(
        message, sender, routes.authority, routes.frontend_url ? *routes.frontend_url : no_frontend);
    if (!decoded) {
        responder.reject(decoded.error());
        return;
    }
    // Copied before decoded->command is moved into invoke; it serves the lookup and the not-found
    // text.
    const std::string command = decoded->command;
    // The responder is copied, not moved. Both copies share one state, so the reject below is
    // dropped if the handler already answered.
    Invoke invoke { std::move(decoded->command), std::move(decoded->payload), std::move(window), responder };
    bool handled = false;
    // A "plugin:" name never reaches the command handler, even when no facility handler matches
    // it.
    if (command.starts_with("plugin:")) {
        if (routes.facility_handlers) {
            if (auto it = routes.facility_handlers->find(command); it != routes.facility_handlers->end() && it->second)
                handled = it->second(invoke);
        }
    } else if (routes.command_handler && *routes.command_handler) {
        handled = (*routes.command_handler)(invoke);
    }
    if (!handled)
        responder.reject("Command " + command + " not found");
}

} // namespace platform
