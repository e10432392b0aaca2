#include "platform/async.h"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using platform::FifoMutex;
using platform::Result;
using platform::Runtime;

namespace {

// Generous: these bound a hang, they measure nothing.
constexpr auto kPatience = std::chrono::seconds(60);

// Counts down to zero; waiting gives up after kPatience.
class Countdown {
public:
    explicit Countdown(int count)
        : m_count(count)
    {
    }
    void count_down()
    {
        std::lock_guard lock(m_mutex);
        if (--m_count <= 0)
            m_cv.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kPatience, [this] { return m_count <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count;
};

// A gate that parked work waits on until the test opens it.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kPatience, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

Runtime::Options small_runtime(size_t workers = 2)
{
    Runtime::Options options;
    options.worker_threads = workers;
    return options;
}

TEST(Runtime, RunsEverySpawnedTask)
{
    Runtime runtime(small_runtime(4));
    constexpr int kTasks = 20000;
    std::atomic<int> ran { 0 };
    Countdown done(kTasks);
    for (int i = 0; i < kTasks; ++i)
        runtime.spawn([&] {
            ran.fetch_add(1);
            done.count_down();
        });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(ran.load(), kTasks);
}

TEST(Runtime, RunsTasksSpawnedFromTasksAndFromManyThreads)
{
    Runtime runtime(small_runtime(3));
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    Countdown done(kThreads * kPerThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
                runtime.spawn([&] { runtime.spawn([&] { done.count_down(); }); });
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(done.wait());
}

TEST(Runtime, TasksRunOnItsWorkers)
{
    Runtime runtime(small_runtime());
    EXPECT_FALSE(runtime.on_worker_thread());
    std::atomic<bool> on_worker { false };
    Countdown done(1);
    runtime.spawn([&] {
        on_worker = runtime.on_worker_thread();
        done.count_down();
    });
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(on_worker.load());
}

TEST(Runtime, DestructionFinishesQueuedWork)
{
    std::atomic<int> ran { 0 };
    std::atomic<int> thens { 0 };
    {
        Runtime runtime(small_runtime());
        for (int i = 0; i < 1000; ++i)
            runtime.spawn([&] { ran.fetch_add(1); });
        for (int i = 0; i < 20; ++i)
            runtime.spawn_blocking([] { return 1; }, [&](Result<int> value) { thens.fetch_add(*value); });
    }
    EXPECT_EQ(ran.load(), 1000);
    EXPECT_EQ(thens.load(), 20);
}

TEST(Runtime, SharedRuntimeIsOneInstanceAcrossThreads)
{
    std::vector<Runtime*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Runtime::shared(); });
    for (auto& thread : threads)
        thread.join();
    for (Runtime* runtime : seen)
        EXPECT_EQ(runtime, &Runtime::shared());
    EXPECT_GE(Runtime::shared().worker_count(), 2u);

    Countdown done(1);
    Runtime::shared().spawn([&] { done.count_down(); });
    EXPECT_TRUE(done.wait());
}

TEST(Runtime, AFaultingTaskIsReportedAndWorkersGoOn)
{
    Runtime runtime(small_runtime(1));
    testing::internal::CaptureStderr();
    Countdown first(1);
    runtime.spawn([&] {
        first.count_down();
        throw std::runtime_error("broken task");
    });
    ASSERT_TRUE(first.wait());
    // With one worker, this runs only if the worker survived the fault.
    Countdown after(1);
    runtime.spawn([&] { after.count_down(); });
    ASSERT_TRUE(after.wait());
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("broken task"), std::string::npos) << errors;
}

TEST(Runtime, BlockingJobsDoNotStarveWorkers)
{
    Runtime runtime(small_runtime(2));
    // More parked blocking jobs than there are workers.
    const int parked = static_cast<int>(runtime.worker_count()) * 3;
    Gate release;
    Countdown all_started(parked);
    Countdown all_answered(parked);
    std::atomic<int> sum { 0 };
    for (int i = 0; i < parked; ++i)
        runtime.spawn_blocking(
            [&, i] {
                all_started.count_down();
                release.wait();
                return i;
            },
            [&](Result<int> value) {
                ASSERT_TRUE(value);
                sum.fetch_add(*value);
                all_answered.count_down();
            });
    // Every job runs at once: the pool grows rather than queueing them.
    ASSERT_TRUE(all_started.wait());

    Countdown task_ran(static_cast<int>(runtime.worker_count() * 4));
    for (size_t i = 0; i < runtime.worker_count() * 4; ++i)
        runtime.spawn([&] { task_ran.count_down(); });
    EXPECT_TRUE(task_ran.wait());

    release.open();
    ASSERT_TRUE(all_answered.wait());
    EXPECT_EQ(sum.load(), parked * (parked - 1) / 2);
}

TEST(Runtime, BlockingOutcomeReachesThenOnAWorker)
{
    Runtime runtime(small_runtime());
    Countdown done(3);
    std::atomic<bool> then_on_worker { false };
    std::atomic<bool> job_on_worker { true };
    std::unique_ptr<int> moved;
    bool void_ok = false;

    // A move-only result travels through unchanged.
    runtime.spawn_blocking(
        [&] {
            job_on_worker = runtime.on_worker_thread();
            return std::make_unique<int>(42);
        },
        [&](Result<std::unique_ptr<int>> value) {
            then_on_worker = runtime.on_worker_thread();
            if (value)
                moved = std::move(*value);
            done.count_down();
        });
    runtime.spawn_blocking([] {},
        [&](Result<void> value) {
            void_ok = value.has_value();
            done.count_down();
        });
    // A job may itself answer a Result; the outer one only says it ran.
    std::string inner_error;
    runtime.spawn_blocking([]() -> Result<int> { return platform::make_error("no center"); },
        [&](Result<Result<int>> value) {
            if (value && !*value)
                inner_error = value->error();
            done.count_down();
        });
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(job_on_worker.load());
    EXPECT_TRUE(then_on_worker.load());
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, 42);
    EXPECT_TRUE(void_ok);
    EXPECT_EQ(inner_error, "no center");
}

