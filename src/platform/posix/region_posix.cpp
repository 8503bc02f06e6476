// Named regions as POSIX shared memory objects, with the lifetime of a Windows named mapping.
//
// The proxy learns that its service has let go of a region by polling until opening it by name
// fails, and a second proxy for a work directory must find the name taken while the first one's
// region is held. A Windows name lives exactly as long as some handle to the object is open;
// a shared memory name lives until it is unlinked, also after its last holder crashed, so
// neither O_CREAT|O_EXCL (a name left behind reads as taken for ever) nor an unlink by the
// creator (the service would find nothing) gives that. So:
// - Every open handle holds a shared lock on byte 0 of the object ("holder" lock). The locks
//   are open file description locks: they belong to the handle, not to the process (the proxy
//   and a test's in-process service hold one region twice), and the system drops them with the
//   descriptor when a holder closes it or dies.
// - A name whose object no handle holds is gone. Whoever finds it so unlinks it: the last
//   holder on its close, an opener that finds a name left behind by holders that died.
// - The three steps that look at the holders and act on them (create, open, close) each run
//   under an exclusive lock on byte 1 ("gate" lock), so that none of them sees another half
//   done. A step that opened the object before another unlinked its name finds that out under
//   the gate and starts again or fails, as if it had come a moment later.
// Creating a name that is held is the "already exists" outcome; creating one that is not claims
// it, empties it and gives it the size asked for, its memory reserved. An empty name is an
// anonymous region, as on Windows: nobody can open it.
#include "platform/region.h"

#include "platform/posix/posix_support.h"
#include "platform/time_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

constexpr off_t kHolderByte = 0;
constexpr off_t kGateByte = 1;

bool SetLock(int fd, short type, off_t byte, bool wait)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Whether a handle other than fd holds the object.
bool HeldByOthers(int fd)
{
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kHolderByte;
    probe.l_len = 1;
    // A failed query counts as held: the name then stays, as it would for a real holder.
    return ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

enum class Naming
{
    kNamed,    // name leads to the object open at fd
    kRenamed,  // to nothing, or to a newer object
    kUnknown,  // the test itself failed (out of descriptors, say)
};

// Whether name still leads to the object open at fd. A test that fails is tried again a few
// times, since descriptors may come free meanwhile; it is never taken for an answer.
Naming StillNamed(int fd, const std::string& name)
{
    constexpr int kTries = 5;
    constexpr uint32_t kPauseMs = 2;
    for (int attempt = 1;; ++attempt) {
        const int current = ::shm_open(name.c_str(), O_RDONLY, 0);
        if (current < 0 && errno == ENOENT)
            return Naming::kRenamed;
        if (current >= 0) {
            struct stat a = {}, b = {};
            const bool known = ::fstat(fd, &a) == 0 && ::fstat(current, &b) == 0;
            ::close(current);
            if (known)
                return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? Naming::kNamed
                                                                    : Naming::kRenamed;
        }
        if (attempt == kTries)
            return Naming::kUnknown;
        SleepMs(kPauseMs);
    }
}

// A descriptor closed at the end of its scope unless handed over.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The gate over one object, for the scope of one step; declared after the object's Descriptor,
// it is let go before the descriptor closes.
class Gate
{
public:
    explicit Gate(int fd) : m_fd(fd), m_locked(SetLock(fd, F_WRLCK, kGateByte, true)) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate()
    {
        if (m_locked)
            SetLock(m_fd, F_UNLCK, kGateByte, false);
    }
    explicit operator bool() const { return m_locked; }

private:
    int m_fd;
    bool m_locked;
};

class RegionObject : public posix::HandleObject
{
public:
    RegionObject(int fd, std::string name, bool holder)
        : m_fd(fd), m_name(std::move(name)), m_holder(holder)
    {
    }
    ~RegionObject() override
    {
        if (m_holder) {
            Gate gate(m_fd);
            SetLock(m_fd, F_UNLCK, kHolderByte, false);
            // Where the name cannot be told, it stays: the next opener finds it unheld.
            if (gate && !HeldByOthers(m_fd) && StillNamed(m_fd, m_name) == Naming::kNamed)
                ::shm_unlink(m_name.c_str());
        }
        ::close(m_fd);
    }
    int Fd() const { return m_fd; }

private:
    int m_fd;
    std::string m_name;
    bool m_holder;
};

// Sizes the object and claims its memory now: a file system too small for it fails here, not
// with a SIGBUS at the first touch of a page that has no room.
bool Reserve(int fd, uint32_t size)
{
    if (::ftruncate(fd, off_t(size)) != 0)
        return false;
    if (size == 0 || ::posix_fallocate(fd, 0, off_t(size)) == 0)
        return true;
    ::ftruncate(fd, 0);  // whatever part was claimed goes back
    return false;
}

std::string ObjectName(const std::wstring& name)
{
    return "/" + WideToUtf8(name);
}

// The size of each view, which unmapping needs and the interface does not carry. Never
// destroyed: a view may still be unmapped while the process ends.
struct Views
{
    std::mutex lock;
    std::map<void*, size_t> sizes;
};
Views& AllViews()
{
    static Views* views = new Views;
    return *views;
}

}  // namespace

