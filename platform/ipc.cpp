/*
 * Backs InvokeResponder with a shared state holding the reply channel and an answered flag. Copies
 * of a responder share that state, and deliver lets only the first answer through, so any later
 * resolve or reject on any copy is dropped.
 */
#include "platform/ipc.h"

#include <atomic>

namespace platform {

struct ResponderState {
    // exchange(true) in deliver lets exactly one caller pass, even when answers race on several
    // threads.
    std::atomic<bool> answered = false;
    std::unique_ptr<ReplyChannel> channel;
};

namespace {

// Answers through a callback instead of a page.
class CallbackChannel final : public ReplyChannel {
public:
    explicit CallbackChannel(std::function<void(bool, std::string)> sink)
        : m_sink(std::move(sink))
    {
    }
    void send(bool resolved, std::string text) override
    {
        // An empty sink drops the answer; the responder still counts as answered.
        if (m_sink)
            m_sink(resolved, std::move(text));
    }

private:
    std::function<void(bool, std::string)> m_sink;
};

void deliver(const std::shared_ptr<ResponderState>& state, bool resolved, std::string text)
{
    // A moved-from responder holds no state and sends nothing.
    if (!state || state->answered.exchange(true))
        return;
    if (state->channel)
        state->channel->send(resolved, std::move(text));
}

} // namespace

InvokeResponder::InvokeResponder(std::unique_ptr<ReplyChannel> channel)
    : m_state(std::make_shared<ResponderState>())
{
    m_state->channel = std::move(channel);
}

InvokeResponder InvokeResponder::to_callback(std::function<void(bool resolved, std::string text)> sink)
{
    return InvokeResponder(std::make_unique<CallbackChannel>(std::move(sink)));
}

void InvokeResponder::resolve_json(std::string json)
{
    deliver(m_state, true, std::move(json));
}

void InvokeResponder::resolve(const nlohmann::json& value)
{
    // Indent -1 gives compact text; with the replace handler, invalid UTF-8 in strings becomes
    // U+FFFD instead of throwing.
    deliver(m_state, true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void InvokeResponder::reject(std::string message)
{
    deliver(m_state, false, std::move(message));
}

} // namespace platform
