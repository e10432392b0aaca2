// The update channel's address for the running application: the variables
// of a configured endpoint filled in, and the result parsed again.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/update/updater.h"
#include "platform/url.h"

namespace platform::update {

// Percent-encodes the C0 controls, U+007F, "+" and every non-ASCII byte.
std::string encode_version_for_url(std::string_view version);

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}", first in their percent-encoded spellings, then plain,
// and parses the text as a URL again. Any thread.
Result<Url> endpoint_url(std::string_view endpoint, const RunningApp& app);

} // namespace platform::update