CreateRegionResult CreateNamedRegion(const std::wstring& name, uint32_t size)
{
    if (name.empty()) {
        Descriptor fd(::memfd_create("detproxy-region", MFD_CLOEXEC));
        if (fd.Get() < 0 || !Reserve(fd.Get(), size))
            return {};
        return {ScopedHandle(new RegionObject(fd.Release(), std::string(), false)), false};
    }
    const std::string object = ObjectName(name);
    for (;;) {
        Descriptor fd(::shm_open(object.c_str(), O_RDWR | O_CREAT, 0600));
        if (fd.Get() < 0)
            return {};
        Gate gate(fd.Get());
        if (!gate)
            return {};
        const Naming naming = StillNamed(fd.Get(), object);
        if (naming == Naming::kUnknown)
            return {};
        if (naming == Naming::kRenamed)
            continue;  // the name went with its last holder meanwhile: create it anew
        if (HeldByOthers(fd.Get())) {
            // As on Windows, the handle is one to the existing object.
            SetLock(fd.Get(), F_RDLCK, kHolderByte, false);
            return {ScopedHandle(new RegionObject(fd.Release(), object, true)), true};
        }
        if (::ftruncate(fd.Get(), 0) != 0 || !Reserve(fd.Get(), size)) {
            // Ours and unheld, under the gate: nobody else can be using the name.
            ::shm_unlink(object.c_str());
            return {};
        }
        if (!SetLock(fd.Get(), F_RDLCK, kHolderByte, false))
            return {};
        return {ScopedHandle(new RegionObject(fd.Release(), object, true)), false};
    }
}

Handle OpenNamedRegion(const std::wstring& name)
{
    if (name.empty())
        return nullptr;
    const std::string object = ObjectName(name);
    Descriptor fd(::shm_open(object.c_str(), O_RDWR, 0));
    if (fd.Get() < 0)
        return nullptr;
    Gate gate(fd.Get());
    if (!gate || StillNamed(fd.Get(), object) != Naming::kNamed)
        return nullptr;
    if (!HeldByOthers(fd.Get())) {
        ::shm_unlink(object.c_str());  // left behind by holders that ended without closing it
        return nullptr;
    }
    if (!SetLock(fd.Get(), F_RDLCK, kHolderByte, false))
        return nullptr;
    return new RegionObject(fd.Release(), object, true);
}

void* MapRegion(Handle region, uint32_t* error)
{
    auto* object = dynamic_cast<RegionObject*>(static_cast<posix::HandleObject*>(region));
    struct stat st = {};
    void* view = MAP_FAILED;
    if (!object)
        errno = EBADF;
    else if (::fstat(object->Fd(), &st) == 0)
        view = ::mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                      object->Fd(), 0);
    if (view == MAP_FAILED) {
        if (error)
            *error = uint32_t(errno);
        return nullptr;
    }
    Views& views = AllViews();
    std::lock_guard<std::mutex> guard(views.lock);
    views.sizes[view] = size_t(st.st_size);
    return view;
}

void UnmapRegion(void* view)
{
    if (!view)
        return;
    Views& views = AllViews();
    size_t size = 0;
    {
        std::lock_guard<std::mutex> guard(views.lock);
        const auto it = views.sizes.find(view);
        if (it == views.sizes.end())
            return;
        size = it->second;
        views.sizes.erase(it);
    }
    ::munmap(view, size);
}

}  // namespace platform
