/*
 * Writes file contents on a worker thread fed by one producer. write and finish push Tasks into a
 * bounded deque under m_mutex, and run performs them one at a time with the lock released.
 * m_changed is signalled on every change so both sides re-check their conditions. The first error
 * is kept, drops what is still queued, and is returned by every later push or wait.
 */
#include "platform/update/file_writer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/update/file_error.h"

namespace platform::update {

namespace {

// Enough to keep the writer busy, little enough to keep memory flat.
constexpr size_t max_queued_bytes = size_t { 8 } * 1024 * 1024;
// Bounds the count as well, so many small writes cannot pile up while their bytes stay under the
// byte limit.
constexpr size_t max_queued_tasks = 256;

} // namespace

OpenFile::OpenFile(int fd, std::string path)
    : fd(fd)
    , path(std::move(path))
{
}

// finish closes the descriptor and sets it to -1, so only a file that was never finished is closed
// here.
OpenFile::~OpenFile()
{
    if (fd >= 0)
        ::close(fd);
}

// m_thread is the last member, so the thread starts only after the mutex, queue and flags are
// initialised.
FileWriter::FileWriter()
    : m_thread([this] { run(); })
{
}

FileWriter::~FileWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
    }
    m_changed.notify_all();
    m_thread.join();
}

Result<void> FileWriter::write(const std::shared_ptr<OpenFile>& file, uint64_t offset, const void* data, size_t size)
{
    Task task;
    task.file = file;
    task.offset = offset;
    task.data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    return push(std::move(task));
}

Result<void> FileWriter::finish(const std::shared_ptr<OpenFile>& file, uint64_t length, mode_t mode)
{
    Task task;
    task.file = file;
    task.finish = true;
    task.length = length;
    task.mode = mode;
    return push(std::move(task));
}

Result<void> FileWriter::push(Task task)
{
    std::unique_lock lock(m_mutex);
    // Only the total already queued is checked, so one large task still gets in. With 7 MiB
    // queued, a 4 MiB write is accepted and the total reaches 11 MiB.
    m_changed.wait(
        lock, [this] { return m_error || (m_queued_bytes < max_queued_bytes && m_tasks.size() < max_queued_tasks); });
    if (m_error)
        return make_error(*m_error);
    m_queued_bytes += task.data.size();
    m_tasks.push_back(std::move(task));
    lock.unlock();
    m_changed.notify_all();
    return {};
}

Result<void> FileWriter::wait()
{
    std::unique_lock lock(m_mutex);
    // m_busy is needed because the task being performed has already left m_tasks.
    m_changed.wait(lock, [this] { return m_error || (m_tasks.empty() && !m_busy); });
    if (m_error)
        return make_error(*m_error);
    return {};
}

void FileWriter::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        if (m_stopping)
            return;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_busy = true;
        lock.unlock();
        size_t bytes = task.data.size();
        auto error = perform(task);
        // The file is released before m_busy is cleared, so wait returns only after a finished
        // file's descriptor is closed.
        task = Task {}; // closes the file when this was its last task
        lock.lock();
        m_busy = false;
        m_queued_bytes -= std::min(m_queued_bytes, bytes);
        if (error && !m_error) {
            m_error = std::move(error);
            // Only the first error is kept; the tasks still queued are dropped unperformed.
            m_tasks.clear();
        }
        m_changed.notify_all();
    }
}

std::optional<std::string> FileWriter::perform(const Task& task)
{
    auto failed = [&](const char* what) { return file_error_text(what, task.file->path, errno); };
    if (task.finish) {
        struct stat st { };
        if (::fstat(task.file->fd, &st) != 0)
            return failed("could not write");
        // The file is only ever extended here, never shortened.
        if (static_cast<uint64_t>(st.st_size) < task.length
            && ::ftruncate(task.file->fd, static_cast<off_t>(task.length)) != 0)
            return failed("could not write");
        if (::fchmod(task.file->fd, task.mode) != 0)
            return failed("could not set the mode of");
        // A file system may report a failed write only when the file is
        // closed. Linux releases the descriptor even then, so it is not
        // closed twice.
        if (::close(std::exchange(task.file->fd, -1)) != 0 && errno != EINTR)
            return failed("could not write");
        return std::nullopt;
    }
    const char* bytes = task.data.data();
    size_t size = task.data.size();
    auto offset = static_cast<off_t>(task.offset);
    while (size > 0) {
        // pwrite may write fewer bytes than asked. A 10-byte write that returns 6 resumes 6 bytes
        // further on with 4 left.
        ssize_t written = ::pwrite(task.file->fd, bytes, size, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return failed("could not write");
        }
        bytes += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
    return std::nullopt;
}

} // namespace platform::update
