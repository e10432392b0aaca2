/*
 * Implements the status's wire words, the construction of the shared update record, and the
 * snapshot JSON the page's update commands answer with.
 */
#include "src/update/update_state.h"

#include "platform/json_write.h"

namespace quillaberg {

std::string_view UpdateStatus::word() const
{
    switch (m_kind) {
    case Kind::Unsupported: return "unsupported";
    case Kind::Idle: return "idle";
    case Kind::Checking: return "checking";
    case Kind::UpToDate: return "up-to-date";
    case Kind::Available: return "available";
    case Kind::Installing: return "installing";
    case Kind::Failed: return "failed";
    }
    // Reached only for a value outside the enumerators, which is then written as unsupported.
    return "unsupported";
}

UpdateState::UpdateState()
    : UpdateState(platform::Runtime::shared())
{
}

// The members live on the heap so the mutexes and the check lock keep their address when the
// record is moved.
UpdateState::UpdateState(platform::Runtime& runtime)
    : m_members(std::make_unique<Members>(runtime))
{
}

UpdateState::UpdateState(UpdateState&&) noexcept = default;
UpdateState& UpdateState::operator=(UpdateState&&) noexcept = default;
UpdateState::~UpdateState() = default;

// The copy is made while the status lock is held and returned after it is released.
UpdateStatus read_update_status(const UpdateState& state)
{
    return state.with_status([](const UpdateStatus& status) { return status; });
}

UpdateSnapshot update_snapshot(const platform::App& app, UpdateStatus status)
{
    return update_snapshot(app.context().package_info.version, std::move(status));
}

UpdateSnapshot update_snapshot(const platform::SemVer& running_version, UpdateStatus status)
{
    return UpdateSnapshot { running_version.to_string(), std::move(status) };
}

std::string write_update_snapshot_json(const UpdateSnapshot& snapshot)
{
    std::string out = "{\"currentVersion\":";
    platform::append_json_string(out, snapshot.current_version);
    out += ",\"state\":";
    platform::append_json_string(out, snapshot.status.word());
    // For example, running 1.4.0 with Available "1.5.0" gives
    // {"currentVersion":"1.4.0","state":"available","version":"1.5.0"}; Idle adds no third key.
    switch (snapshot.status.kind()) {
    case UpdateStatus::Kind::Available:
    case UpdateStatus::Kind::Installing:
        out += ",\"version\":";
        platform::append_json_string(out, snapshot.status.text());
        break;
    case UpdateStatus::Kind::Failed:
        out += ",\"message\":";
        platform::append_json_string(out, snapshot.status.text());
        break;
    default: break;
    }
    out += '}';
    return out;
}

} // namespace quillaberg
