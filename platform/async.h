// The async runtime: a fixed pool of worker threads for short tasks, a
// growing pool of threads for work that blocks, timers, a one-shot reply
// awaited with a deadline and a first-come-first-served lock, neither of
// which holds a thread while it waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform {

// A move-only std::function: it can hold closures that own move-only values
// (a lock guard, a reply channel), which std::function cannot.
template <typename Signature> class UniqueFunction;

template <typename R, typename... Args> class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() = default;
    UniqueFunction(std::nullptr_t) { }

    // NOLINTBEGIN(bugprone-forwarding-reference-overload): the requires-clause
    // keeps UniqueFunction itself out, so moves still reach the move constructor.
    template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
        UniqueFunction(F&& callable)
        : m_callable(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(callable)))
    {
    }
    // NOLINTEND(bugprone-forwarding-reference-overload)

    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

    explicit operator bool() const { return m_callable != nullptr; }
    R operator()(Args... args) { return m_callable->call(std::forward<Args>(args)...); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual R call(Args&&... args) = 0;
    };
    template <typename F> struct Model final : Concept {
        explicit Model(F&& f)
            : callable(std::move(f))
        {
        }
        explicit Model(const F& f)
            : callable(f)
        {
        }
        R call(Args&&... args) override { return std::invoke(callable, std::forward<Args>(args)...); }
        F callable;
    };
    std::unique_ptr<Concept> m_callable;
};

using Task = UniqueFunction<void()>;

// Texts of a blocking job that did not deliver its result: it threw, or it
// never ran (no thread could be started for it).
std::string job_fault_text(uint64_t task_id, const std::optional<std::string>& message);
std::string job_cancelled_text(uint64_t task_id);

class Runtime {
public:
    struct Options {
        // 0 chooses max(2, number of hardware threads).
        size_t worker_threads = 0;
        // The blocking pool starts threads on demand up to this many; jobs
        // beyond it wait in order for a free thread.
        size_t max_blocking_threads = 64;
        // A blocking-pool thread with nothing to do exits after this long.
        std::chrono::milliseconds blocking_keep_alive { 10'000 };
    };

    // The process-wide runtime, created on first use from any thread. It is
    // never destroyed, so that tasks still running at exit find it intact.
    static Runtime& shared();

    explicit Runtime(Options options);
    Runtime()
        : Runtime(Options {})
    {
    }
    // Waits until every queued and running task and job has finished, then
    // ends all threads. Never call it from one of this runtime's threads.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues `task` to run on a worker; nobody waits for it. A task should
    // not block: work that waits belongs on the blocking pool. An exception
    // escaping a task is written to standard error and the worker goes on.
    // Any thread.
    void spawn(Task task);

    // Runs `job` on a thread of the blocking pool, then `then` on a worker
    // with the job's outcome: a Result holding the job's return value
    // (Result<void> for a job returning nothing), or the fault text when the
    // job threw or could not be started. The caller does not wait and no
    // worker is held while the job runs. Any thread.
    template <typename Job, typename Then> void spawn_blocking(Job job, Then then);

    // Timers, which await_reply is built on. A timer is given the moment it
    // is due, not a delay, so that the order of several is fixed by their
    // due times alone.
    using TimerId = uint64_t;
    // Queues `task` to run on a worker once `due` has come; timers due at the
    // same moment are queued in the order they were made. No thread waits for
    // them but the runtime's one timer thread, started on first use, which
    // only queues tasks. Timers still pending when the runtime is destroyed
    // never run. Throws std::system_error, keeping nothing, when the timer
    // thread cannot start. Any thread.
    TimerId spawn_at(std::chrono::steady_clock::time_point due, Task task);
    // Drops a timer that has not fired yet; answers whether it was pending.
    // A timer for which this answers true never runs; one for which it
    // answers false has been queued, or was never made. Any thread.
    bool cancel_timer(TimerId id);

    size_t worker_count() const { return m_workers.size(); }
    // True on a worker thread of this runtime.
    bool on_worker_thread() const;

private:
    struct BlockingJob {
        uint64_t id = 0;
        UniqueFunction<void(uint64_t)> run;
        UniqueFunction<void(uint64_t)> cancel;
    };

    void submit_blocking(UniqueFunction<void(uint64_t)> run, UniqueFunction<void(uint64_t)> cancel);
    void worker_loop();
    void blocking_loop(std::list<std::thread>::iterator self);
    void timer_loop();
    void stop_timers();

    Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_worker_wakeup;
    std::condition_variable m_blocking_wakeup;
    std::condition_variable m_quiet;
    std::deque<Task> m_tasks;
    std::deque<BlockingJob> m_blocking_jobs;
    size_t m_busy_workers = 0;
    size_t m_idle_blocking_threads = 0;
    size_t m_busy_blocking_threads = 0;
    uint64_t m_next_job_id = 1;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
    std::list<std::thread> m_blocking_threads;
    std::vector<std::list<std::thread>::iterator> m_finished_blocking_threads;