TEST(Runtime, AFaultingJobAnswersWithTheFaultText)
{
    Runtime runtime(small_runtime());
    Countdown done(2);
    std::string with_message;
    std::string without_message;
    runtime.spawn_blocking([]() -> int { throw std::runtime_error("center gone"); },
        [&](Result<int> value) {
            if (!value)
                with_message = value.error();
            done.count_down();
        });
    runtime.spawn_blocking([] { throw 7; },
        [&](Result<void> value) {
            if (!value)
                without_message = value.error();
            done.count_down();
        });
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(with_message.starts_with("task ")) << with_message;
    EXPECT_TRUE(with_message.ends_with(" ended in an unhandled fault: center gone")) << with_message;
    EXPECT_TRUE(without_message.starts_with("task ")) << without_message;
    EXPECT_TRUE(without_message.ends_with(" ended in an unhandled fault")) << without_message;
}

TEST(Runtime, FaultAndCancelTextsNameTheTask)
{
    EXPECT_EQ(platform::job_fault_text(12, std::string("boom")), "task 12 ended in an unhandled fault: boom");
    EXPECT_EQ(platform::job_fault_text(12, std::nullopt), "task 12 ended in an unhandled fault");
    EXPECT_EQ(platform::job_cancelled_text(3), "task 3 was cancelled");
}

