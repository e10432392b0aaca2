// The application shell's own texts, used verbatim.
#pragma once

namespace quillaberg::messages {

inline constexpr const char* start_failed = "Quillaberg를 시작하지 못했다: ";
inline constexpr const char* thread_failed = "unable to create thread with 8MiB stack: ";
inline constexpr const char* context_failed = "failed to create the application context: ";
inline constexpr const char* no_frontend_address = "띄울 웹 주소가 없다";
inline constexpr const char* no_main_window_entry = "main 창 설정이 없다";
inline constexpr const char* notifications_not_ready = "알림을 준비하지 못했다: ";
inline constexpr const char* window_not_shown = "창을 보이지 못했다: ";
inline constexpr const char* window_not_hidden = "창을 숨기지 못했다: ";
inline constexpr const char* tray_not_shown = "트레이 아이콘을 올리지 못했다: ";

// The menu bar's own titles. The ellipsis is the one character U+2026.
inline constexpr const char* menu_check_update = "업데이트 확인…";
inline constexpr const char* menu_quit = "종료";

} // namespace quillaberg::messages
