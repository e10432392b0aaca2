// Writes the contents of unpacked files on a thread of its own, so that
// decompressing the archive and writing to disk overlap. The amount queued
// is bounded; a failure is kept and reported by the next call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace platform::update {

// An open file being written; closed when the last task for it is done.
struct OpenFile {
    OpenFile(int fd, std::string path);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd;
    std::string path;
};

class FileWriter {
public:
    FileWriter();
    // Stops the thread; work still queued is dropped.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Queues a copy of `size` bytes for `offset` of the file; waits while
    // too much is queued. Called from one thread.
    Result<void> write(const std::shared_ptr<OpenFile>& file, uint64_t offset, const void* data, size_t size);
    // Queues the file's last step: its length set to `length` (a sparse
    // end), its mode set, and the file closed; a failed close is a failed
    // write.
    Result<void> finish(const std::shared_ptr<OpenFile>& file, uint64_t length, mode_t mode);
    // Waits until everything queued is written; the first failure, if any.
    Result<void> wait();

private:
    struct Task {
        std::shared_ptr<OpenFile> file;
        uint64_t offset = 0;
        std::vector<char> data;
        bool finish = false;
        uint64_t length = 0;
        mode_t mode = 0;
    };
    Result<void> push(Task task);
    void run();
    std::optional<std::string> perform(const Task& task);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_tasks;
    size_t m_queued_bytes = 0;
    bool m_busy = false;
    bool m_stopping = false;
    std::optional<std::string> m_error;
    std::thread m_thread;
};

} // namespace platform::update
