// libFuzzer target for the release manifest an update server answers with:
// the bytes go through the same JSON reader and manifest parser as a check,
// then through the choice of the platform's archive. The date and version
// readers also get the raw bytes, and so does the one-line form in which
// such texts are shown. Every road checks its own promises and
// traps when one breaks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/update/manifest.h"
#include "platform/utf8.h"
#include "platform/version.h"
#include "src/update/display_text.h"

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

const std::vector<std::string> keys = { "linux-x86_64-app", "linux-x86_64" };

void manifest_road(std::string_view data)
{
    auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (json.is_discarded())
        return;
    auto manifest = platform::update::parse_manifest(json);
    if (!manifest) {
        require(!manifest.error().empty());
        return;
    }
    require(json.is_object());
    const std::string& announced = json.at("version").get_ref<const std::string&>();
    require(announced.size() <= platform::update::max_version_length);
    // The parsed version writes back to a text that parses to the same version.
    const std::string written = manifest->version.to_string();
    auto again = platform::SemVer::parse(written);
    require(again && again->to_string() == written);
    require(manifest->platforms.has_value() != manifest->artifact.has_value());
    if (manifest->pub_date)
        require(platform::update::check_rfc3339(*manifest->pub_date).has_value());

    auto artifact = platform::update::choose_artifact(*manifest, keys);
    if (artifact) {
        bool listed = manifest->artifact.has_value();
        if (manifest->platforms) {
            for (const auto& key : keys) {
                auto it = manifest->platforms->find(key);
                listed = listed || (it != manifest->platforms->end() && it->second.url == artifact->url);
            }
        }
        require(listed);
    } else {
        require(
            manifest->platforms && !manifest->platforms->contains(keys[0]) && !manifest->platforms->contains(keys[1]));
    }
}

void display_check(std::string_view data)
{
    const std::string kept = quillaberg::server_text(data);
    const std::string shown = quillaberg::display_line(kept);
    size_t chars = 0;
    for (size_t pos = 0; pos < shown.size(); ++chars) {
        auto c = platform::decode_utf8(shown, pos);
        require(c.has_value());
        require(*c >= 0x20 && !(*c >= 0x7F && *c <= 0x9F) && *c != 0x2028 && *c != 0x2029);
    }
    require(chars <= quillaberg::max_server_text_chars);
}

void text_road(std::string_view data)
{
    display_check(data);
    if (auto date = platform::update::check_rfc3339(data); !date)
        require(!date.error().empty());
    else
        require(data.size() >= 20);
    auto version = platform::SemVer::parse(data);
    if (version) {
        const std::string written = version->to_string();
        auto again = platform::SemVer::parse(written);
        require(again && again->to_string() == written && compare(*again, *version) == 0);
    } else {
        require(!version.error().empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    if (bytes[0] % 2 == 0)
        manifest_road(data);
    else
        text_road(data);
    return 0;
}
