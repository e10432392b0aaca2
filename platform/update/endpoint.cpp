/*
 * Builds the update channel's address for the running app. The version is percent-encoded, the
 * four template variables are replaced in the configured endpoint text, and the text is parsed as
 * a URL again.
 */
#include "platform/update/endpoint.h"

#include <array>
#include <utility>

#include "platform/ascii.h"

namespace platform::update {

std::string encode_version_for_url(std::string_view version)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : version) {
        auto byte = static_cast<unsigned char>(c);
        // A plain '+' in a query can be read as a space, so it is encoded too: "1.0+b" becomes
        // "1.0%2Bb".
        if (byte < 0x20 || byte >= 0x7F || byte == '+') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

Result<Url> endpoint_url(std::string_view endpoint, const RunningApp& app)
{
    std::string version = encode_version_for_url(app.version);
    const std::array<std::pair<std::string_view, std::string_view>, 4> variables = { {
        { "current_version", version },
        { "target", app.target },
        { "arch", app.arch },
        { "bundle_type", app.bundle_type },
    } };
    std::string text(endpoint);
    // The percent-encoded spellings go first, for an endpoint whose braces were already encoded.
    // Only the version is encoded; the other values go in as given.
    for (const auto& [name, value] : variables)
        replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
    for (const auto& [name, value] : variables)
        replace_all(text, "{{" + std::string(name) + "}}", value);
    return Url::parse(text);
}

} // namespace platform::update
