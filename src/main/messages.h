// The application shell's own texts, used verbatim.
#pragma once

namespace quillaberg::messages {

inline constexpr const char* start_failed = "Quillaberg를 시작하지 못했다: ";
inline constexpr const char* thread_failed = "unable to create thread with 8MiB stack: ";
inline constexpr const char* context_failed = "앱 설정을 만들지 못했다: ";
inline constexpr const char* no_frontend_address = "띄울 웹 주소가 없다";
inline constexpr const char* no_main_window_entry = "main 창 설정이 없다";
inline constexpr const char* notifications_not_ready = "알림을 준비하지 못했다: ";
inline constexpr const char* window_not_shown = "창을 보이지 못했다: ";
inline constexpr const char* window_not_hidden = "창을 숨기지 못했다: ";
inline constexpr const char* reload_failed = "새로고침하지 못했다: ";
inline constexpr const char* tray_not_shown = "트레이 아이콘을 올리지 못했다: ";

// The menu bar's own titles. The ellipsis is the one character U+2026.
inline constexpr const char* menu_check_update = "업데이트 확인…";
inline constexpr const char* menu_quit = "종료";
inline constexpr const char* menu_edit = "편집";
inline constexpr const char* menu_view = "보기";
inline constexpr const char* menu_reload = "새로고침";
inline constexpr const char* menu_window = "윈도우";
// Follows the application's name, with no blank before it.
inline constexpr const char* about_title_suffix = "에 관하여";

// Launch at login.
inline constexpr const char* autostart_default_unchecked = "자동 시작 기본값을 확인하지 못했다: ";
inline constexpr const char* autostart_not_enabled = "자동 시작을 켜지 못했다: ";
inline constexpr const char* autostart_marker_not_left = "자동 시작 기본값 표시를 남기지 못했다: ";

} // namespace quillaberg::messages
