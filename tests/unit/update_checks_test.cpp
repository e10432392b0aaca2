// Checks and installs driven with an injected update facility: the status
// transitions, what lands in `pending`, the dialogs of each mode, the lines
// on standard error, and the order of checks queued behind the check lock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_thread.h"
#include "src/update/install.h"
#include "src/update/update_checks.h"
#include "src/update/update_services.h"
#include "src/update/update_state.h"

using namespace quillaberg;
using platform::FoundUpdate;
using Found = platform::Result<std::optional<FoundUpdate>>;

namespace {

using namespace std::chrono_literals;

// Pairs a dialog given to show_dialog with the answer callback that came with it. Tests press a
// button later by calling answer(true) or answer(false) themselves; the fake never answers on its
// own.
struct Shown {
    platform::MessageDialog dialog;
    platform::MessageAnswer answer;
};

// A facility whose outcomes the test sets, with gates that hold a check or a
// download until the test opens them.
class Fake {
public:
    // runtime is declared before state, and members are built in declaration order, so state can
    // be constructed from a runtime that already exists. Every hook below captures this, so the
    // Fake must outlive any work the updater still runs; the destructor waits for that.
    Fake()
        : runtime(platform::Runtime::Options { 2, 8, std::chrono::milliseconds(200) })
        , state(runtime)
    {
        auto services = std::make_shared<UpdateServices>();
        // Counts the start and the current number of checks inside the channel before blocking on
        // hold_checks. The notify lets a test that waits on checks_started wake while this check
        // is still held.
        services->check = [this]() -> Found {
            std::unique_lock lock(mutex);
            ++checks_started;
            ++checks_running;
            max_checks_running = std::max(max_checks_running, checks_running);
            changed.notify_all();
            changed.wait(lock, [this] { return !hold_checks; });
            --checks_running;
            // Outcomes are consumed front first, so the nth check to reach the channel receives
            // the nth pushed outcome. The queued-checks test reads the order of checks from this.
            Found outcome = check_outcomes.empty() ? Found(std::nullopt) : std::move(check_outcomes.front());
            // The front element has already been moved from; popping it removes the empty husk so
            // the next check sees the next outcome.
            if (!check_outcomes.empty())
                check_outcomes.pop_front();
            return outcome;
        };
        // The version is recorded before the gate, so downloaded.size() == 1 tells a test that an
        // install has reached the download and is now held there.
        services->download = [this](const FoundUpdate& update) -> platform::Result<std::vector<uint8_t>> {
            std::unique_lock lock(mutex);
            downloaded.push_back(update.version);
            changed.notify_all();
            changed.wait(lock, [this] { return !hold_downloads; });
            // The error is checked after the gate opens, so a held download can still be made to
            // fail. Otherwise the fixed three-byte payload goes on to verify and install.
            if (download_error)
                return platform::make_error(*download_error);
            return std::vector<uint8_t> { 1, 2, 3 };
        };
        // Ignores its arguments and fails only when verify_error is set.
        services->verify = [this](const FoundUpdate&, const std::vector<uint8_t>&) -> platform::Result<void> {
            std::lock_guard lock(mutex);
            if (verify_error)
                return platform::make_error(*verify_error);
            return {};
        };
        // installs is counted before the error check, so a failed install still counts as one
        // attempt.
        services->install = [this](const std::vector<uint8_t>&) -> platform::Result<InstalledBundle> {
            std::lock_guard lock(mutex);
            ++installs;
            if (install_error)
                return platform::make_error(*install_error);
            InstalledBundle installed;
            // Both hooks of the returned bundle record their step through settle, which notes the
            // thread each one ran on. The order of steps the success and failed-restart tests
            // expect is built from these entries.
            installed.remove_previous = [this] { settle("remove"); };
            installed.put_back_previous = [this]() -> platform::Result<void> {
                settle("put back");
                std::lock_guard lock(mutex);
                if (put_back_error)
                    return platform::make_error(*put_back_error);
                return {};
            };
            return installed;
        };
        // handed_over counts only restarts that succeeded, which are the ones the updater is
        // expected to follow with an exit. The destructor waits until exits catches up with it.
        services->restart = [this](platform::RestartSettled settled) {
            settle("restart");
            std::optional<std::string> error;
            {
                std::lock_guard lock(mutex);
                ++restarts;
                // The error is copied under the lock and settled is called after the lock is
                // released. settled can lead to put_back_previous or exit, which lock this same
                // non-recursive mutex; calling it while still holding the lock would deadlock.
                error = restart_error;
                if (!error)
                    ++handed_over;
            }
            settled(error ? platform::Result<void>(platform::make_error(*error)) : platform::Result<void>());
        };
        // The notify wakes a pump_until waiting in the destructor for exits == handed_over.
        services->exit = [this] {
            settle("exit");
            std::lock_guard lock(mutex);
            ++exits;
            changed.notify_all();
        };
        // Nothing posted here runs until a test thread calls pump_until. That thread is the one
        // is_main_thread reports as main, so work posted to the main thread runs only while a test
        // is pumping.
        services->run_on_main = [this](std::function<void()> fn) {
            std::lock_guard lock(mutex);
            main_queue.push_back(std::move(fn));
            changed.notify_all();
        };
        // Records the dialog and returns at once.
        services->show_dialog = [this](platform::MessageDialog dialog, platform::MessageAnswer answer) {
            std::lock_guard lock(mutex);
            shown.push_back({ std::move(dialog), std::move(answer) });
            changed.notify_all();
        };
        // running_version is the version named in the interactive up-to-date dialog.
        updater.state = &state;
        updater.services = services;
        updater.running_version = "0.1.4";
        updater.runtime = &runtime;
    }

