#include "platform/test_process.h"

#include "platform/win32/windows_support.h"

#include <shellapi.h>

#include <utility>

namespace testing_support {

namespace {
constexpr UINT kKilledExitCode = 9;
constexpr DWORD kKillWaitMs = 10000;
}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_process(std::exchange(other.m_process, nullptr))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        Kill();
        m_process = std::exchange(other.m_process, nullptr);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    Kill();
}

ChildProcess ChildProcess::Start(const std::wstring& file, const std::wstring& parameters)
{
    std::wstring line = L"\"" + file + L"\" " + parameters;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    ChildProcess child;
    if (!::CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &si, &pi))
        return child;
    ::CloseHandle(pi.hThread);
    child.m_process = pi.hProcess;
    return child;
}

bool ChildProcess::Running() const
{
    return m_process && ::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

bool ChildProcess::Kill()
{
    if (!m_process)
        return false;
    if (::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT)
        ::TerminateProcess(m_process, kKilledExitCode);
    const bool ended = ::WaitForSingleObject(m_process, kKillWaitMs) == WAIT_OBJECT_0;
    ::CloseHandle(m_process);
    m_process = nullptr;
    return ended;
}

std::vector<std::wstring> SystemArguments(const std::wstring& commandLine)
{
    std::vector<std::wstring> args;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(commandLine.c_str(), &count);
    if (!argv)
        return args;
    for (int i = 0; i < count; ++i)
        args.emplace_back(argv[i]);
    ::LocalFree(argv);
    return args;
}

}  // namespace testing_support
