#include "platform/file.h"

#include "platform/posix/posix_support.h"
#include "platform/time_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

class FileObject : public posix::HandleObject
{
public:
    explicit FileObject(int fd) : m_fd(fd) {}
    ~FileObject() override { ::close(m_fd); }
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// Writes all of data; one call unless the system takes it in parts.
bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

Handle OpenSharedAppend(const std::wstring& path)
{
    const int fd = ::open(posix::NativePath(path).c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return fd < 0 ? nullptr : new FileObject(fd);
}

bool Append(Handle file, const void* data, size_t size)
{
    // In append mode the system moves to the end and writes as one step, for every writer of the
    // file in any process: one write is one unbroken piece.
    return WriteAll(static_cast<FileObject*>(static_cast<posix::HandleObject*>(file))->Fd(),
                    data, size);
}

void DebugOutput(const std::wstring& text)
{
    const std::string bytes = WideToUtf8(text);
    WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

std::filesystem::path FileSystemPath(const std::wstring& path)
{
    return std::filesystem::path(posix::NativePath(path));
}

}  // namespace platform
