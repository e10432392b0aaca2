// A value or a message text. Shaped like std::expected<T, std::string> so it
// can become that once the toolchain offers it.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// The failure side of a Result: a message text, nothing more.
struct Error {
    std::string message;
};

inline Error make_error(std::string message)
{
    return Error { std::move(message) };
}

// Holds either a T at index 0 or the error's message at index 1, and the active index alone
// decides has_value. Because the constructors name their index explicitly, even a
// Result<std::string> keeps value and message apart.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_storage(std::in_place_index<1>, std::move(error.message))
    {
    }

    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // With NDEBUG the asserts vanish, and std::get then throws std::bad_variant_access when it is
    // called on the error side.
    T& value() &
    {
        assert(has_value());
        return std::get<0>(m_storage);
    }
    const T& value() const&
    {
        assert(has_value());
        return std::get<0>(m_storage);
    }
    // Moves the value out of an expiring Result, as in std::move(parsed).value().
    T&& value() &&
    {
        assert(has_value());
        return std::get<0>(std::move(m_storage));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const
    {
        assert(!has_value());
        return std::get<1>(m_storage);
    }

private:
    std::variant<T, std::string> m_storage;
};

// A default-constructed Result<void> is success with an empty message, so `return {};` means
// success. Only the Error constructor sets m_failed.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error.message))
        , m_failed(true)
    {
    }

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    const std::string& error() const
    {
        assert(m_failed);
        return m_error;
    }

private:
    std::string m_error;
    bool m_failed = false;
};

} // namespace platform
