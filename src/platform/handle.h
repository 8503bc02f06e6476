// System handles, and the owner that closes one exactly once.
#ifndef DETPROXY_PLATFORM_HANDLE_H
#define DETPROXY_PLATFORM_HANDLE_H

#include <utility>

namespace platform {

using Handle = void*;  // null is no handle

// Null is ignored. Closing may change the system's last error code: a function that reports one
// reads it before any owner lets go.
void CloseSystemHandle(Handle handle);

// Owns one handle and closes it once: on Reset, on being assigned another, or at its end.
class ScopedHandle
{
public:
    ScopedHandle() noexcept = default;
    explicit ScopedHandle(Handle handle) noexcept : m_handle(handle) {}
    ScopedHandle(ScopedHandle&& other) noexcept : m_handle(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { Reset(); }

    Handle Get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != nullptr; }
    // Gives the handle up unclosed.
    Handle Release() noexcept { return std::exchange(m_handle, nullptr); }
    // Closes the handle held, unless it is the one given, and holds the one given.
    void Reset(Handle handle = nullptr) noexcept
    {
        const Handle old = std::exchange(m_handle, handle);
        if (old && old != handle)
            CloseSystemHandle(old);
    }

private:
    Handle m_handle = nullptr;
};

}  // namespace platform

#endif
