// Lines on standard error for failures that nobody awaits.
#pragma once

#include <string_view>

namespace quillaberg {

// Writes `text` (the call site's fixed text), then `detail`, then a line
// feed, as one write so that lines from several threads never mix.
void write_failure_line(std::string_view text, std::string_view detail);

} // namespace quillaberg
