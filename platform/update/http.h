// One HTTPS GET over libcurl, with the facility's fixed safety settings: the
// server's certificate and host name verified against the system's trust
// store, https alone (redirects too, at most a few), no proxy, bounded
// connection time, stalls, the transfer's time and rate and body size.
// Blocks; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform::update {

struct HttpRequest {
    std::string url;
    // The one Accept value and the User-Agent; no other header is sent.
    std::string accept;
    std::string user_agent;
    // A body larger than this fails the transfer.
    size_t max_body = 0;
    // Bounds on connecting (TCP and TLS) and on a transfer that stalls
    // (less than one byte a second for this long).
    std::chrono::seconds connect_limit { 30 };
    std::chrono::seconds stall_limit { 30 };
    // A bound on the whole transfer, counted from its start.
    std::optional<std::chrono::milliseconds> time_limit;
    // A floor on the rate, counted from the moment the connection is up:
    // after `rate_grace`, every `rate_window` must bring at least `min_rate`
    // bytes a second, so that bytes that came early never pay for a slow
    // end. With a floor, the transfer must also end, counted from its first
    // connection, within the grace and the time its announced length (else
    // `max_body`) takes at the floor. Passing a bound ends the transfer with
    // that bound's text.
    uint64_t min_rate = 0;
    std::chrono::milliseconds rate_grace { 0 };
    std::chrono::milliseconds rate_window { std::chrono::seconds(30) };
};

struct HttpResponse {
    long status = 0;
    std::vector<uint8_t> body;
};

// The limits every request runs under.
inline constexpr long max_redirects = 5;
inline constexpr size_t max_manifest_size = size_t { 1024 } * 1024;
inline constexpr size_t max_archive_size = 512ull * 1024 * 1024;

// The answer of the last server asked, whatever its status, or the
// transfer's error text (libcurl's own message, never empty). Redirects are
// followed here, each checked like the first address: https only, with no
// user name or password.
Result<HttpResponse> http_get(const HttpRequest& request);

// "404 Not Found": the status, a blank and its standard reason phrase.
std::string status_text(long status);

} // namespace platform::update
