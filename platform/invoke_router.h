// The invoke bridge's decoding, apart from any web engine: one message of
// the page's relay in, a call handed to its handler or a refusal out. The
// transport (a web view's script message handler) only carries the message
// here and the answer back.
//
// A message is "<origin of the sending page>\n<JSON of the call>", where the
// call is {"command": <text>, "args": <value>} or {"command": <text>,
// "bytes": <base64 text>}, with no other key.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/acl.h"
#include "platform/ipc.h"
#include "platform/result.h"
#include "platform/url.h"
#include "platform/window.h"

namespace platform {

// Nesting bound of a message's JSON: two levels of call envelope and the
// usual 128 for the arguments.
inline constexpr int max_invoke_message_depth = 130;

// What the transport knows of the page that sent a message.
struct InvokeSender {
    // The main frame's last committed address; none before the first commit.
    const std::optional<Url>* committed_url = nullptr;
    std::string_view window_label;
    std::string_view webview_label;
};

// The handlers calls go to, by command name.
using FacilityHandlers = std::map<std::string, CommandHandler, std::less<>>;

// What the bridge was configured with.
struct InvokeRoutes {
    // The command permissions; none admits nothing.
    const acl::CommandAuthority* authority = nullptr;
    // The front-end address: pages of its origin are the application's own (Local).
    const std::optional<Url>* frontend_url = nullptr;
    // Commands without the "plugin:" prefix.
    const CommandHandler* command_handler = nullptr;
    // "plugin:<facility>|<command>" commands, by their full name.
    const FacilityHandlers* facility_handlers = nullptr;
};

struct DecodedCall {
    std::string command;
    InvokePayload payload;
};

// Decodes one message, in this order: splits off the sender's origin; reads
// the JSON (nesting bounded by max_invoke_message_depth) and the command
// name; refuses a sender whose origin is not that of the committed page, and
// a call the command permissions do not admit, with the permissions'
// refusal text; decodes the payload. Anything malformed is refused with
// "invalid call" (or "invalid call: the message is not JSON or nests too
// deeply"). Pure; any thread.
Result<DecodedCall> decode_invoke_message(std::string_view message, const InvokeSender& sender,
    const acl::CommandAuthority* authority, const std::optional<Url>& frontend_url);

// Decodes `message` and hands the call to its handler: a "plugin:" command
// to the facility handler of that exact name, any other to the command
// handler. A call that does not decode or is refused, and one that no
// handler takes, is rejected through `responder` ("Command <name> not
// found" for the latter). On the thread the handlers expect (the main
// thread for a window's bridge).
void route_invoke_message(std::string_view message, const InvokeSender& sender, const InvokeRoutes& routes,
    WebviewWindow window, InvokeResponder responder);

// Strict base64 (RFC 4648, with padding, no line breaks); none when the text
// is not that. Pure; any thread.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text);

} // namespace platform
