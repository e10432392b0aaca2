// Building a checker and asking the update channel (the channel's answer
// rules: 204 ends the check, a 2xx must be JSON, a valid manifest stops the
// asking, anything else moves on to the next endpoint).
#include "platform/update/endpoint.h"
#include "platform/update/http.h"
#include "platform/update/manifest.h"
#include "platform/update/platform_keys.h"
#include "platform/update/texts.h"
#include "platform/update/updater.h"
#include "platform/version.h"

namespace platform::update {

// Most specific first. Target "linux", arch "x86_64" and bundle type "appimage" give
// {"linux-x86_64-appimage", "linux-x86_64"}, and choose_artifact receives them in that order.
std::vector<std::string> platform_keys(const RunningApp& app)
{
    std::string short_key = app.target + "-" + app.arch;
    return { short_key + "-" + app.bundle_type, short_key };
}

// Checks the settings once, up front: at least one endpoint, each a URL that parses with scheme
// https, a public key, a version that parses and all three platform words.
Result<Checker> Checker::build(UpdaterSettings settings, RunningApp app)
{
    if (settings.endpoints.empty())
        return make_error(std::string(text::no_endpoints));
    for (const auto& endpoint : settings.endpoints) {
        auto url = Url::parse(endpoint);
        if (!url)
            return make_error(url.error());
        if (url->scheme() != "https")
            return make_error(std::string(text::insecure_endpoint));
    }
    if (settings.pubkey.empty())
        return make_error("the updater has no public key");
    auto version = SemVer::parse(app.version);
    if (!version)
        return make_error("the running version does not parse: " + version.error());
    if (app.target.empty() || app.arch.empty() || app.bundle_type.empty())
        return make_error("the running application names no platform");
    return Checker(std::move(settings), std::move(app));
}

// Tries the endpoints in order. remembered holds the last transport or manifest error, so when
// every endpoint fails the last such error is returned, and no_valid_release only when none was
// recorded. A non-2xx status records nothing: a timeout followed by a 500 reports the timeout.
Result<std::optional<FoundUpdate>> Checker::check() const
{
    std::optional<std::string> remembered;
    std::optional<ReleaseManifest> manifest;
    for (const auto& endpoint : m_settings.endpoints) {
        // The URL is derived per request and its scheme checked again, since build checked only
        // the raw endpoint strings.
        auto url = endpoint_url(endpoint, m_app);
        if (!url)
            return make_error(url.error());
        if (url->scheme() != "https")
            return make_error(std::string(text::insecure_endpoint));

        HttpRequest request;
        request.url = url->href();
        request.accept = "application/json";
        request.user_agent = m_app.user_agent;
        request.max_body = max_manifest_size;
        request.connect_limit = m_app.limits.connect;
        request.time_limit = m_app.limits.manifest_time;
        auto response = http_get(request);
        if (!response) {
            remembered = response.error();
            continue;
        }
        // A 204 ends the whole check with no update, even when endpoints remain.
        if (response->status == 204)
            return std::optional<FoundUpdate> {};
        if (response->status < 200 || response->status > 299)
            continue;

        // A 2xx body that is not JSON ends the check with an error instead of moving on.
        nlohmann::json json;
        try {
            json = nlohmann::json::parse(response->body.begin(), response->body.end());
        } catch (const nlohmann::json::exception& e) {
            return make_error(std::string("error decoding response body: ") + e.what());
        }
        auto parsed = parse_manifest(json);
        if (!parsed) {
            remembered = parsed.error();
            continue;
        }
        // Moves the manifest out of the expiring Result.
        manifest = std::move(parsed).value();
        remembered.reset();
        break;
    }
    if (!manifest)
        return make_error(remembered.value_or(std::string(text::no_valid_release)));

    auto running = SemVer::parse(m_app.version);
    if (!running)
        return make_error("the running version does not parse: " + running.error());
    auto order = compare_with_build(manifest->version, *running);
    // Equal versions never update. A manifest at 1.2.0 against a running 1.3.0 gives order < 0,
    // which counts as an update only when downgrades are allowed.
    bool update = m_settings.allow_downgrades ? order != 0 : order > 0;
    if (!update)
        return std::optional<FoundUpdate> {};

    // The artifact is looked up only once an update is due, so a missing artifact for this
    // platform is an error only then.
    auto artifact = choose_artifact(*manifest, platform_keys(m_app));
    if (!artifact)
        return make_error(artifact.error());
    return std::optional<FoundUpdate>(
        FoundUpdate { manifest->version.to_string(), artifact->url, artifact->signature });
}

} // namespace platform::update