    // A restart that succeeded ends with the exit, after the previous bundle
    // is removed off the main thread; both touch this fake.
    ~Fake()
    {
        // With no successful restart both counters stay at zero, so the call only drains
        // main_queue and returns. After a successful restart it keeps pumping until the exit has
        // run, so the remove and exit hooks never touch a destroyed Fake. The bool result is not
        // checked.
        pump_until([this] { return exits == handed_over; });
    }
    // Copying is deleted because every hook holds this; a copy would leave the hooks pointing at
    // the original.
    Fake(const Fake&) = delete;
    Fake& operator=(const Fake&) = delete;

    // Writes through the state's own accessor rather than reaching into it, the same way the
    // updater reads it.
    void set_status(UpdateStatus status)
    {
        state.with_status([&](UpdateStatus& s) { s = std::move(status); });
    }
    void set_pending(std::optional<FoundUpdate> update)
    {
        state.with_pending([&](std::optional<FoundUpdate>& p) { p = std::move(update); });
    }
    // Returns a copy, so the caller can inspect it after the accessor returns.
    std::optional<FoundUpdate> pending()
    {
        return state.with_pending([](std::optional<FoundUpdate>& p) { return p; });
    }

    // Runs one check to its end and answers its status.
    UpdateStatus check(CheckMode mode)
    {
        // Only waits on the future; it does not pump main_queue. EXPECT_EQ records a timeout
        // without leaving the helper.
        std::promise<UpdateStatus> result;
        auto future = result.get_future();
        check_for_update(updater, mode, [&result](UpdateStatus status) { result.set_value(std::move(status)); });
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    // Runs one install to its answer, if it answers within `wait`.
    std::optional<platform::Result<void>> install(std::chrono::milliseconds wait = 10s)
    {
        // The slot is shared with the callback because the callback can outlive this call when no
        // answer comes within wait. The callback writes under the mutex and notifies, so
        // pump_until's predicate sees the write.
        auto result = std::make_shared<std::optional<platform::Result<void>>>();
        install_update(updater, [this, result](platform::Result<void> done) {
            std::lock_guard lock(mutex);
            *result = std::move(done);
            changed.notify_all();
        });
        // Pumping lets steps posted to the main thread, such as the restart, run. A std::nullopt
        // return means no answer arrived before wait ran out, as in a successful install that
        // never answers.
        pump_until([&] { return result->has_value(); }, wait);
        std::lock_guard lock(mutex);
        return *result;
    }

    // Runs what was queued for the main thread, on this thread (the one that
    // entered main()), until `predicate` holds or `patience` runs out.
    template <typename P> bool pump_until(P predicate, std::chrono::milliseconds patience = 10s)
    {
        // Every predicate is evaluated with the mutex held, so predicates may read the fields
        // below directly.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        std::unique_lock lock(mutex);
        for (;;) {
            while (!main_queue.empty()) {
                auto fn = std::move(main_queue.front());
                main_queue.pop_front();
                // The lock is released while fn runs because queued work calls hooks that take
                // this mutex.
                lock.unlock();
                fn();
                lock.lock();
            }
            if (predicate())
                return true;
            // Wakes on either the predicate or newly queued work, so work posted while waiting is
            // run on the next pass. It returns false only at the deadline.
            if (!changed.wait_until(lock, deadline, [&] { return predicate() || !main_queue.empty(); }))
                return false;
        }
    }

    // A fatal assertion inside a helper returns only from the helper. On timeout the test is
    // marked failed, but the calling test goes on.
    template <typename P> void wait_for(P predicate) { ASSERT_TRUE(pump_until(predicate)); }

    // Notes a step of the restart and whether it ran on the main thread.
    void settle(const char* step)
    {
        std::lock_guard lock(mutex);
        // Produces entries such as "restart on main" or "remove elsewhere".
        steps.push_back(std::string(step) + (platform::is_main_thread() ? " on main" : " elsewhere"));
        changed.notify_all();
    }

    // Copies the messages under the lock, because dialogs may be recorded from other threads.
    std::vector<std::string> dialog_messages()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> messages;
        for (const auto& s : shown)
            messages.push_back(s.dialog.message);
        return messages;
    }

