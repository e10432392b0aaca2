// Origin comparisons shared by the link policy, the command guard, the
// update checks and the launch-at-login default. Pure; any thread.
#pragma once

#include "platform/url.h"

namespace quillaberg {

// True when both origins are scheme/host/port tuples and all three agree.
// An opaque origin (about, data, file, mailto, ...) equals nothing, not even
// the origin of the same URL.
bool same_origin(const platform::Url& a, const platform::Url& b);

// True when the URL's origin, serialised as ASCII, is exactly the service's
// web origin: "https" on the service's host with no port other than 443.
bool is_service_origin(const platform::Url& url);

} // namespace quillaberg