TEST(Runtime, BlockingPoolKeepsToItsCapAndOrder)
{
    Runtime::Options options = small_runtime();
    options.max_blocking_threads = 1;
    Runtime runtime(options);
    constexpr int kJobs = 50;
    std::mutex order_mutex;
    std::vector<int> order;
    std::atomic<int> running { 0 };
    std::atomic<int> most_running { 0 };
    Countdown done(kJobs);
    for (int i = 0; i < kJobs; ++i)
        runtime.spawn_blocking(
            [&, i] {
                int now = running.fetch_add(1) + 1;
                int seen = most_running.load();
                while (now > seen && !most_running.compare_exchange_weak(seen, now)) { }
                {
                    std::lock_guard lock(order_mutex);
                    order.push_back(i);
                }
                running.fetch_sub(1);
            },
            [&](Result<void>) { done.count_down(); });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(most_running.load(), 1);
    ASSERT_EQ(order.size(), static_cast<size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(Runtime, IdleBlockingThreadsEndAndNewOnesStart)
{
    Runtime::Options options = small_runtime();
    options.blocking_keep_alive = std::chrono::milliseconds(1);
    Runtime runtime(options);
    for (int round = 0; round < 20; ++round) {
        Countdown done(4);
        for (int i = 0; i < 4; ++i)
            runtime.spawn_blocking([round] { return round; }, [&](Result<int>) { done.count_down(); });
        ASSERT_TRUE(done.wait());
        // Give the pool's threads a chance to time out between rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// One worker runs queued tasks one by one in queue order, so the order in
// which tasks run is the order in which the timer thread queued them. The due
// times are fixed moments, so no pause of the test's thread changes them.
TEST(Runtime, TimersFireInDueOrderOnWorkers)
{
    Runtime runtime(small_runtime(1));
    std::mutex mutex;
    std::vector<int> fired;
    bool all_on_workers = true;
    Countdown done(5);
    auto record = [&](int which) {
        return [&, which] {
            std::lock_guard lock(mutex);
            fired.push_back(which);
            all_on_workers = all_on_workers && runtime.on_worker_thread();
            done.count_down();
        };
    };
    // Made out of order; two are due at the same moment and keep the order
    // in which they were made.
    const auto base = std::chrono::steady_clock::now();
    runtime.spawn_at(base + std::chrono::milliseconds(30), record(5));
    runtime.spawn_at(base + std::chrono::milliseconds(10), record(2));
    runtime.spawn_at(base + std::chrono::milliseconds(20), record(4));
    runtime.spawn_at(base + std::chrono::milliseconds(10), record(3));
    runtime.spawn_at(base - std::chrono::hours(1), record(1));
    ASSERT_TRUE(done.wait());
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, (std::vector<int> { 1, 2, 3, 4, 5 }));
    EXPECT_TRUE(all_on_workers);
}

// Cancelling races the timer thread on purpose: every timer is already due.
// Whoever wins, a timer runs exactly when its cancel answered false.
TEST(Runtime, ACancelledTimerNeverRunsAndOneThatFiredCannotBeCancelled)
{
    Runtime runtime(small_runtime(1));
    constexpr int kTimers = 2000;
    std::atomic<int> ran { 0 };
    int not_cancelled = 0;
    const auto due = std::chrono::steady_clock::now();
    for (int i = 0; i < kTimers; ++i) {
        const auto id = runtime.spawn_at(due, [&] { ran.fetch_add(1); });
        if (!runtime.cancel_timer(id))
            ++not_cancelled;
        EXPECT_FALSE(runtime.cancel_timer(id)) << "a second cancel of timer " << id;
    }
    // Due at the same moment and made last, the sentinel runs after every
    // timer that was not cancelled.
    Countdown sentinel(1);
    runtime.spawn_at(due, [&] { sentinel.count_down(); });
    ASSERT_TRUE(sentinel.wait());
    EXPECT_EQ(ran.load(), not_cancelled);

    // A timer that is not due yet is always cancelled in time.
    const auto pending = runtime.spawn_at(std::chrono::steady_clock::now() + std::chrono::hours(1), [] {});
    EXPECT_TRUE(runtime.cancel_timer(pending));
    EXPECT_FALSE(runtime.cancel_timer(pending));
}

// From here on this process can start no thread: the system refuses every
// clone with EAGAIN, as it does at the process limit.
bool refuse_new_threads()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    sock_fprog program { static_cast<unsigned short>(std::size(filter)), filter };
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// What the child below found, as its exit code.
enum TimerThreadOutcome { Kept = 0, NoFilter = 10, DidNotThrow, TimerKept, WaitNotEnded, WaitGotAValue };

// A timer made when its thread cannot start is not kept (the first timer's
// id is 1), and a reply awaited then ends at once with nothing instead of
// never. Runs in a process of its own, which can no longer start threads.
[[noreturn]] void make_timers_without_a_thread()
{
    Runtime runtime(small_runtime(1));
    if (!refuse_new_threads())
        _exit(NoFilter);
    bool threw = false;
    try {
        runtime.spawn_at(std::chrono::steady_clock::now() + std::chrono::hours(1), [] {});
    } catch (const std::system_error&) {
        threw = true;
    }
    if (!threw)
        _exit(DidNotThrow);
    if (runtime.cancel_timer(1))
        _exit(TimerKept);
    std::atomic<bool> got_nothing { false };
    Countdown ended(1);
    auto sender = platform::await_reply<int>(runtime, std::chrono::hours(1), [&](std::optional<int> value) {
        got_nothing = !value;
        ended.count_down();
    });
    if (!ended.wait())
        _exit(WaitNotEnded);
    // The sender was kept all along; what it sends now comes too late.
    sender.send(5);
    _exit(got_nothing ? Kept : WaitGotAValue);
}

TEST(Runtime, ATimerWhoseThreadCannotStartIsNotKeptAndTheWaitEndsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(make_timers_without_a_thread(), testing::ExitedWithCode(Kept), "");
}

TEST(Runtime, PendingTimersEndWithTheRuntimeUnrun)
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        Runtime runtime(small_runtime());
        runtime.spawn_at(std::chrono::steady_clock::now() + std::chrono::hours(1), [ran] { ran->store(true); });
    }
    EXPECT_FALSE(ran->load());
}

TEST(AwaitReply, TheFirstValueCountsAndArrivesOnAWorker)
{
    Runtime runtime(small_runtime());
    std::promise<std::pair<std::optional<int>, bool>> received;
    auto future = received.get_future();
    auto sender = platform::await_reply<int>(runtime, std::chrono::seconds(60), [&](std::optional<int> value) {
        received.set_value({ value, runtime.on_worker_thread() });
    });
    std::thread([sender] {
        sender.send(1);
        sender.send(2);
    }).join();
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(future.get(), std::make_pair(std::optional<int>(1), true));
}

TEST(AwaitReply, NothingAtTheDeadlineAlsoWhenTheSenderIsDroppedAndALateValueIsIgnored)
{
    Runtime runtime(small_runtime());
    std::mutex mutex;
    std::vector<std::optional<int>> received;
    Countdown both(2);
    auto kept = platform::await_reply<int>(runtime, std::chrono::milliseconds(20), [&](std::optional<int> value) {
        std::lock_guard lock(mutex);
        received.push_back(value);
        both.count_down();
    });
    // A sender nobody keeps: the platform dropped its handler unanswered.
    (void)platform::await_reply<int>(runtime, std::chrono::milliseconds(20), [&](std::optional<int> value) {
        std::lock_guard lock(mutex);
        received.push_back(value);
        both.count_down();
    });
    ASSERT_TRUE(both.wait());
    kept.send(5);
    Countdown after(1);
    runtime.spawn([&] { after.count_down(); });
    ASSERT_TRUE(after.wait());
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, (std::vector<std::optional<int>> { std::nullopt, std::nullopt }));
}

