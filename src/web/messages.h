// Texts of the link policy and the download handler, used verbatim. Each
// line written to standard error is one of these, the error's text and a
// line feed.
#pragma once

namespace quillaberg::messages {

inline constexpr const char* link_open_failed = "기본 앱으로 링크를 열지 못했다: ";
inline constexpr const char* app_window_link_failed = "앱 창에서 링크를 열지 못했다: ";
inline constexpr const char* reveal_download_failed = "받은 파일을 Finder에서 보여 주지 못했다: ";

} // namespace quillaberg::messages
