// Reading the "updater" settings strictly: a key of the wrong type is an
// error, unknown keys are ignored.
#include "platform/update/texts.h"
#include "platform/update/updater.h"
#include "platform/url.h"

namespace platform::update {

namespace {

// An absent or null key reads as false. Any other value that is not a boolean is an error naming
// the key, such as the string "true" or the number 1.
Result<bool> read_flag(const nlohmann::json& settings, const char* key)
{
    auto it = settings.find(key);
    if (it == settings.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        return make_error(std::string("the updater setting `") + key + "` must be true or false");
    return it->get<bool>();
}

} // namespace

Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings)
{
    if (!settings.is_object())
        return make_error("the updater settings must be an object");

    // UpdaterSettings starts with every flag false, so a flag that is left out stays false.
    UpdaterSettings out;
    struct Flag {
        const char* key;
        bool* value;
    };
    // Each entry pairs a key with the field of `out` it fills. The first key of the wrong type
    // ends the read with its error, so later keys are not read.
    const Flag flags[] = {
        { "requireSignedVersion", &out.require_signed_version },
        { "allowDowngrades", &out.allow_downgrades },
        { "dangerousInsecureTransportProtocol", &out.insecure_transport },
        { "dangerousAcceptInvalidCerts", &out.accept_invalid_certs },
        { "dangerousAcceptInvalidHostnames", &out.accept_invalid_hostnames },
    };
    for (const Flag& flag : flags) {
        auto value = read_flag(settings, flag.key);
        if (!value)
            return make_error(value.error());
        *flag.value = *value;
    }

    auto pubkey = settings.find("pubkey");
    // An empty string counts as missing, and so does any value that is not a string.
    if (pubkey == settings.end() || !pubkey->is_string() || pubkey->get<std::string>().empty())
        return make_error("the updater setting `pubkey` must be the public key's text");
    out.pubkey = pubkey->get<std::string>();

    auto endpoints = settings.find("endpoints");
    // A missing, null or empty list gives the no-endpoints text. A present value of another type,
    // such as a single string, gives the list error instead.
    if (endpoints == settings.end() || endpoints->is_null() || (endpoints->is_array() && endpoints->empty()))
        return make_error(std::string(text::no_endpoints));
    if (!endpoints->is_array())
        return make_error("the updater setting `endpoints` must be a list of addresses");
    for (const auto& entry : *endpoints) {
        if (!entry.is_string())
            return make_error("the updater setting `endpoints` must be a list of addresses");
        auto url = Url::parse(entry.get<std::string>());
        if (!url)
            return make_error(url.error());
        // The facility only ever speaks HTTPS, whatever the flag says, so an
        // http endpoint is refused here rather than failing on every check.
        if (url->scheme() != "https")
            return make_error(std::string(text::insecure_endpoint));
        // Endpoints keep the order they were given in, and duplicates are kept too.
        out.endpoints.push_back(url->href());
    }
    return out;
}

} // namespace platform::update
