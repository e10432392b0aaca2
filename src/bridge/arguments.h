// The named arguments of the page commands, decoded strictly: a wrong type,
// an unknown key or a missing field is an error whose text reaches the page.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ipc.h"
#include "platform/result.h"

namespace quillaberg {

inline constexpr std::string_view notice_key = "notice";
inline constexpr std::string_view enabled_key = "enabled";

// The argument of desktop_notify: `conversationId`, `title`, `body`.
struct Notice {
    std::string conversation_id;
    std::string title;
    std::string body;
};

// Decodes the value of `notice`. It is either an object with exactly the
// three string members (examined in ascending byte order of their keys; an
// unknown key is reported before a missing field, missing fields in the
// order conversationId, title, body), or an array of exactly three strings
// in that order. The failure is the decoder's message, without the argument
// error around it.
platform::Result<Notice> decode_notice(const nlohmann::json& value);

// Reads `notice` from a call's arguments; the failure is the whole argument error.
platform::Result<Notice> read_notice(const platform::InvokePayload& payload, std::string_view command);

// Reads `enabled`, a JSON boolean; the failure is the whole argument error.
platform::Result<bool> read_enabled(const platform::InvokePayload& payload, std::string_view command);

} // namespace quillaberg