    // Once opened, both gates stay open for the rest of this Fake's life; every held check or
    // download proceeds.
    void open_gates()
    {
        std::lock_guard lock(mutex);
        hold_checks = hold_downloads = false;
        changed.notify_all();
    }

    platform::Runtime runtime;
    UpdateState state;
    Updater updater;

    // Guards every field below it; a hook or helper touches those fields only while holding it.
    std::mutex mutex;
    // One condition variable serves every wait, so each change notifies all waiters and each
    // waiter rechecks its own predicate.
    std::condition_variable changed;
    // Pushed by tests before a check; an empty queue gives Found(std::nullopt).
    std::deque<Found> check_outcomes;
    bool hold_checks = false;
    bool hold_downloads = false;
    int checks_started = 0;
    int checks_running = 0;
    // The highest value checks_running ever reached. A value of 1 after several checks shows they
    // never overlapped in the channel.
    int max_checks_running = 0;
    std::vector<std::string> downloaded;
    // An unset error means that stage succeeds; a set one is returned as that stage's failure
    // text.
    std::optional<std::string> download_error;
    std::optional<std::string> verify_error;
    std::optional<std::string> install_error;
    std::optional<std::string> restart_error;
    std::optional<std::string> put_back_error;
    std::deque<std::function<void()>> main_queue;
    // Appended by settle in the order the restart hooks ran.
    std::vector<std::string> steps;
    int installs = 0;
    int restarts = 0;
    // Restarts that succeeded, each of which should be followed by one exit.
    int handed_over = 0;
    int exits = 0;
    std::vector<Shown> shown;
};

// Builds a found update from a version, with a download location derived from that version and a
// fixed third field. Each call returns an equal value for the same version.
FoundUpdate update(const char* version)
{
    return FoundUpdate { version, std::string("https://localhost:8444/") + version + ".tar.gz", "c2ln" };
}

// A successful check that found the given version.
Found found(const char* version)
{
    return Found(std::optional<FoundUpdate>(update(version)));
}

// A successful check that found nothing newer.
Found none()
{
    return Found(std::optional<FoundUpdate>());
}

// The prompt expected for 0.1.5 in both Startup and Interactive checks.
const char* prompt_0_1_5 = "새 버전이 나왔습니다(0.1.5). 지금 설치하고 다시 시작할까요?";

// A server-made text of 1,000 characters over several lines; what of it the
// status keeps: 299 characters, line breaks included, and an ellipsis; and
// how standard error and the dialogs show that: on one line.
const std::string long_server_text
    = "invalid type for platform `" + std::string(100, 'k') + "\n\nWARNING\r\n" + std::string(900, 'w') + "`";
// Traced lengths: the prefix up to the backquote has 27 characters, then 100 k's, then the
// 11-character break run "\n\nWARNING\r\n", then 161 w's. 27 + 100 + 11 + 161 = 299, followed by
// the single ellipsis character.
const std::string long_server_text_kept
    = "invalid type for platform `" + std::string(100, 'k') + "\n\nWARNING\r\n" + std::string(161, 'w') + "\u2026";
// Each run of line breaks becomes one space, so "\n\n" and "\r\n" each turn into a single space.
// The cut is made before flattening, which is why the count of w's stays at 161 and is not raised
// to fill the lost characters.
const std::string long_server_text_shown
    = "invalid type for platform `" + std::string(100, 'k') + " WARNING " + std::string(161, 'w') + "\u2026";

// The program's own text that names where the previous bundle was left, with
// a path far longer than any bound on server text: it must stay whole.
const std::string long_path
    = "/home/someone/" + std::string(600, 'p') + "/.Quillaberg.app.update-Xa8Zq1/Quillaberg.app";
// Over 600 characters, yet the tests expect it unchanged in the answer, the status, standard error
// and the dialog.
const std::string restore_failed_text
    = "failed to install the update and to restore the previous app, which was left at " + long_path;

// Shown by the cases: Silent never shows a dialog, Startup shows one only for a found update, and
// Interactive shows one for every outcome. Only failures write to standard error, in every mode.
// The long version keeps 6 + 293 = 299 characters plus the ellipsis, the same bound as server
// error text.
TEST(CheckForUpdate, RecordsEachOutcomeAndShowsTheDialogsOfItsMode)
{
    struct Case {
        const char* name;
        Found outcome;
        CheckMode mode;
        UpdateStatus status;
        std::vector<std::string> dialogs;
        std::string stderr_text;
    };
    const std::vector<Case> cases = {
        { "none silent", none(), CheckMode::Silent, UpdateStatus::up_to_date(), {}, "" },
        { "none startup", none(), CheckMode::Startup, UpdateStatus::up_to_date(), {}, "" },
        { "none menu", none(), CheckMode::Interactive, UpdateStatus::up_to_date(), { "최신 버전(0.1.4)입니다." }, "" },
        { "found silent", found("0.1.5"), CheckMode::Silent, UpdateStatus::available("0.1.5"), {}, "" },
        { "found startup", found("0.1.5"), CheckMode::Startup, UpdateStatus::available("0.1.5"), { prompt_0_1_5 }, "" },
        { "found menu", found("0.1.5"), CheckMode::Interactive, UpdateStatus::available("0.1.5"), { prompt_0_1_5 },
            "" },
        { "error silent", platform::make_error("Could not fetch a valid release JSON from the remote"),
            CheckMode::Silent, UpdateStatus::failed("Could not fetch a valid release JSON from the remote"), {},
            "업데이트 확인 실패: Could not fetch a valid release JSON from the remote\n" },
        { "error startup", platform::make_error("boom\n\"x\""), CheckMode::Startup, UpdateStatus::failed("boom\n\"x\""),
            {}, "업데이트 확인 실패: boom \"x\"\n" },
        { "error menu", platform::make_error("boom"), CheckMode::Interactive, UpdateStatus::failed("boom"),
            { "업데이트를 확인하지 못했습니다.\nboom" }, "업데이트 확인 실패: boom\n" },
        { "long error menu", platform::make_error(long_server_text), CheckMode::Interactive,
            UpdateStatus::failed(long_server_text_kept),
            { "업데이트를 확인하지 못했습니다.\n" + long_server_text_shown },
            "업데이트 확인 실패: " + long_server_text_shown + "\n" },
        { "long version startup", found(("1.0.0-" + std::string(1000, 'a')).c_str()), CheckMode::Startup,
            UpdateStatus::available("1.0.0-" + std::string(293, 'a') + "\u2026"),
            { "새 버전이 나왔습니다(1.0.0-" + std::string(293, 'a') + "\u2026). 지금 설치하고 다시 시작할까요?" }, "" },
    };
    // Each case gets a fresh Fake, so counters, dialogs and the status never leak between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake fake;
        fake.set_status(UpdateStatus::idle());
        fake.check_outcomes.push_back(c.outcome);
        // Capture starts before the check because the check writes its failure line while running.
        testing::internal::CaptureStderr();
        UpdateStatus status = fake.check(c.mode);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
        EXPECT_EQ(status, c.status);
        // The returned status and the stored one must agree.
        EXPECT_EQ(read_update_status(fake.state), c.status);
        // Exactly one trip to the channel per check.
        EXPECT_EQ(fake.checks_started, 1);
        EXPECT_EQ(fake.dialog_messages(), c.dialogs);
        // Every dialog of a check carries the same title, whatever the outcome.
        for (const auto& shown : fake.shown)
            EXPECT_EQ(shown.dialog.title, "업데이트");
    }
}

