/*
 * Writes one failure line to standard error as a single chunk and flushes it.
 */
#include "src/console.h"

#include <cstdio>
#include <string>

namespace quillaberg {

void write_failure_line(std::string_view text, std::string_view detail)
{
    std::string line;
    // The text, the detail and the line feed together need only one allocation.
    line.reserve(text.size() + detail.size() + 1);
    line.append(text).append(detail).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace quillaberg
