// The invoke bridge: the page calls `window.<global>.invoke(command, args)`
// and gets a Promise; the call reaches a command handler here, after the
// command permissions have admitted it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url.h"
#include "platform/window.h"

namespace platform {

// What the page sent as a call's arguments: a JSON value (normally an
// object), or raw bytes when it passed an ArrayBuffer or a typed array.
using InvokePayload = std::variant<nlohmann::json, std::vector<uint8_t>>;

// Carries one call's answer back to the page; the transport implements it.
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    // Called at most once, on any thread: true and a JSON text for a
    // resolution, false and a message for a rejection. The text may hold
    // any byte, NUL included.
    virtual void send(bool resolved, std::string text) = 0;
};

struct ResponderState;

// Answers one call, once: later answers are dropped, and so is an answer
// whose page has been replaced in the meantime. Any thread.
class InvokeResponder {
public:
    explicit InvokeResponder(std::unique_ptr<ReplyChannel> channel);

    // A responder whose one answer goes to `sink` instead of a page: true and
    // the JSON text for a resolution, false and the message for a rejection.
    // For callers that run a command handler themselves, such as tests.
    static InvokeResponder to_callback(std::function<void(bool resolved, std::string text)> sink);

    // Resolves the page's promise with `json`, a complete JSON text.
    void resolve_json(std::string json);
    void resolve(const nlohmann::json& value);
    // Rejects the page's promise with `message`, a plain string.
    void reject(std::string message);

private:
    std::shared_ptr<ResponderState> m_state;
};

struct Invoke {
    std::string command;
    InvokePayload payload;
    // The window whose page made the call.
    WebviewWindow webview;
    InvokeResponder responder;
};

// Answers whether it took the call; a call it did not take is rejected with
// "Command <name> not found". Main thread.
using CommandHandler = std::function<bool(Invoke& invoke)>;

} // namespace platform