// The page reads the failure as JSON, where line breaks are escaped: they
// stay, and only standard error gets one line.
TEST(CheckForUpdate, ThePagesMessageKeepsLineBreaks)
{
    // The status keeps the raw text, with "\n" and "\r\n", while the standard error line turns
    // each break run into one space.
    Fake fake;
    fake.set_status(UpdateStatus::idle());
    fake.check_outcomes.push_back(platform::make_error("error decoding response body:\nline 1\r\n\"x\""));
    testing::internal::CaptureStderr();
    UpdateStatus status = fake.check(CheckMode::Silent);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "업데이트 확인 실패: error decoding response body: line 1 \"x\"\n");
    // The snapshot needs the running version as a parsed value; a failed parse would make the JSON
    // comparison meaningless, hence the ASSERT.
    auto running = platform::SemVer::parse("0.1.4");
    ASSERT_TRUE(running);
    // In the JSON the kept breaks appear as the escapes \n and \r\n, and the inner quotes as \".
    EXPECT_EQ(write_update_snapshot_json(update_snapshot(*running, status)),
        R"({"currentVersion":"0.1.4","state":"failed","message":"error decoding response body:\nline 1\r\n\"x\""})");
}

// The found-update prompt is an Info dialog with two custom-labelled buttons; the OK button means
// install, as the InstallPrompt tests show by answering true.
TEST(CheckForUpdate, ThePromptOffersInstallAndLater)
{
    Fake fake;
    fake.set_status(UpdateStatus::idle());
    fake.check_outcomes.push_back(found("0.1.5"));
    fake.check(CheckMode::Startup);
    ASSERT_EQ(fake.shown.size(), 1u);
    const auto& dialog = fake.shown[0].dialog;
    EXPECT_EQ(dialog.kind, platform::MessageKind::Info);
    EXPECT_EQ(dialog.buttons.set, platform::MessageButtons::Set::OkCancelCustom);
    EXPECT_EQ(dialog.buttons.ok_label, "설치");
    EXPECT_EQ(dialog.buttons.cancel_label, "나중에");
}

