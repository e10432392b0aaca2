// download, verify and install: the install road of the facility.
#include "platform/update/updater.h"

#include <array>
#include <deque>
#include <mutex>
#include <optional>

#include <sodium.h>

#include "platform/update/http.h"
#include "platform/update/minisign.h"
#include "platform/update/texts.h"
#include "platform/url.h"

namespace platform::update {

namespace {

using Digest = std::array<uint8_t, 32>;

// This is an unkeyed 32-byte BLAKE2b hash over the whole archive. It is the key under which
// verify() records accepted bytes and find_verified_archive() looks them up.
Digest digest_of(const std::vector<uint8_t>& bytes)
{
    Digest digest {};
    // sodium_init returns 1 when libsodium is already started, so calling it for every digest does
    // no harm. Only a negative result stops here.
    if (sodium_init() < 0)
        return digest;
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    return digest;
}

// The archives verify() accepted, by digest: install() refuses bytes that
// never passed.
class VerifiedArchives {
public:
    // Only the four most recent records are kept, and a fifth drops the oldest. An archive
    // verified before four others must therefore pass verify() again before it is found.
    void add(VerifiedArchive archive)
    {
        std::lock_guard lock(m_mutex);
        m_archives.push_back(std::move(archive));
        if (m_archives.size() > 4)
            m_archives.pop_front();
    }
    std::optional<VerifiedArchive> find(const Digest& digest)
    {
        std::lock_guard lock(m_mutex);
        // The search runs newest first. When the same bytes passed more than once, the latest
        // signature and version are the ones answered.
        for (auto known = m_archives.rbegin(); known != m_archives.rend(); ++known) {
            if (known->digest == digest)
                return *known;
        }
        return std::nullopt;
    }

private:
    std::mutex m_mutex;
    std::deque<VerifiedArchive> m_archives;
};

// A function-local static is built once, on first use, even when several threads call at the same
// time.
VerifiedArchives& verified_archives()
{
    static VerifiedArchives archives;
    return archives;
}

} // namespace

std::optional<VerifiedArchive> find_verified_archive(const std::vector<uint8_t>& archive)
{
    return verified_archives().find(digest_of(archive));
}

Result<std::vector<uint8_t>> download(const Checker& checker, const FoundUpdate& update)
{
    auto url = Url::parse(update.url);
    if (!url)
        return make_error("the update's download address is not valid: " + url.error());
    // The scheme is checked on the parsed form, which is lower-cased, so "HTTPS:" passes as well.
    if (url->scheme() != "https")
        return make_error("the update's download address must use `https`: " + update.url);
    if (!url->username().empty() || !url->password().empty())
        return make_error(std::string(text::credentials_in_url));
    HttpRequest request;
    request.url = url->href();
    request.accept = "application/octet-stream";
    request.user_agent = checker.app().user_agent;
    request.max_body = max_archive_size;
    request.connect_limit = checker.app().limits.connect;
    // The archive is bounded by the rate floor over a sliding window after the grace period, not
    // by manifest_time.
    request.min_rate = checker.app().limits.archive_min_rate;
    request.rate_grace = checker.app().limits.archive_grace;
    request.rate_window = checker.app().limits.archive_window;
    auto response = http_get(request);
    if (!response)
        return make_error(response.error());
    // Any status outside 200 to 299 is an error that carries the status text.
    if (response->status < 200 || response->status > 299)
        return make_error(text::fill(text::download_status, status_text(response->status)));
    return std::move(response->body);
}

Result<void> verify(const Checker& checker, const FoundUpdate& update, const std::vector<uint8_t>& archive)
{
    // The signature is checked first, and the trusted comment it returns is what the version check
    // reads.
    auto comment = verify_minisign(archive, update.signature, checker.settings().pubkey);
    if (!comment)
        return make_error(comment.error());
    // The signed version is compared only when requireSignedVersion is set. Without it, a valid
    // signature alone is enough.
    if (checker.settings().require_signed_version) {
        if (auto agreed = check_signed_version(*comment, update.version); !agreed)
            return agreed;
    }
    // The record is made only after every check has passed. It carries the signature and version
    // that the helper checks again.
    verified_archives().add({ digest_of(archive), update.signature, update.version });
    return {};
}

} // namespace platform::update
