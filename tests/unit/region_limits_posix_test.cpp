// The POSIX region where the system runs short: of descriptors while a name is checked, of room
// on /dev/shm for the region's memory. Each case runs in a child process of its own, so that a
// lowered limit or a mount stays there and a hang or a crash is seen from outside.
#include "platform/region.h"
#include "proxy/det_proxy.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

constexpr int kSkipped = 77;

struct ChildEnd
{
    bool finished = false;  // false: still running at the deadline, then killed
    int exitCode = -1;      // -1 unless it exited
    int signal = 0;         // the signal that ended it, if one did
};

// Runs body in a forked child that exits with its result; waits for it at most waitMs.
ChildEnd RunInChild(const std::function<int()>& body, uint32_t waitMs)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    ChildEnd end;
    if (pid < 0)
        return end;
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, waitMs, 10);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return end;
    }
    end.finished = true;
    if (WIFEXITED(status))
        end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

std::wstring RegionName(const char* what)
{
    return L"DetProxy" + Widen(what) + L"_" + std::to_wstring(::getpid());
}

// A test of whether a name still leads to its object that cannot be made (no descriptor left)
// says nothing about the name: the creation fails after a few tries instead of starting again
// for ever, and succeeds once descriptors are free again.
TEST(RegionLimits, OutOfDescriptorsWhileCheckingTheNameIsAnErrorNotARename)
{
    const std::wstring name = RegionName("NoDescriptors");
    const ChildEnd end = RunInChild(
        [&] {
            struct rlimit limit = {};
            if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 2;
            limit.rlim_cur = 64;
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 2;
            std::vector<int> fillers;
            for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
                fillers.push_back(fd);
            if (errno != EMFILE || fillers.empty())
                return 2;
            // One descriptor left: enough to open the object, none to look its name up again.
            ::close(fillers.back());
            fillers.pop_back();
            if (platform::CreateNamedRegion(name, 4096).handle)
                return 3;
            for (const int fd : fillers)
                ::close(fd);
            platform::CreateRegionResult again = platform::CreateNamedRegion(name, 4096);
            return again.handle && !again.alreadyExists ? 0 : 4;
        },
        30000);
    ASSERT_TRUE(end.finished) << "the creation went on without end";
    EXPECT_EQ(end.exitCode, 0) << "2: no starved descriptor table to test in, 3: a creation "
                                  "without a descriptor to check the name succeeded, 4: no "
                                  "creation once descriptors were free";
}

// /dev/shm with less room than the region: the proxy's start-up reports ERR_SHARED_MEMORY
// instead of dying of SIGBUS when it first writes a page that has no room, and leaves no name
// behind. A region that fits is still made there.
TEST(RegionLimits, ADevShmTooSmallForTheRegionGivesSharedMemoryError)
{
    ASSERT_TRUE(LoadDriverModule());
    const std::string dir = Narrow(FreshWorkDirForTest());
    const std::wstring fits = RegionName("FitsSmallShm");
    std::string refusal;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const ChildEnd end = RunInChild(
        [&] {
            ::close(pipeFds[0]);
            const auto skip = [&](const char* step) {
                const std::string why = std::string(step) + ": " + std::strerror(errno);
                (void)!::write(pipeFds[1], why.data(), why.size());
                return kSkipped;
            };
            if (::unshare(CLONE_NEWNS) != 0)
                return skip("unshare(CLONE_NEWNS)");
            // Private first, or the small /dev/shm would show in the parent's namespace too.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return skip("mount --make-rprivate /");
            if (::mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=16m") != 0)
                return skip("mount -t tmpfs -o size=16m tmpfs /dev/shm");
            {
                platform::CreateRegionResult small = platform::CreateNamedRegion(fits, 1 << 20);
                platform::MappedRegion<unsigned char> view(small.handle.Release());
                if (!view.Map())
                    return 100;
                view.Get()[(1 << 20) - 1] = 1;
            }
            const int result = CDetProxy().Initialize(dir.c_str(), nullptr, 0, 0);
            DIR* shm = ::opendir("/dev/shm");
            int left = 0;
            while (const dirent* entry = shm ? ::readdir(shm) : nullptr)
                left += entry->d_name[0] != '.';
            if (shm)
                ::closedir(shm);
            return left != 0 ? 101 : result;
        },
        60000);
    ::close(pipeFds[1]);
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0;)
        refusal.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    ASSERT_TRUE(end.finished);
    if (end.exitCode == kSkipped)
        GTEST_SKIP() << "no mount namespace with a small /dev/shm here (" << refusal << ")";
    EXPECT_EQ(end.signal, 0) << "ended by signal " << end.signal;
    EXPECT_EQ(end.exitCode, ERR_SHARED_MEMORY)
        << "100: a 1 MiB region did not fit, 101: a name was left in /dev/shm";
}

}  // namespace