// The stored update starts at 0.1.5 together with an available status, as if an earlier check had
// found it.
TEST(CheckForUpdate, PendingFollowsTheOutcome)
{
    Fake fake;
    fake.set_status(UpdateStatus::available("0.1.5"));
    fake.set_pending(update("0.1.5"));

    // A failed check leaves the stored update alone.
    fake.check_outcomes.push_back(platform::make_error("offline"));
    // The failure line is captured only to keep it off the test output; its text is checked
    // elsewhere.
    testing::internal::CaptureStderr();
    fake.check(CheckMode::Silent);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fake.pending());
    EXPECT_EQ(fake.pending()->version, "0.1.5");

    // A newer find replaces it; an empty answer drops it.
    fake.check_outcomes.push_back(found("0.1.6"));
    EXPECT_EQ(fake.check(CheckMode::Silent), UpdateStatus::available("0.1.6"));
    EXPECT_EQ(fake.pending()->version, "0.1.6");
    fake.check_outcomes.push_back(none());
    EXPECT_EQ(fake.check(CheckMode::Silent), UpdateStatus::up_to_date());
    EXPECT_FALSE(fake.pending());
}

// For these two statuses the check never reaches the channel: it returns the status unchanged and
// keeps pending. Only an Interactive check says why, with a dialog.
TEST(CheckForUpdate, SkipsTheChannelWhenUnsupportedOrInstalling)
{
    struct Case {
        UpdateStatus status;
        CheckMode mode;
        std::vector<std::string> dialogs;
    };
    const std::vector<Case> cases = {
        { UpdateStatus::unsupported(), CheckMode::Silent, {} },
        { UpdateStatus::unsupported(), CheckMode::Startup, {} },
        { UpdateStatus::unsupported(), CheckMode::Interactive, { "이 빌드는 업데이트를 확인하지 않습니다." } },
        { UpdateStatus::installing("0.1.5"), CheckMode::Silent, {} },
        { UpdateStatus::installing("0.1.5"), CheckMode::Startup, {} },
        { UpdateStatus::installing("0.1.5"), CheckMode::Interactive, { "새 버전(0.1.5)을 설치하고 있습니다." } },
    };
    for (const auto& c : cases) {
        // The mode is printed as its underlying integer to tell cases apart in a failure trace.
        SCOPED_TRACE(std::string(c.status.word()) + " mode " + std::to_string(int(c.mode)));
        Fake fake;
        fake.set_status(c.status);
        // pending is set so the test can show that a skipped check leaves it alone.
        fake.set_pending(update("0.1.5"));
        EXPECT_EQ(fake.check(c.mode), c.status);
        EXPECT_EQ(fake.checks_started, 0);
        EXPECT_EQ(read_update_status(fake.state), c.status);
        EXPECT_TRUE(fake.pending());
        EXPECT_EQ(fake.dialog_messages(), c.dialogs);
    }
}

