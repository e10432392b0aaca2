// The update status that checks and installs change and the page reads, and
// the snapshot the page's update commands answer with.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app.h"
#include "platform/async.h"
#include "platform/update_types.h"
#include "platform/version.h"

namespace quillaberg {

// One of seven states; Available and Installing carry a version text,
// Failed the failure's display text.
class UpdateStatus {
public:
    enum class Kind {
        Unsupported = 0,
        Idle = 1,
        Checking = 2,
        UpToDate = 3,
        Available = 4,
        Installing = 5,
        Failed = 6
    };

    UpdateStatus() = default;
    static UpdateStatus unsupported() { return UpdateStatus(Kind::Unsupported, {}); }
    static UpdateStatus idle() { return UpdateStatus(Kind::Idle, {}); }
    static UpdateStatus checking() { return UpdateStatus(Kind::Checking, {}); }
    static UpdateStatus up_to_date() { return UpdateStatus(Kind::UpToDate, {}); }
    static UpdateStatus available(std::string version) { return UpdateStatus(Kind::Available, std::move(version)); }
    static UpdateStatus installing(std::string version) { return UpdateStatus(Kind::Installing, std::move(version)); }
    static UpdateStatus failed(std::string message) { return UpdateStatus(Kind::Failed, std::move(message)); }

    Kind kind() const { return m_kind; }
    // The version of Available and Installing, the message of Failed, and
    // empty for the others.
    const std::string& text() const { return m_text; }
    // How the status is written on the wire: "unsupported", "idle",
    // "checking", "up-to-date", "available", "installing" or "failed".
    std::string_view word() const;

    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;

private:
    UpdateStatus(Kind kind, std::string text)
        : m_kind(kind)
        , m_text(std::move(text))
    {
    }

    Kind m_kind = Kind::Unsupported;
    std::string m_text;
};

// The update subsystem's shared record: the status, the update the last
// check found, and the lock that keeps checks from overlapping. Register it
// once, then share it by reference; moving it is for registration only.
class UpdateState {
public:
    // Status Unsupported, nothing pending, the check lock free. The check
    // lock's waiters continue on `runtime` (the shared runtime by default).
    UpdateState();
    explicit UpdateState(platform::Runtime& runtime);
    UpdateState(UpdateState&&) noexcept;
    UpdateState& operator=(UpdateState&&) noexcept;
    ~UpdateState();

    // Runs `f` with the status under the status lock, to copy it or to test
    // and change it in one step. `f` must not wait on anything. Any thread.
    template <typename F> decltype(auto) with_status(F&& f) const
    {
        std::lock_guard lock(m_members->status_mutex);
        return std::forward<F>(f)(m_members->status);
    }

    // Runs `f` with the pending update under its lock, to replace, empty or
    // take it. Any thread.
    template <typename F> decltype(auto) with_pending(F&& f) const
    {
        std::lock_guard lock(m_members->pending_mutex);
        return std::forward<F>(f)(m_members->pending);
    }

    // Both locks, the status lock first: the one step of an install that
    // sets Installing and takes the pending update together. Any thread.
    template <typename F> decltype(auto) with_status_and_pending(F&& f) const
    {
        std::lock_guard status_lock(m_members->status_mutex);
        std::lock_guard pending_lock(m_members->pending_mutex);
        return std::forward<F>(f)(m_members->status, m_members->pending);
    }

    // Held for a whole check; waiting checks are served in order and hold no
    // thread while they wait.
    platform::FifoMutex& check_lock() const { return m_members->check_lock; }

private:
    struct Members {
        explicit Members(platform::Runtime& runtime)
            : check_lock(runtime)
        {
        }
        std::mutex status_mutex;
        UpdateStatus status;
        std::mutex pending_mutex;
        std::optional<platform::FoundUpdate> pending;
        platform::FifoMutex check_lock;
    };
    std::unique_ptr<Members> m_members;
};

// A copy of the current status, taken under the status lock. Any thread.
UpdateStatus read_update_status(const UpdateState& state);

// The answer of the page's update commands.
struct UpdateSnapshot {
    // The running version in canonical Semantic Versioning form.
    std::string current_version;
    UpdateStatus status;
};

// Pairs `status` with the running application's version.
UpdateSnapshot update_snapshot(const platform::App& app, UpdateStatus status);
UpdateSnapshot update_snapshot(const platform::SemVer& running_version, UpdateStatus status);

// The compact JSON object {"currentVersion":…,"state":…} followed by
// "version" for Available and Installing or "message" for Failed, keys in
// that order.
std::string write_update_snapshot_json(const UpdateSnapshot& snapshot);

} // namespace quillaberg
