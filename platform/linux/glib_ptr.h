// Owners for GLib-side resources: GObject references, GError and g_malloc'd strings.
#pragma once

#include <glib-object.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>

namespace platform::linux_impl {

// Owns one reference to a GObject.
template <typename T> class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes ownership of a reference the caller holds; a floating reference
    // (a fresh GTK 3 widget) is sunk first.
    static GObjectPtr take(T* object)
    {
        if (object && g_object_is_floating(object))
            g_object_ref_sink(object);
        // A non-floating object's reference is adopted without adding one, so the caller must not
        // release it again.
        GObjectPtr ptr;
        ptr.m_object = object;
        return ptr;
    }
    // Adds a reference of its own.
    static GObjectPtr wrap(T* object)
    {
        GObjectPtr ptr;
        // Wrapping null gives an empty pointer.
        ptr.m_object = object ? static_cast<T*>(g_object_ref(object)) : nullptr;
        return ptr;
    }
    GObjectPtr(const GObjectPtr& other)
        : m_object(other.m_object ? static_cast<T*>(g_object_ref(other.m_object)) : nullptr)
    {
    }
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    // Taking the argument by value covers copy and move; the old object is released when `other`
    // goes out of scope.
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr()
    {
        if (m_object)
            g_object_unref(m_object);
    }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// Owns a GError that a GLib call fills through out(); the destructor clears it.
class GErrorPtr {
public:
    GErrorPtr() = default;
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr() { g_clear_error(&m_error); }
    GError** out() { return &m_error; }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    // Empty when no error was set.
    std::string message() const { return m_error ? m_error->message : std::string(); }

private:
    GError* m_error = nullptr;
};

// Owns a g_malloc'd string and releases it with g_free; null is allowed.
class GCharPtr {
public:
    explicit GCharPtr(gchar* text = nullptr)
        : m_text(text)
    {
    }
    GCharPtr(const GCharPtr&) = delete;
    GCharPtr& operator=(const GCharPtr&) = delete;
    ~GCharPtr() { g_free(m_text); }
    const gchar* get() const { return m_text; }
    explicit operator bool() const { return m_text != nullptr; }
    // Copies the text, or gives an empty string for null.
    std::string str() const { return m_text ? m_text : std::string(); }

private:
    gchar* m_text;
};

// A signal connection that is disconnected when its owner goes away.
class ScopedSignal {
public:
    ScopedSignal() = default;
    ScopedSignal(gpointer instance, const char* signal, GCallback callback, gpointer data,
        GConnectFlags flags = GConnectFlags(0))
        : m_instance(instance)
        , m_id(g_signal_connect_data(instance, signal, callback, data, nullptr, flags))
    {
        // The weak pointer sets m_instance to null when the object is finalized, so the destructor
        // skips an object that is already gone.
        g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
    }
    ScopedSignal(const ScopedSignal&) = delete;
    ScopedSignal& operator=(const ScopedSignal&) = delete;
    ScopedSignal(ScopedSignal&& other) noexcept
        : m_instance(std::exchange(other.m_instance, nullptr))
        , m_id(std::exchange(other.m_id, 0))
    {
        if (m_instance) {
            // The weak pointer is moved from the other object's field to this one; otherwise GLib
            // would later write into the moved-from field.
            g_object_remove_weak_pointer(G_OBJECT(m_instance), &other.m_instance);
            g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
        }
    }
    ~ScopedSignal()
    {
        if (m_instance) {
            // No destroy notify was given at connect time, so the data pointer is not freed here.
            g_signal_handler_disconnect(m_instance, m_id);
            g_object_remove_weak_pointer(G_OBJECT(m_instance), &m_instance);
        }
    }

private:
    gpointer m_instance = nullptr;
    gulong m_id = 0;
};

} // namespace platform::linux_impl
