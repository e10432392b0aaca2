// The release manifest an update endpoint answers with, and the choice of the
// archive for the running platform. Pure logic; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/version.h"

namespace platform::update {

struct ReleaseArtifact {
    std::string url;
    std::string signature;
};

struct ReleaseManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Either the platform table or the top-level archive, never both.
    std::optional<std::map<std::string, ReleaseArtifact>> platforms;
    std::optional<ReleaseArtifact> artifact;
};

// A longer version text makes the manifest invalid: it is shown to the user.
inline constexpr size_t max_version_length = 64;

// Checks that a text is an RFC 3339 date-time; the error names what is wrong.
Result<void> check_rfc3339(std::string_view text);

// Reads a manifest; errors are the texts of an invalid manifest.
Result<ReleaseManifest> parse_manifest(const nlohmann::json& json);

// The archive for the first of `keys` found in the manifest's platform
// table, or the top-level one when the manifest has no table.
Result<ReleaseArtifact> choose_artifact(const ReleaseManifest& manifest, const std::vector<std::string>& keys);

} // namespace platform::update
