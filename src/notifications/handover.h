// A one-shot hand-over from a completion handler (the only sender) to a
// caller that waits for it with a deadline (the only receiver).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillaberg {

template <typename T> class Handover {
    struct Slot {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<T> value;
        bool closed = false;
    };

public:
    // The sending side: the handler keeps it for as long as the platform
    // keeps the handler. Sending never blocks; the first value counts, and
    // a value sent after the receiver stopped waiting is dropped. Any thread.
    class Sender {
    public:
        void send(T value) const
        {
            std::lock_guard lock(m_slot->mutex);
            if (m_slot->closed || m_slot->value)
                return;
            m_slot->value.emplace(std::move(value));
            m_slot->arrived.notify_one();
        }

    private:
        friend class Handover;
        explicit Sender(std::shared_ptr<Slot> slot)
            : m_slot(std::move(slot))
        {
        }
        std::shared_ptr<Slot> m_slot;
    };

    Handover()
        : m_slot(std::make_shared<Slot>())
    {
    }
    ~Handover() { close(); }
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    Sender sender() const { return Sender(m_slot); }

    // Waits until a value arrives or `deadline` (a monotonic time) passes,
    // then stops receiving: the value, or nothing at the deadline.
    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_slot->mutex);
        m_slot->arrived.wait_until(lock, deadline, [this] { return m_slot->value.has_value(); });
        m_slot->closed = true;
        return std::exchange(m_slot->value, std::nullopt);
    }

private:
    void close()
    {
        std::lock_guard lock(m_slot->mutex);
        m_slot->closed = true;
        m_slot->value.reset();
    }

    std::shared_ptr<Slot> m_slot;
};

} // namespace quillaberg
