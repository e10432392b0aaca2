/*
 * Runs a job on a newly created pthread with a chosen stack size and joins it before returning, so
 * the caller blocks until the job ends. The job's state lives in a ThreadJob on the caller's
 * stack, and the thread gets only a pointer to it; the join keeps that object alive for the
 * thread's whole run. thread_main turns any exception into the failed flag and a text, which
 * run_on_new_thread reads after the join.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace platform {

namespace {

struct ThreadJob {
    std::string name;
    std::function<void()> job;
    bool failed = false;
    std::string failure;
};

void* thread_main(void* data)
{
    auto& state = *static_cast<ThreadJob*>(data);
    // Linux allows thread names of at most 15 characters plus the terminator, and
    // pthread_setname_np rejects longer ones, hence the cut.
    pthread_setname_np(pthread_self(), state.name.substr(0, 15).c_str());
    // The catch is needed here because an exception that leaves a thread's start routine ends the
    // whole process.
    try {
        state.job();
    } catch (const std::exception& error) {
        state.failed = true;
        state.failure = error.what();
    } catch (...) {
        state.failed = true;
        state.failure = "unknown failure";
    }
    return nullptr;
}

} // namespace

Result<ThreadOutcome> run_on_new_thread(
    const std::string& name, std::size_t stack_size, std::function<void()> job, std::string* failure)
{
    ThreadJob state { name, std::move(job), false, {} };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int status = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    if (status == 0)
        status = pthread_create(&thread, &attributes, thread_main, &state);
    pthread_attr_destroy(&attributes);
    // pthread_attr_setstacksize and pthread_create return an error number instead of setting
    // errno, so strerror takes status. A stack size below the system minimum fails here with
    // EINVAL, and no thread starts.
    if (status != 0)
        return make_error(std::strerror(status));
    pthread_join(thread, nullptr);
    if (state.failed && failure)
        *failure = state.failure;
    return state.failed ? ThreadOutcome::Failed : ThreadOutcome::Finished;
}

} // namespace platform