// Many waits pending at once hold no thread: the workers still run tasks.
TEST(AwaitReply, PendingWaitsHoldNoWorker)
{
    Runtime runtime(small_runtime(2));
    std::vector<platform::ReplySender<int>> senders;
    Countdown answered(500);
    for (int i = 0; i < 500; ++i)
        senders.push_back(platform::await_reply<int>(
            runtime, std::chrono::seconds(60), [&](std::optional<int>) { answered.count_down(); }));
    Countdown task_ran(4);
    for (int i = 0; i < 4; ++i)
        runtime.spawn([&] { task_ran.count_down(); });
    EXPECT_TRUE(task_ran.wait());
    for (auto& sender : senders)
        sender.send(1);
    EXPECT_TRUE(answered.wait());
}

TEST(FifoMutex, GrantsInRequestOrderWithOneHolderAtATime)
{
    Runtime runtime(small_runtime(4));
    FifoMutex mutex(runtime);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 100;
    constexpr int kTotal = kThreads * kPerThread;

    // The test's own lock around each request fixes the request order, so
    // it can be compared with the order of the grants.
    std::mutex record_mutex;
    std::vector<int> requested;
    std::vector<int> granted;
    std::atomic<int> holders { 0 };
    std::atomic<bool> overlapped { false };
    Countdown done(kTotal);

    auto hold = [&](int ticket, FifoMutex::Guard guard) {
        if (holders.fetch_add(1) != 0)
            overlapped = true;
        {
            std::lock_guard lock(record_mutex);
            granted.push_back(ticket);
        }
        auto release = [&, guard = std::move(guard)]() mutable {
            holders.fetch_sub(1);
            guard.unlock();
            done.count_down();
        };
        // Some holders release on another worker, some on a blocking-pool
        // thread after a pause, some right here.
        switch (ticket % 3) {
        case 0: runtime.spawn(std::move(release)); break;
        case 1:
            runtime.spawn_blocking(
                [release = std::move(release)]() mutable {
                    std::this_thread::yield();
                    release();
                },
                [](Result<void>) {});
            break;
        default: release();
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                int ticket = t * kPerThread + i;
                std::lock_guard lock(record_mutex);
                requested.push_back(ticket);
                mutex.lock([&, ticket](FifoMutex::Guard guard) { hold(ticket, std::move(guard)); });
            }
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(granted, requested);
    EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(FifoMutex, WaitersHoldNoWorker)
{
    Runtime runtime(small_runtime(2));
    FifoMutex mutex(runtime);
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);

    const int waiters = static_cast<int>(runtime.worker_count()) * 25;
    Countdown all_granted(waiters);
    for (int i = 0; i < waiters; ++i)
        mutex.lock([&](FifoMutex::Guard) { all_granted.count_down(); });

    // With every waiter queued, the workers are still free for other tasks.
    Countdown task_ran(static_cast<int>(runtime.worker_count()) * 2);
    for (size_t i = 0; i < runtime.worker_count() * 2; ++i)
        runtime.spawn([&] { task_ran.count_down(); });
    EXPECT_TRUE(task_ran.wait());

    first.reset();
    EXPECT_TRUE(all_granted.wait());
}

TEST(FifoMutex, TryLockNeverJumpsTheQueue)
{
    Runtime runtime(small_runtime());
    FifoMutex mutex(runtime);
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(mutex.try_lock());

    Gate waiter_may_finish;
    Countdown waiter_holds(1);
    Countdown waiter_released(1);
    mutex.lock([&](FifoMutex::Guard guard) {
        waiter_holds.count_down();
        waiter_may_finish.wait();
        guard.unlock();
        waiter_released.count_down();
    });
    // Releasing hands the lock straight to the queued waiter.
    held.reset();
    EXPECT_FALSE(mutex.try_lock());
    ASSERT_TRUE(waiter_holds.wait());
    EXPECT_FALSE(mutex.try_lock());

    waiter_may_finish.open();
    ASSERT_TRUE(waiter_released.wait());
    EXPECT_TRUE(mutex.try_lock());
}

TEST(FifoMutex, MovedGuardsUnlockOnceAndMayOutliveTheMutex)
{
    Runtime runtime(small_runtime());
    auto mutex = std::make_unique<FifoMutex>(runtime);
    auto first = mutex->try_lock();
    ASSERT_TRUE(first);

    FifoMutex::Guard moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(moved.owns_lock());
    EXPECT_FALSE(mutex->try_lock()) << "destroying a moved-from guard must not unlock";

    auto second = mutex->try_lock();
    EXPECT_FALSE(second);
    moved.unlock();
    EXPECT_FALSE(moved.owns_lock());

    auto third = mutex->try_lock();
    ASSERT_TRUE(third);
    // Move-assigning over a held guard releases what it held.
    auto other_mutex = std::make_unique<FifoMutex>(runtime);
    auto other = other_mutex->try_lock();
    ASSERT_TRUE(other);
    *third = std::move(*other);
    EXPECT_TRUE(mutex->try_lock());
    EXPECT_FALSE(other_mutex->try_lock());

    // The guard keeps the lock's state: dropping the mutex first is safe.
    other_mutex.reset();
    third.reset();
}

} // namespace
