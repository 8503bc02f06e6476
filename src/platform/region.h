// Named shared memory: created by the proxy, opened by the service, mapped whole by both.
#ifndef DETPROXY_PLATFORM_REGION_H
#define DETPROXY_PLATFORM_REGION_H

#include "platform/handle.h"

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

struct CreateRegionResult
{
    ScopedHandle handle;         // also set when the name already existed
    bool alreadyExists = false;  // the name belonged to an existing object
};
CreateRegionResult CreateNamedRegion(const std::wstring& name, uint32_t size);
// Null when no object of that name exists (or it cannot be opened).
Handle OpenNamedRegion(const std::wstring& name);
// Maps the whole region; null on failure with the system error code in *error.
void* MapRegion(Handle region, uint32_t* error);
// Whether a MapRegion error says that no free range of the region's size is left in this
// process's address space (the common fate of a long-running 32-bit client).
bool IsOutOfAddressSpace(uint32_t mapError);
void UnmapRegion(void* view);

// A region's handle and its view as T: the view is unmapped first, then the handle closed,
// each exactly once.
template <class T>
class MappedRegion
{
public:
    MappedRegion() noexcept = default;
    // Owns the region's handle (null for none); Map makes the view.
    explicit MappedRegion(Handle region) noexcept : m_handle(region) {}
    MappedRegion(MappedRegion&& other) noexcept
        : m_handle(std::move(other.m_handle)), m_view(std::exchange(other.m_view, nullptr))
    {
    }
    MappedRegion& operator=(MappedRegion&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_handle = std::move(other.m_handle);
            m_view = std::exchange(other.m_view, nullptr);
        }
        return *this;
    }
    MappedRegion(const MappedRegion&) = delete;
    MappedRegion& operator=(const MappedRegion&) = delete;
    ~MappedRegion() { Reset(); }

    // Maps the whole region unless it is mapped already. False without a handle, or when the
    // map fails (the system error code in *error): the handle stays for another try.
    bool Map(uint32_t* error = nullptr)
    {
        if (!m_view && m_handle)
            m_view = static_cast<T*>(MapRegion(m_handle.Get(), error));
        return m_view != nullptr;
    }
    // Unmaps the view and closes the handle held, then owns region (not mapped yet).
    void Reset(Handle region = nullptr) noexcept
    {
        if (T* view = std::exchange(m_view, nullptr))
            UnmapRegion(view);
        m_handle.Reset(region);
    }

    Handle GetHandle() const noexcept { return m_handle.Get(); }
    T* Get() const noexcept { return m_view; }
    T* operator->() const noexcept { return m_view; }
    T& operator*() const noexcept { return *m_view; }
    // True while mapped: a handle without a view is not enough.
    explicit operator bool() const noexcept { return m_view != nullptr; }

private:
    ScopedHandle m_handle;
    T* m_view = nullptr;
};

}  // namespace platform

#endif
