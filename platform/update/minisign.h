// Verification of minisign signatures over libsodium: the "Ed" algorithm
// (the data signed as it is) and "ED" (its BLAKE2b-512 digest signed). Pure
// computation; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::update {

// Verifies `data` against the base64 text of a .minisig file with the base64
// text of a two-line public-key file. The key ids must agree, the signature
// must verify, and so must the global signature over the signature and the
// trusted comment. Returns the trusted comment (without "trusted comment: ").
// Errors: "Invalid encoding in minisign data", "Unexpected signature
// algorithm", "The signature was created with a different key than the one
// provided", "The signature verification failed".
Result<std::string> verify_minisign(
    std::span<const uint8_t> data, std::string_view signature_base64, std::string_view pubkey_base64);

// The signed-version rule: the first tab-separated field of the trusted
// comment that begins with "version:" names the version the archive was
// signed for; it must agree with the announced one (leading "v" stripped;
// Semantic Versioning fields including build metadata when both parse,
// otherwise the texts exactly). An announced version with a control or
// invisible character is refused; the texts quote such characters as
// escapes (\u{0} for a NUL).
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced);

} // namespace platform::update