// hold_checks is set before any check starts, so the first check to reach the channel stays inside
// it until open_gates.
TEST(CheckForUpdate, QueuedChecksRunOneAfterAnotherInTheOrderAsked)
{
    Fake fake;
    fake.set_status(UpdateStatus::idle());
    fake.hold_checks = true;
    for (const char* version : { "0.1.5", "0.1.6", "0.1.7", "0.1.8" })
        fake.check_outcomes.push_back(found(version));

    // Each check takes the channel's next answer, so the answer a check
    // ends with tells its place in the line.
    std::mutex order_mutex;
    // Indexed by the order the checks were asked in. Outcomes are handed out in channel order, so
    // equal orders show the checks ran first-asked, first-run.
    std::vector<std::string> answers(4);
    std::promise<void> all_done;
    int left = 4;
    for (int i = 0; i < 4; ++i) {
        check_for_update(fake.updater, CheckMode::Silent, [&, i](UpdateStatus status) {
            // Callbacks may arrive from different worker threads, so writes to answers and left
            // are serialized by order_mutex.
            std::lock_guard lock(order_mutex);
            answers[i] = status.text();
            if (--left == 0)
                all_done.set_value();
        });
    }
    // One check reaches the channel; the others wait without a thread: a
    // task on the runtime's two workers still runs while three checks wait.
    fake.wait_for([&] { return fake.checks_started == 1; });
    std::promise<void> ran;
    // One worker is already blocked inside the held check. If a waiting check also held a worker,
    // none would be left for this task, and the 10s wait below would fail.
    fake.runtime.spawn([&ran] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(fake.checks_started, 1);
    // Checks waiting behind the lock, and the held one, already show the status as checking.
    EXPECT_EQ(read_update_status(fake.state), UpdateStatus::checking());
    fake.open_gates();
    ASSERT_EQ(all_done.get_future().wait_for(10s), std::future_status::ready);
    // A peak of 1 shows that after the gate opened the three queued checks still entered the
    // channel one at a time.
    EXPECT_EQ(fake.max_checks_running, 1);
    EXPECT_EQ(answers, (std::vector<std::string> { "0.1.5", "0.1.6", "0.1.7", "0.1.8" }));
}

// With no dialog shown, the round behaves like a Silent check. The counts are read right after the
// call returns, so by then the round's check has finished.
TEST(CheckForUpdate, PeriodicRoundChecksSilently)
{
    Fake fake;
    fake.set_status(UpdateStatus::idle());
    fake.check_outcomes.push_back(found("0.1.5"));
    periodic_update_check_round(fake.updater, 0ms);
    EXPECT_EQ(fake.checks_started, 1);
    EXPECT_EQ(read_update_status(fake.state), UpdateStatus::available("0.1.5"));
    EXPECT_TRUE(fake.shown.empty());
}

// Refusals made before an install starts write nothing to standard error and change neither the
// status nor pending, and nothing is downloaded. An installing status has its own refusal text;
// every other status without an available update shares one text.
TEST(InstallUpdate, RefusalsBeforeTheStartChangeNothing)
{
    struct Case {
        UpdateStatus status;
        const char* error;
    };
    const std::vector<Case> cases = {
        { UpdateStatus::installing("0.1.5"), "이미 업데이트를 설치하고 있습니다." },
        { UpdateStatus::unsupported(), "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요." },
        { UpdateStatus::idle(), "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요." },
        { UpdateStatus::checking(), "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요." },
        { UpdateStatus::up_to_date(), "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요." },
        { UpdateStatus::failed("x"), "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status.word()));
        Fake fake;
        fake.set_status(c.status);
        fake.set_pending(update("0.1.5"));
        testing::internal::CaptureStderr();
        auto result = fake.install();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The answer must have arrived within the wait, and it must be a failure before its text
        // can be read.
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error(), c.error);
        EXPECT_EQ(read_update_status(fake.state), c.status);
        EXPECT_TRUE(fake.pending());
        EXPECT_TRUE(fake.downloaded.empty());
    }
}

// Unlike the refusals above, an available status with nothing stored is recorded as a failure, so
// the status changes to failed with that text. Standard error stays silent.
TEST(InstallUpdate, AvailableWithNothingStoredFails)
{
    Fake fake;
    fake.set_status(UpdateStatus::available("0.1.5"));
    testing::internal::CaptureStderr();
    auto result = fake.install();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), "받아 둔 업데이트가 없습니다. 다시 확인하세요.");
    EXPECT_EQ(read_update_status(fake.state), UpdateStatus::failed("받아 둔 업데이트가 없습니다. 다시 확인하세요."));
}

// A failure at any stage after the start writes one line to standard error, records the text as
// the failed status, and drops pending. text keeps line breaks and is the cut form only for the
// long server text; line is the one-line form. The program's own text stays whole despite its
// length, and a restart error gets the did-not-start prefix.
TEST(InstallUpdate, FailuresAfterTheStartAreRecordedAndTheUpdateDropped)
{
    struct Case {
        const char* name;
        std::optional<std::string> download_error;
        std::optional<std::string> verify_error;
        std::optional<std::string> install_error;
        std::optional<std::string> restart_error;
        // The answer's and the status's text, and the standard error line's.
        std::string text;
        std::string line;
    };
    const std::vector<Case> cases = {
        { "404", "Download request failed with status: 404 Not Found", {}, {}, {},
            "Download request failed with status: 404 Not Found",
            "Download request failed with status: 404 Not Found" },
        { "long server text", long_server_text, {}, {}, {}, long_server_text_kept, long_server_text_shown },
        { "key", {}, "The signature was created with a different key than the one provided", {}, {},
            "The signature was created with a different key than the one provided",
            "The signature was created with a different key than the one provided" },
        { "own text with a long path", {}, {}, restore_failed_text, {}, restore_failed_text, restore_failed_text },
        { "own text over two lines", {}, {}, "could not write\n" + long_path, {}, "could not write\n" + long_path,
            "could not write " + long_path },
        { "restart", {}, {}, {}, "cannot start /x: No such file or directory",
            "새 버전이 시작되지 않았습니다: cannot start /x: No such file or directory",
            "새 버전이 시작되지 않았습니다: cannot start /x: No such file or directory" },
    };
    // Only the stage named by the case has an error set. Earlier stages succeed, so the failure is
    // reached at that stage.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake fake;
        fake.set_status(UpdateStatus::available("0.1.5"));
        fake.set_pending(update("0.1.5"));
        fake.download_error = c.download_error;
        fake.verify_error = c.verify_error;
        fake.install_error = c.install_error;
        fake.restart_error = c.restart_error;
        testing::internal::CaptureStderr();
        auto result = fake.install();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "업데이트 설치 실패: " + c.line + "\n");
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error(), c.text);
        EXPECT_EQ(read_update_status(fake.state), UpdateStatus::failed(c.text));
        EXPECT_FALSE(fake.pending());
        // The update must be found again before another install.
        auto again = fake.install();
        ASSERT_TRUE(again && !*again);
        EXPECT_EQ(again->error(), "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요.");
    }
}

