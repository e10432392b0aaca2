// The update facility's texts. Those a caller may show or test against are
// kept here, word for word, in one place.
#pragma once

#include <string>
#include <string_view>

namespace platform::update::text {

// read_updater_settings gives this when `endpoints` is missing, null or an empty list.
inline constexpr std::string_view no_endpoints = "Updater does not have any endpoints set.";
// read_updater_settings gives this for any endpoint whose scheme is not https, whatever the
// dangerous flags hold.
inline constexpr std::string_view insecure_endpoint
    = "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view no_valid_release = "Could not fetch a valid release JSON from the remote";
// It has one placeholder for fill, and the value must already be text.
inline constexpr std::string_view version_too_long = "invalid value for `version`: longer than {} bytes";
inline constexpr std::string_view invalid_pub_date = "invalid value for `pub_date`: {}";
inline constexpr std::string_view url_not_set = "the `url` field was not set on the updater response";
inline constexpr std::string_view signature_not_set = "the `signature` field was not set on the updater response";
inline constexpr std::string_view no_fallback_platform
    = "None of the fallback platforms `{}` were found in the response `platforms` object";
// Its placeholder takes a whole number of seconds, already turned into text.
inline constexpr std::string_view transfer_deadline = "the transfer did not finish within its time limit of {} s";
// Its three placeholders take, in order, the rate floor in bytes a second, the window and the
// grace period, both in seconds. These match archive_min_rate, archive_window and archive_grace of
// TransferLimits.
inline constexpr std::string_view transfer_too_slow
    = "the transfer was slower than {} bytes a second over {} s, after its first {} s";
inline constexpr std::string_view redirect_not_https = "the server redirected to an address that does not use `https`";
inline constexpr std::string_view redirect_credentials
    = "the server redirected to an address that carries a user name or password, which the updater never sends";
inline constexpr std::string_view redirect_invalid = "the server redirected to an address that is not valid: {}";
// Its placeholder takes the largest number of redirects allowed, as text.
inline constexpr std::string_view too_many_redirects = "the server redirected more than {} times";
inline constexpr std::string_view transfer_not_started = "could not start an HTTP transfer";
// Its three placeholders take the library's name, its version, and the lowest version needed, in
// that order.
inline constexpr std::string_view curl_too_old = "{} is version {}, older than {}, which the updater needs";
// Its two placeholders take the setting's name and then the library's reason.
inline constexpr std::string_view curl_option_refused = "libcurl refused the transfer setting {}: {}";
// download() gives this when the update's parsed address holds a user name or a password.
inline constexpr std::string_view credentials_in_url
    = "the update's download address carries a user name or password, which the updater never sends";
// download() fills its placeholder with status_text() of any status outside 200 to 299.
inline constexpr std::string_view download_status = "Download request failed with status: {}";

inline constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view unexpected_algorithm = "Unexpected signature algorithm";
inline constexpr std::string_view different_key
    = "The signature was created with a different key than the one provided";
inline constexpr std::string_view verification_failed = "The signature verification failed";
// It names the key `requireSignedVersion` exactly as read_updater_settings reads it, so the two
// spellings must stay the same.
inline constexpr std::string_view unsigned_version
    = "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
      "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";
inline constexpr std::string_view announced_version_hidden
    = "The update endpoint announced version {}, which holds a control or invisible character.";
// Its first placeholder takes the signed version and its second the announced one.
inline constexpr std::string_view version_mismatch
    = "The update was signed for version {} but the update endpoint announced version {}. The endpoint response "
      "may have been tampered with to force installing a different release.";

inline constexpr std::string_view other_mount = "temp directory is not on the same mount point as the app";
inline constexpr std::string_view move_failed = "Failed to move the new app into place";
// Its placeholder takes the path where the previous app was left.
inline constexpr std::string_view restore_failed
    = "failed to install the update and to restore the previous app, which was left at {}";
inline constexpr std::string_view put_back_failed = "failed to put the previous app back, which was left at {}";
inline constexpr std::string_view previous_not_kept = "the previous app was not kept and cannot be put back";
// Its first placeholder takes a path and its second the reason.
inline constexpr std::string_view changeable_by_others
    = "{} can be changed by users other than root, so the update is not installed with administrator rights: {}";
// Its placeholder takes the path of the previous app.
inline constexpr std::string_view changed_during_install
    = "the application's folder was changed by someone else during the install; nothing was removed, and the "
      "previous app is at {}";
inline constexpr std::string_view helper_needs_signed_version
    = "the swap helper does not run without `requireSignedVersion`, on which its version check rests";

// How the request for administrator rights ended when the swap helper did
// not run.
inline constexpr std::string_view administrator_cancelled = "the request for administrator rights was cancelled";
inline constexpr std::string_view administrator_refused
    = "administrator rights were refused: the password was not accepted, or this user may not act as an "
      "administrator here";
inline constexpr std::string_view no_authentication_agent
    = "administrator rights cannot be asked for: no authentication agent is running in this session";
inline constexpr std::string_view authority_unreachable
    = "administrator rights cannot be asked for: the system's authorization service did not answer";
inline constexpr std::string_view pkexec_refused = "pkexec refused to start the swap helper: {}";

// Replaces each "{}" in turn with the next value; extra "{}" stay as they are.
template <typename... Values> std::string fill(std::string_view pattern, const Values&... values)
{
    // The work starts from a copy of the pattern. A pattern with no "{}" comes back unchanged, and
    // any surplus values are dropped.
    std::string out(pattern);
    size_t from = 0;
    auto put = [&](std::string_view value) {
        // The search starts after the last value put in, so a "{}" inside a value is never
        // replaced itself. For example, fill("{} of {}", "a{}", "b") gives "a{} of b".
        size_t at = out.find("{}", from);
        if (at == std::string::npos)
            return;
        out.replace(at, 2, value);
        // `from` moves just past the inserted text. With "a{}" put in at 0, it becomes 3.
        from = at + value.size();
    };
    (put(std::string_view(values)), ...);
    return out;
}

} // namespace platform::update::text
