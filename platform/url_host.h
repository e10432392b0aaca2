// Host parsing for the URL parser: domains (through domain-to-ASCII),
// IPv4 and IPv6 addresses and opaque hosts. Internal to platform/url*.cpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/url.h"

namespace platform::url_detail {

// Why a host did not parse; the text is a short reason for the error message.
enum class HostError {
    None,
    InvalidIpv6,
    InvalidIpv4,
    InvalidDomain,
    ForbiddenCodePoint,
};

const char* host_error_text(HostError error);

// The URL Standard's host parser. `input` is valid UTF-8 (the parser repairs
// its input before it gets here). On failure `out` is left unspecified.
HostError parse_host(std::string_view input, bool is_special, Host& out);

// The URL Standard's domain to ASCII with beStrict false: UTS #46
// non-transitional processing with CheckBidi and CheckJoiners, without
// hyphen, STD3 or DNS length checks. `domain` is valid UTF-8 and already
// percent-decoded. Returns false on failure. Any thread.
bool domain_to_ascii(std::string_view domain, std::string& out);

// Appends the shortest lower-case serialisations used in href.
void serialize_ipv4(uint32_t address, std::string& out);
void serialize_ipv6(const uint16_t (&pieces)[8], std::string& out);

// Replaces every ill-formed UTF-8 sequence with U+FFFD the way the Encoding
// Standard's UTF-8 decoder does (one U+FFFD per maximal invalid subpart).
// Returns false and leaves `out` untouched when `input` is already valid.
bool repair_utf8(std::string_view input, std::string& out);

} // namespace platform::url_detail