    // Timers have a lock and a thread of their own, started on first use,
    // so that firing one never waits for the task queue's lock holders.
    std::mutex m_timer_mutex;
    std::condition_variable m_timer_wakeup;
    std::map<std::pair<std::chrono::steady_clock::time_point, TimerId>, Task> m_timers;
    std::map<TimerId, std::chrono::steady_clock::time_point> m_timer_due;
    TimerId m_next_timer_id = 1;
    bool m_timers_stopping = false;
    std::thread m_timer_thread;
};

template <typename Job, typename Then> void Runtime::spawn_blocking(Job job, Then then)
{
    using Value = std::invoke_result_t<Job&>;
    using Outcome = Result<Value>;
    static_assert(std::is_invocable_v<Then&, Outcome>, "then must accept the job's Result");

    // Exactly one of the two closures below runs; both need `then`.
    auto shared_then = std::make_shared<Then>(std::move(then));
    submit_blocking(
        [this, job = std::move(job), shared_then](uint64_t id) mutable {
            std::optional<Outcome> outcome;
            try {
                if constexpr (std::is_void_v<Value>) {
                    job();
                    outcome.emplace();
                } else {
                    outcome.emplace(job());
                }
            } catch (const std::exception& fault) {
                outcome.emplace(make_error(job_fault_text(id, std::string(fault.what()))));
            } catch (...) {
                outcome.emplace(make_error(job_fault_text(id, std::nullopt)));
            }
            spawn([shared_then, outcome = std::move(*outcome)]() mutable { (*shared_then)(std::move(outcome)); });
        },
        [this, shared_then](uint64_t id) {
            spawn([shared_then, id]() { (*shared_then)(Outcome(make_error(job_cancelled_text(id)))); });
        });
}

// The sending side of a reply awaited with `await_reply`. Copies share one
// slot; the first value sent counts and later ones are dropped, as is a
// value sent after the deadline. Sending never waits. Any thread.
template <typename T> class ReplySender {
public:
    void send(T value) const;

private:
    template <typename U>
    friend ReplySender<U> await_reply(
        Runtime& runtime, std::chrono::milliseconds wait, UniqueFunction<void(std::optional<U>)> receiver);

    struct Slot {
        std::mutex mutex;
        UniqueFunction<void(std::optional<T>)> receiver;
        Runtime* runtime = nullptr;
        Runtime::TimerId timer = 0;

        // The receiver, once: whoever comes first takes it.
        UniqueFunction<void(std::optional<T>)> take()
        {
            std::lock_guard lock(mutex);
            return std::exchange(receiver, nullptr);
        }
    };

    explicit ReplySender(std::shared_ptr<Slot> slot)
        : m_slot(std::move(slot))
    {
    }
    std::shared_ptr<Slot> m_slot;
};

// Waits for one reply without holding a thread: `receiver` runs exactly once
// on a worker of `runtime`, with the first value sent through the answer, or
// with nothing once `wait` has passed (at once when no timer can be started,
// since nothing else would end the wait). The runtime must outlive the wait.
// Any thread.
template <typename T>
ReplySender<T> await_reply(
    Runtime& runtime, std::chrono::milliseconds wait, UniqueFunction<void(std::optional<T>)> receiver)
{
    using Slot = typename ReplySender<T>::Slot;
    auto slot = std::make_shared<Slot>();
    slot->receiver = std::move(receiver);
    slot->runtime = &runtime;
    auto give_up = [slot] {
        if (auto late = slot->take())
            late(std::nullopt);
    };
    // The timer keeps the slot: a sender dropped unsent must still end the wait.
    std::lock_guard lock(slot->mutex);
    try {
        slot->timer = runtime.spawn_at(std::chrono::steady_clock::now() + wait, give_up);
    } catch (const std::system_error&) {
        runtime.spawn(std::move(give_up));
    }
    return ReplySender<T>(slot);
}

template <typename T> void ReplySender<T>::send(T value) const
{
    auto receiver = m_slot->take();
    if (!receiver)
        return;
    Runtime::TimerId timer = 0;
    {
        std::lock_guard lock(m_slot->mutex);
        timer = m_slot->timer;
    }
    m_slot->runtime->cancel_timer(timer);
    m_slot->runtime->spawn([receiver = std::move(receiver), value = std::move(value)]() mutable {
        receiver(std::optional<T>(std::move(value)));
    });
}

// A first-come-first-served asynchronous lock. Waiters are queued closures,
// not parked threads; the lock is handed to them strictly in the order in
// which they asked, and a try_lock never jumps the queue.
class FifoMutex {
public:
    class Guard;

    // Continuations run on `runtime`'s workers. The runtime must outlive
    // every pending continuation.
    explicit FifoMutex(Runtime& runtime = Runtime::shared());
    ~FifoMutex() = default;
    FifoMutex(const FifoMutex&) = delete;
    FifoMutex& operator=(const FifoMutex&) = delete;

    // Queues a request for the lock; `continuation` runs on a worker with
    // the guard once every earlier request has been granted and released.
    // Any thread; never waits.
    void lock(UniqueFunction<void(Guard)> continuation);

    // The lock at once when it is free and nobody is queued, else nothing.
    std::optional<Guard> try_lock();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Holds the lock until it is destroyed or unlocked, on any thread. A guard
// keeps the lock's state alive, so it may outlive the FifoMutex object.
class FifoMutex::Guard {
public:
    Guard(Guard&& other) noexcept
        : m_state(std::move(other.m_state))
    {
    }
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    // Releases the lock early; the guard then holds nothing.
    void unlock();
    bool owns_lock() const { return m_state != nullptr; }

private:
    friend class FifoMutex;
    explicit Guard(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<State> m_state;
};

} // namespace platform
