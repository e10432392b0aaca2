// The origin guard every page command runs before its work.
#pragma once

#include "platform/async.h"
#include "platform/result.h"
#include "platform/window.h"

namespace quillaberg {

// Allows the call when the calling web view's page is on the origin of
// `Home`, else refuses with "앱 웹에서만 부를 수 있습니다.". The page address is
// the main frame's last committed one. Main thread (the inline commands).
platform::Result<void> ensure_app_origin(const platform::WebviewWindow& webview);

// The same verdict for a task: the address is asked of the main thread and
// `then` runs with the verdict on a worker of `runtime`, holding no thread
// while the main thread answers; a main thread that has not answered within
// ten seconds counts as a refusal. Any thread.
void ensure_app_origin(const platform::WebviewWindow& webview,
    platform::UniqueFunction<void(platform::Result<void>)> then,
    platform::Runtime& runtime = platform::Runtime::shared());

} // namespace quillaberg
