// JSON text from a web page may hold UTF-16 surrogates that have no partner:
// a string cut in the middle of an emoji, written by JSON.stringify as an
// escape such as "\ud83d". JSON readers refuse those; a browser shows each as
// U+FFFD, and so does the bridge.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `json` with every escape of a lone surrogate ("\uD800" to "\uDFFF" not in
// a high-low pair) written as "\uFFFD". Pairs, every other escape (an escaped
// backslash included) and every other character are kept as they are, so
// text that is not JSON for another reason stays not JSON. Pure; any thread.
std::string replace_lone_surrogate_escapes(std::string_view json);

} // namespace platform
