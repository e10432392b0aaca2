// One value per type, owned for the life of the application. The first value
// registered for a type stays; later registrations are dropped.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace platform {

class StateStore {
public:
    // Registers `value` unless a value of type T is already there.
    // Answers whether it was registered. Any thread.
    template <typename T> bool manage(T value)
    {
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_values.try_emplace(std::type_index(typeid(T)));
        if (inserted)
            it->second = std::make_shared<T>(std::move(value));
        return inserted;
    }

    // The registered value of type T, or nullptr. The value lives as long as
    // the store; callers that share it between threads bring their own locks.
    template <typename T> T* get() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        return it == m_values.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

} // namespace platform
