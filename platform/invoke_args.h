// Reading a call's named arguments, with the texts the page receives when an
// argument is missing, arrives as raw bytes or does not decode.
//
// An argument error reads "invalid args `<key>` for command `<command>`:
// <reason>". The reason is "command <command> missing required key <key>",
// "command <command> expected a value for key <key> but the IPC call used a
// bytes payload", or one of the decoder's messages below.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ipc.h"
#include "platform/result.h"

namespace platform {

// How the decoder's messages name a value it received:
//   null                  null
//   true, false           boolean `true`, boolean `false`
//   5, -5                 integer `5`, integer `-5`
//   1.5, 1.0, 1e300       floating point `1.5`, floating point `1.0`, floating point `1e300`
//   "x"                   string "x"
//   an array, an object   sequence, map
//   binary data           byte array
// Floating point numbers are written with the fewest digits that read back
// as the same number: plain decimals from 1e-5 up to below 1e16 (always with
// a fractional part, "1.0"), otherwise "<digits>e<exponent>" ("1e300",
// "1.5e-7"). Strings are quoted; the quotation mark and the backslash are
// escaped with a backslash, NUL, tab, carriage return and line feed as "\0",
// "\t", "\r" and "\n", and other control, format, separator and private-use
// characters (and spaces other than U+0020) as "\u{hex}". A byte that is
// not valid UTF-8 is shown as U+FFFD.
std::string describe_json_value(const nlohmann::json& value);

// The number or string parts of the descriptions above, for reuse and tests.
std::string format_float(double value);
std::string quote_debug(std::string_view text);

// The decoder's messages.
std::string invalid_type_message(const nlohmann::json& received, std::string_view expected);
std::string missing_field_message(std::string_view field);
// "unknown field `<field>`, expected `a`", "... expected `a` or `b`",
// "... expected one of `a`, `b`, `c`", or "..., there are no fields".
std::string unknown_field_message(std::string_view field, std::initializer_list<std::string_view> expected);
std::string invalid_length_message(size_t length, std::string_view expected);
// "unknown variant `<variant>`, expected ..." with the list worded as for an
// unknown field.
std::string unknown_variant_message(std::string_view variant, std::initializer_list<std::string_view> expected);

// The argument error around `reason`.
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);

// The JSON value under `key` in the call's arguments. A payload of raw
// bytes, and a key that is absent (also when the arguments are not a JSON
// object at all), give the argument error. The pointer refers into `payload`.
Result<const nlohmann::json*> argument_value(
    const InvokePayload& payload, std::string_view command, std::string_view key);

// A JSON boolean under `key`; nothing else is converted to one.
Result<bool> bool_argument(const InvokePayload& payload, std::string_view command, std::string_view key);

} // namespace platform