// The stored 0.1.6 differs from the status's 0.1.5 on purpose: the download shows which of the two
// the install uses.
TEST(InstallUpdate, SuccessRestartsOnTheMainThreadRemovesThePreviousBundleElsewhereEndsAndNeverAnswers)
{
    Fake fake;
    fake.set_status(UpdateStatus::available("0.1.5"));
    fake.set_pending(update("0.1.6"));
    // Dropping the answer would answer a page's call, so it must be kept.
    auto answer = std::make_shared<std::optional<platform::Result<void>>>();
    // The weak reference shows whether install_update still holds the callback after the test
    // drops its own reference.
    std::weak_ptr<std::optional<platform::Result<void>>> kept = answer;
    install_update(fake.updater, [answer](platform::Result<void> done) { *answer = std::move(done); });
    // After this reset the callback's capture is the only strong owner of answer.
    answer.reset();
    // Three steps means restart, remove and exit have all run. wait_for pumps, so the restart
    // posted to the main thread can run.
    fake.wait_for([&] { return fake.steps.size() == 3; });
    // The removal keeps the main thread free; the process ends after it.
    EXPECT_EQ(fake.steps, (std::vector<std::string> { "restart on main", "remove elsewhere", "exit elsewhere" }));
    EXPECT_EQ(fake.installs, 1);
    // The stored update is what is installed, whatever version an older prompt showed.
    EXPECT_EQ(fake.downloaded, std::vector<std::string> { "0.1.6" });
    // The status stays installing after success, since nothing records a finish before the process
    // ends.
    EXPECT_EQ(read_update_status(fake.state), UpdateStatus::installing("0.1.5"));
    auto still = kept.lock();
    // A live answer shows the callback was kept; an empty one shows it was never called.
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->has_value());
}

// Here the restart hook reports failure, so handed_over stays 0 and no exit is expected. The
// previous bundle is put back on the main thread. When that also fails, its error is appended
// after "; ".
TEST(InstallUpdate, AFailedRestartPutsThePreviousBundleBackAndFails)
{
    const std::string start_error = "cannot start /x: No such file or directory";
    const std::string did_not_start = "새 버전이 시작되지 않았습니다: " + start_error;
    struct Case {
        const char* name;
        std::optional<std::string> put_back_error;
        std::string text;
    };
    const std::vector<Case> cases = {
        { "put back", {}, did_not_start },
        { "not put back", "failed to put the previous app back, which was left at /t/p",
            did_not_start + "; failed to put the previous app back, which was left at /t/p" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake fake;
        fake.set_status(UpdateStatus::available("0.1.5"));
        fake.set_pending(update("0.1.5"));
        fake.restart_error = start_error;
        fake.put_back_error = c.put_back_error;
        testing::internal::CaptureStderr();
        auto result = fake.install();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "업데이트 설치 실패: " + c.text + "\n");
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error(), c.text);
        // No "remove" or "exit" step: a failed restart leads only to the put-back.
        EXPECT_EQ(fake.steps, (std::vector<std::string> { "restart on main", "put back on main" }));
        EXPECT_EQ(read_update_status(fake.state), UpdateStatus::failed(c.text));
    }
}

// The held download keeps the first install in its installing phase while a check and a second
// install are tried.
TEST(InstallUpdate, ACheckDuringAnInstallIsSkippedAndASecondInstallRefused)
{
    Fake fake;
    fake.set_status(UpdateStatus::available("0.1.5"));
    fake.set_pending(update("0.1.5"));
    fake.hold_downloads = true;
    auto first = std::make_shared<std::promise<platform::Result<void>>>();
    install_update(fake.updater, [first](platform::Result<void> r) { first->set_value(std::move(r)); });
    fake.wait_for([&] { return fake.downloaded.size() == 1; });
    EXPECT_EQ(read_update_status(fake.state), UpdateStatus::installing("0.1.5"));

    // An Interactive check is used so the skip also shows its installing dialog.
    EXPECT_EQ(fake.check(CheckMode::Interactive), UpdateStatus::installing("0.1.5"));
    EXPECT_EQ(fake.checks_started, 0);
    EXPECT_EQ(fake.dialog_messages(), std::vector<std::string> { "새 버전(0.1.5)을 설치하고 있습니다." });

    auto second = fake.install();
    ASSERT_TRUE(second && !*second);
    EXPECT_EQ(second->error(), "이미 업데이트를 설치하고 있습니다.");

    // Letting the first install finish with a successful restart lets the destructor wait for the
    // matching exit.
    fake.open_gates();
    fake.wait_for([&] { return fake.restarts == 1; });
}

