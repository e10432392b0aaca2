#include "platform/async.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace platform {

namespace {

thread_local const Runtime* t_worker_of = nullptr;

size_t default_worker_count()
{
    return std::max<size_t>(2, std::thread::hardware_concurrency());
}

} // namespace

std::string job_fault_text(uint64_t task_id, const std::optional<std::string>& message)
{
    std::string text = "task " + std::to_string(task_id) + " ended in an unhandled fault";
    if (message)
        text += ": " + *message;
    return text;
}

std::string job_cancelled_text(uint64_t task_id)
{
    return "task " + std::to_string(task_id) + " was cancelled";
}

Runtime& Runtime::shared()
{
    // Deliberately leaked: joining threads during static destruction could
    // hang the exit on a job that waits for something that is already gone.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

Runtime::Runtime(Options options)
    : m_options(options)
{
    if (m_options.worker_threads == 0)
        m_options.worker_threads = default_worker_count();
    if (m_options.max_blocking_threads == 0)
        m_options.max_blocking_threads = 1;
    m_workers.reserve(m_options.worker_threads);
    for (size_t i = 0; i < m_options.worker_threads; ++i)
        m_workers.emplace_back(&Runtime::worker_loop, this);
}

Runtime::~Runtime()
{
    std::unique_lock lock(m_mutex);
    m_quiet.wait(lock, [this] {
        return m_tasks.empty() && m_blocking_jobs.empty() && m_busy_workers == 0 && m_busy_blocking_threads == 0;
    });
    lock.unlock();
    stop_timers();
    lock.lock();
    m_stopping = true;
    std::list<std::thread> blocking_threads = std::move(m_blocking_threads);
    m_finished_blocking_threads.clear();
    lock.unlock();

    m_worker_wakeup.notify_all();
    m_blocking_wakeup.notify_all();
    for (auto& worker : m_workers)
        worker.join();
    for (auto& thread : blocking_threads)
        thread.join();
}

bool Runtime::on_worker_thread() const
{
    return t_worker_of == this;
}

void Runtime::spawn(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_worker_wakeup.notify_one();
}

void Runtime::worker_loop()
{
    t_worker_of = this;
    std::unique_lock lock(m_mutex);
    while (true) {
        m_worker_wakeup.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        if (m_tasks.empty())
            return;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        ++m_busy_workers;
        lock.unlock();

        try {
            task();
        } catch (const std::exception& fault) {
            std::fprintf(stderr, "a task ended in an unhandled fault: %s\n", fault.what());
        } catch (...) {
            std::fputs("a task ended in an unhandled fault\n", stderr);
        }
        // What the task captured (a lock guard, say) may spawn work as it is
        // destroyed, so it goes before the runtime's lock is taken again.
        task = nullptr;

        lock.lock();
        --m_busy_workers;
        m_quiet.notify_all();
    }
}

void Runtime::submit_blocking(UniqueFunction<void(uint64_t)> run, UniqueFunction<void(uint64_t)> cancel)
{
    std::unique_lock lock(m_mutex);
    const uint64_t id = m_next_job_id++;
    m_blocking_jobs.push_back(BlockingJob { id, std::move(run), std::move(cancel) });

    // Threads that ran out of work have ended; collect them before deciding
    // whether another is needed.
    std::vector<std::thread> ended;
    for (auto it : m_finished_blocking_threads) {
        ended.push_back(std::move(*it));
        m_blocking_threads.erase(it);
    }
    m_finished_blocking_threads.clear();

    // Every queued job that no idle thread will pick up gets a new thread,
    // as far as the cap allows; the rest wait for a thread to come free.
    std::optional<BlockingJob> unstartable;
    if (m_blocking_jobs.size() > m_idle_blocking_threads
        && m_blocking_threads.size() < m_options.max_blocking_threads) {
        auto slot = m_blocking_threads.emplace(m_blocking_threads.end());
        try {
            *slot = std::thread(&Runtime::blocking_loop, this, slot);
        } catch (const std::system_error&) {
            m_blocking_threads.erase(slot);
            // With no pool thread at all, nothing would ever run the job.
            if (m_blocking_threads.empty()) {
                auto job = std::find_if(m_blocking_jobs.begin(), m_blocking_jobs.end(),
                    [id](const BlockingJob& queued) { return queued.id == id; });
                unstartable = std::move(*job);
                m_blocking_jobs.erase(job);
            }
        }
    }
    lock.unlock();
    m_blocking_wakeup.notify_one();

    for (auto& thread : ended)
        thread.join();
    if (unstartable)
        unstartable->cancel(unstartable->id);
}

void Runtime::blocking_loop(std::list<std::thread>::iterator self)
{
    std::unique_lock lock(m_mutex);
    while (true) {
        ++m_idle_blocking_threads;
        m_blocking_wakeup.wait_for(
            lock, m_options.blocking_keep_alive, [this] { return m_stopping || !m_blocking_jobs.empty(); });
        --m_idle_blocking_threads;
        if (m_blocking_jobs.empty()) {
            // Idle for the whole keep-alive, or the runtime is ending. The
            // std::thread object is joined by whoever next looks.
            if (!m_stopping)
                m_finished_blocking_threads.push_back(self);
            return;
        }
        BlockingJob job = std::move(m_blocking_jobs.front());
        m_blocking_jobs.pop_front();
        ++m_busy_blocking_threads;
        lock.unlock();

        job.run(job.id);
        job = BlockingJob {};

        lock.lock();
        --m_busy_blocking_threads;
        m_quiet.notify_all();
    }
}

Runtime::TimerId Runtime::spawn_at(std::chrono::steady_clock::time_point due, Task task)
{
    TimerId id = 0;
    {
        std::lock_guard lock(m_timer_mutex);
        if (m_timers_stopping)
            return m_next_timer_id++;
        // The thread first: a timer stored without it would never fire. It
        // waits for this lock before it looks at the timers.
        if (!m_timer_thread.joinable())
            m_timer_thread = std::thread(&Runtime::timer_loop, this);
        id = m_next_timer_id++;
        m_timers.emplace(std::make_pair(due, id), std::move(task));
        m_timer_due.emplace(id, due);
    }
    m_timer_wakeup.notify_one();
    return id;
}

bool Runtime::cancel_timer(TimerId id)
{
    Task dropped;
    {
        std::lock_guard lock(m_timer_mutex);
        auto due = m_timer_due.find(id);
        if (due == m_timer_due.end())
            return false;
        auto timer = m_timers.find(std::make_pair(due->second, id));
        dropped = std::move(timer->second);
        m_timers.erase(timer);
        m_timer_due.erase(due);
    }
    // What the timer captured goes outside the lock: it may cancel others.
    return true;
}

void Runtime::timer_loop()
{
    std::unique_lock lock(m_timer_mutex);
    while (!m_timers_stopping) {
        if (m_timers.empty()) {
            m_timer_wakeup.wait(lock);
            continue;
        }
        auto first = m_timers.begin();
        if (first->first.first > std::chrono::steady_clock::now()) {
            m_timer_wakeup.wait_until(lock, first->first.first);
            continue;
        }
        Task task = std::move(first->second);
        m_timer_due.erase(first->first.second);
        m_timers.erase(first);
        lock.unlock();
        spawn(std::move(task));
        lock.lock();
    }
}

void Runtime::stop_timers()
{
    std::map<std::pair<std::chrono::steady_clock::time_point, TimerId>, Task> dropped;
    {
        std::lock_guard lock(m_timer_mutex);
        m_timers_stopping = true;
        dropped = std::move(m_timers);
        m_timers.clear();
        m_timer_due.clear();
    }
    m_timer_wakeup.notify_all();
    if (m_timer_thread.joinable())
        m_timer_thread.join();
}

struct FifoMutex::State {
    explicit State(Runtime& r)
        : runtime(r)
    {
    }

    // Hands the lock to `continuation` on a worker.
    static void grant(const std::shared_ptr<State>& state, UniqueFunction<void(Guard)> continuation)
    {
        state->runtime.spawn([state, continuation = std::move(continuation)]() mutable { continuation(Guard(state)); });
    }

    Runtime& runtime;
    std::mutex mutex;
    bool locked = false;
    std::deque<UniqueFunction<void(Guard)>> waiters;
};

FifoMutex::FifoMutex(Runtime& runtime)
    : m_state(std::make_shared<State>(runtime))
{
}

void FifoMutex::lock(UniqueFunction<void(Guard)> continuation)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->locked) {
            m_state->waiters.push_back(std::move(continuation));
            return;
        }
        m_state->locked = true;
    }
    State::grant(m_state, std::move(continuation));
}

std::optional<FifoMutex::Guard> FifoMutex::try_lock()
{
    std::lock_guard lock(m_state->mutex);
    // The lock stays taken while it passes from one holder to the next
    // waiter, so a free lock always has an empty queue.
    if (m_state->locked)
        return std::nullopt;
    m_state->locked = true;
    return Guard(m_state);
}

FifoMutex::Guard& FifoMutex::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other) {
        unlock();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void FifoMutex::Guard::unlock()
{
    if (!m_state)
        return;
    std::shared_ptr<State> state = std::move(m_state);
    UniqueFunction<void(Guard)> next;
    {
        std::lock_guard lock(state->mutex);
        if (state->waiters.empty()) {
            state->locked = false;
            return;
        }
        next = std::move(state->waiters.front());
        state->waiters.pop_front();
    }
    State::grant(state, std::move(next));
}

} // namespace platform
