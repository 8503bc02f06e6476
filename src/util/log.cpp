#include "util/log.h"

#include "platform/file.h"
#include "platform/thread.h"
#include "platform/time_text.h"
#include "util/log_format.h"

#include <boost/bind/bind.hpp>

#include <cstdarg>

CLog::CLog(const std::wstring& fileName) : m_file(platform::OpenSharedAppend(fileName)) {}

// A line that cannot be formatted or written is dropped: logging never throws into its caller.
#define DETPROXY_LOG_AT(level)                                   \
    va_list args;                                                \
    va_start(args, format);                                      \
    try {                                                        \
        std::wstring message = FormatLogMessage(format, args);   \
        Write(level, message);                                   \
    } catch (...) {                                              \
    }                                                            \
    va_end(args)

void CLog::always(const wchar_t* format, ...) noexcept
{
    DETPROXY_LOG_AT(L"ALWAYS");
}

void CLog::debug(const wchar_t* format, ...) noexcept
{
    DETPROXY_LOG_AT(L"DEBUG");
}

void CLog::info(const wchar_t* format, ...) noexcept
{
    DETPROXY_LOG_AT(L"INFO");
}

#undef DETPROXY_LOG_AT

void CLog::Write(const wchar_t* level, const std::wstring& message)
{
    // One whole line per write, so concurrent writers (threads, other proxies on the same
    // file) never interleave inside a line.
    std::wstring line = platform::LocalTimestamp() + L" [" + level + L"] [" +
                        std::to_wstring(platform::CurrentThreadId()) + L"] " + message + L"\r\n";
    if (m_file) {
        const std::string bytes = platform::WideToUtf8(line);
        if (platform::Append(m_file.Get(), bytes.data(), bytes.size()))
            return;
    }
    platform::DebugOutput(L"DetProxy: " + line);
}

CLogAble::CLogAble() : m_pLog(nullptr) {}

CLogAble::~CLogAble() = default;

void CLogAble::CreateLogger(const std::wstring& name)
{
    m_log = std::make_unique<CLog>(name);
    m_pLog = m_log.get();
    m_Logger.SetGetter(boost::bind(&CLogAble::CurrentLog, this));
}
