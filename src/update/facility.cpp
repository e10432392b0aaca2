#include "src/update/facility.h"

namespace quillaberg {

namespace {

constexpr const char* not_built = "the update facility is not part of this build";

} // namespace

void use_update_facility(const platform::App&, UpdateServices& services)
{
    services.check
        = []() -> platform::Result<std::optional<platform::FoundUpdate>> { return platform::make_error(not_built); };
    services.download = [](const platform::FoundUpdate&) -> platform::Result<std::vector<uint8_t>> {
        return platform::make_error(not_built);
    };
    services.verify = [](const platform::FoundUpdate&, const std::vector<uint8_t>&) -> platform::Result<void> {
        return platform::make_error(not_built);
    };
    services.install
        = [](const std::vector<uint8_t>&) -> platform::Result<void> { return platform::make_error(not_built); };
}

} // namespace quillaberg
