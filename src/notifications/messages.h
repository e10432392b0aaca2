// The notification subsystem's own texts, used verbatim.
#pragma once

namespace quillaberg::messages {

inline constexpr const char* app_bundle_only = "앱 번들로 실행할 때만 알림을 쓸 수 있습니다.";
inline constexpr const char* permission_unreadable = "알림 권한을 확인하지 못했습니다.";
inline constexpr const char* permission_request_failed = "알림 권한을 요청하지 못했습니다. ";
inline constexpr const char* permission_request_timed_out = "알림 권한 요청 시간이 지났습니다.";
inline constexpr const char* notification_not_posted = "알림을 띄우지 못했습니다. ";
inline constexpr const char* notification_unconfirmed = "알림 결과를 확인하지 못했습니다.";
// The label of the click on a notification itself, which opens its
// conversation; desktops that show that click as a button put it there.
inline constexpr const char* open_chat_action = "대화 열기";
inline constexpr const char* chat_not_opened = "알림의 대화방을 열지 못했다: ";

} // namespace quillaberg::messages