// The held check leaves the status at checking, so the install meets a checking status and is
// refused with the no-new-version text, even though an update is stored.
TEST(InstallUpdate, AnInstallDuringACheckIsRefused)
{
    Fake fake;
    fake.set_status(UpdateStatus::available("0.1.5"));
    fake.set_pending(update("0.1.5"));
    fake.hold_checks = true;
    fake.check_outcomes.push_back(found("0.1.6"));
    std::promise<UpdateStatus> checked;
    check_for_update(fake.updater, CheckMode::Silent, [&](UpdateStatus s) { checked.set_value(std::move(s)); });
    fake.wait_for([&] { return fake.checks_started == 1; });

    auto result = fake.install();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요.");

    fake.open_gates();
    // The held check then completes normally and replaces the stored 0.1.5 with 0.1.6.
    EXPECT_EQ(checked.get_future().get(), UpdateStatus::available("0.1.6"));
    EXPECT_EQ(fake.pending()->version, "0.1.6");
}

// The answer callback is called straight from the test thread, so its effect on state can be
// checked right after it returns.
TEST(InstallPrompt, LaterKeepsTheUpdateAndInstallStartsIt)
{
    Fake fake;
    fake.set_status(UpdateStatus::idle());
    fake.check_outcomes.push_back(found("0.1.5"));
    fake.check(CheckMode::Startup);
    ASSERT_EQ(fake.shown.size(), 1u);

    // "Later" is handled before the answer returns: nothing starts.
    fake.shown[0].answer(false);
    EXPECT_EQ(read_update_status(fake.state), UpdateStatus::available("0.1.5"));
    EXPECT_TRUE(fake.pending());
    EXPECT_TRUE(fake.downloaded.empty());

    // The same answer callback is called a second time, now with true; this starts the install of
    // the stored update. Waiting for the restart pumps the main queue so the restart can run.
    fake.shown[0].answer(true);
    fake.wait_for([&] { return fake.restarts == 1; });
    EXPECT_EQ(fake.downloaded, std::vector<std::string> { "0.1.5" });
}

// Answering the prompt with install and failing shows an Error dialog with one OK button. Its
// message is a fixed first line, a break, then the failure text: one-line and cut for server text,
// whole for the program's own text. Refusals are reported the same way.
TEST(InstallPrompt, FailuresShowTheErrorDialog)
{
    struct Case {
        const char* name;
        UpdateStatus status;
        std::optional<std::string> download_error;
        std::string message;
        // The default lets the first four cases leave out the install error.
        std::optional<std::string> install_error = std::nullopt;
    };
    const std::vector<Case> cases = {
        { "checking", UpdateStatus::checking(), {},
            "업데이트를 설치하지 못했습니다.\n설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요." },
        { "installing", UpdateStatus::installing("0.1.5"), {},
            "업데이트를 설치하지 못했습니다.\n이미 업데이트를 설치하고 있습니다." },
        { "download", UpdateStatus::available("0.1.5"),
            "Download request failed with status: 500 Internal Server Error",
            "업데이트를 설치하지 못했습니다.\nDownload request failed with status: 500 Internal Server Error" },
        { "long download error", UpdateStatus::available("0.1.5"), long_server_text,
            "업데이트를 설치하지 못했습니다.\n" + long_server_text_shown },
        { "own text with a long path", UpdateStatus::available("0.1.5"), {},
            "업데이트를 설치하지 못했습니다.\n" + restore_failed_text, restore_failed_text },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake fake;
        fake.set_status(c.status);
        fake.set_pending(update("0.1.5"));
        fake.download_error = c.download_error;
        fake.install_error = c.install_error;
        testing::internal::CaptureStderr();
        // Called directly as the prompt's install answer, without any dialog having been shown
        // first.
        on_install_prompt_answer(fake.updater, true);
        // wait_for pumps the main queue while waiting, so a dialog posted through the main thread
        // is still seen.
        fake.wait_for([&] { return !fake.shown.empty(); });
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(fake.shown[0].dialog.message, c.message);
        EXPECT_EQ(fake.shown[0].dialog.title, "업데이트");
        EXPECT_EQ(fake.shown[0].dialog.kind, platform::MessageKind::Error);
        EXPECT_EQ(fake.shown[0].dialog.buttons.set, platform::MessageButtons::Set::Ok);
    }
}

// The first answer holds at the download, so the second answer meets an installing status. It is
// refused with an error dialog, and only one download ever happens.
TEST(InstallPrompt, TwoPromptsAnsweredInstallOnce)
{
    Fake fake;
    fake.set_status(UpdateStatus::available("0.1.5"));
    fake.set_pending(update("0.1.5"));
    fake.hold_downloads = true;
    on_install_prompt_answer(fake.updater, true);
    fake.wait_for([&] { return fake.downloaded.size() == 1; });
    on_install_prompt_answer(fake.updater, true);
    fake.wait_for([&] { return !fake.shown.empty(); });
    EXPECT_EQ(fake.shown[0].dialog.message, "업데이트를 설치하지 못했습니다.\n이미 업데이트를 설치하고 있습니다.");
    fake.open_gates();
    fake.wait_for([&] { return fake.restarts == 1; });
    // After the gates open only the first install proceeds, so a single download and a single
    // restart result.
    EXPECT_EQ(fake.downloaded.size(), 1u);
}

} // namespace
