// The page bridge's own texts, used verbatim.
#pragma once

namespace quillaberg::messages {

inline constexpr const char* app_origin_only = "앱 웹에서만 부를 수 있습니다.";
inline constexpr const char* invalid_conversation_id = "대화 ID가 올바르지 않습니다.";

} // namespace quillaberg::messages
