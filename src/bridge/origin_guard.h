// The origin guard every page command runs before its work.
#pragma once

#include "platform/result.h"
#include "platform/window.h"

namespace quillaberg {

// Allows the call when the calling web view's page is on the origin of
// `Home`, else refuses with "앱 웹에서만 부를 수 있습니다.". The page address is
// the main frame's last committed one. From a worker thread the address is
// asked of the main thread, and the caller waits for the answer.
platform::Result<void> ensure_app_origin(const platform::WebviewWindow& webview);

} // namespace quillaberg
