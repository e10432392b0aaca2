// The update facility: asks an update channel for a release manifest, decides
// whether it names a newer version, downloads the archive, verifies its
// minisign signature and installs the new bundle over the running one.
//
// Everything here blocks the calling thread (network and file work); call it
// from a worker or a blocking-pool thread, never from the main thread. The
// functions are safe to call from several threads at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/update/bundle_check.h"
#include "platform/update/replace.h"
#include "platform/update_types.h"

namespace platform::update {

// The bounds of the facility's transfers: connecting (TCP and TLS), the
// manifest's whole transfer, and the archive's rate floor over a sliding
// window after a grace period, which also bounds the archive's whole
// transfer by its size (see HttpRequest).
struct TransferLimits {
    std::chrono::seconds connect { 30 };
    std::chrono::milliseconds manifest_time { std::chrono::seconds(60) };
    uint64_t archive_min_rate = uint64_t { 64 } * 1024;
    std::chrono::milliseconds archive_grace { std::chrono::seconds(30) };
    std::chrono::milliseconds archive_window { std::chrono::seconds(30) };
};

// What a checker needs besides the "updater" settings of the configuration.
struct RunningApp {
    // Canonical Semantic Versioning text of the running version.
    std::string version;
    // The build's own platform words, e.g. "linux", "x86_64", "app".
    std::string target;
    std::string arch;
    std::string bundle_type;
    // The running bundle (the folder in front of Contents/MacOS), if any.
    std::optional<std::filesystem::path> bundle_path;
    // One product token "<name>/<version>" sent as the User-Agent.
    std::string user_agent;
    // The helper that swaps the bundle with administrator rights when its
    // folder is not writable; unset: "bundle-swap" in Contents/MacOS of the
    // running bundle.
    std::optional<std::filesystem::path> swap_helper;
    TransferLimits limits;
    // What a new bundle must be to replace the running one.
    BundleIdentity identity;
};

// The "updater" settings, read strictly; unknown keys are ignored.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    bool require_signed_version = false;
    bool allow_downgrades = false;
    // Read and kept, but the facility never lowers its transport checks:
    // every request is HTTPS with the certificate and host name verified.
    bool insecure_transport = false;
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
};

// Reads the plug-in settings entry "updater". Errors: the facility's texts,
// e.g. "Updater does not have any endpoints set.", or "The configured updater
// endpoint must use a secure protocol like `https`.".
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

class Checker {
public:
    // Validates the settings against the running application.
    static Result<Checker> build(UpdaterSettings settings, RunningApp app);

    // One check of the update channel: nothing when there is no newer
    // release (204, or a version that does not rank above the running one),
    // the update found, or the error's display text.
    Result<std::optional<FoundUpdate>> check() const;

    const UpdaterSettings& settings() const { return m_settings; }
    const RunningApp& app() const { return m_app; }

private:
    Checker(UpdaterSettings settings, RunningApp app)
        : m_settings(std::move(settings))
        , m_app(std::move(app))
    {
    }
    UpdaterSettings m_settings;
    RunningApp m_app;
};

// Downloads the update's archive into memory ("Download request failed with
// status: 404 Not Found", or the transfer error's own text).
Result<std::vector<uint8_t>> download(const Checker& checker, const FoundUpdate& update);

// Verifies the archive's minisign signature with the configured public key
// and, when required, the signed version against the announced one.
Result<void> verify(const Checker& checker, const FoundUpdate& update, const std::vector<uint8_t>& archive);

// An archive that verify() accepted in this process, with the signature
// text and announced version it passed with, which the privileged helper
// verifies again.
struct VerifiedArchive {
    std::array<uint8_t, 32> digest {};
    std::string signature;
    std::string version;
};

// The record of these very bytes if verify() accepted them; nothing
// otherwise. Any thread.
std::optional<VerifiedArchive> find_verified_archive(const std::vector<uint8_t>& archive);

// Unpacks the verified archive next to the running bundle and swaps it into
// the bundle's place; the bundle is byte-identical after any failure. Only
// bytes that verify() accepted in this process are installed: anything else
// is refused before a single entry is written. Answers the previous bundle,
// kept until the caller removes it or puts it back (install_bundle). The
// system's implementation lives in platform/<system>/update/.
Result<PreviousBundle> install(const Checker& checker, const std::vector<uint8_t>& archive);

} // namespace platform::update
