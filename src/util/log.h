// The logging facade the proxy writes its diagnostics through: CLog writes lines to a file,
// CLogAble is the mix-in that owns one.
#ifndef DETPROXY_UTIL_LOG_H
#define DETPROXY_UTIL_LOG_H

#include "platform/handle.h"

#include <boost/function.hpp>

#include <memory>
#include <stdexcept>
#include <string>

class CLog
{
public:
    explicit CLog(const std::wstring& fileName);
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Never throw: a line that cannot be formatted or written is dropped.
    void always(const wchar_t* format, ...) noexcept;
    void debug(const wchar_t* format, ...) noexcept;
    void info(const wchar_t* format, ...) noexcept;

private:
    void Write(const wchar_t* level, const std::wstring& message);

    platform::ScopedHandle m_file;  // shared append handle; null when the file cannot be opened
};

// A read-only property whose value comes from a getter installed by its owner.
template <class T>
class CProperty
{
public:
    void SetGetter(boost::function<T()> getter) { m_getter = std::move(getter); }
    T Get() const
    {
        if (!m_getter)
            throw std::runtime_error("property no getter");
        return m_getter();
    }
    operator T() const { return Get(); }
    T operator->() const { return Get(); }

private:
    boost::function<T()> m_getter;
};

class CLogAble
{
public:
    CLogAble();
    virtual ~CLogAble();
    CLogAble(const CLogAble&) = delete;
    CLogAble& operator=(const CLogAble&) = delete;

    void CreateLogger(const std::wstring& name);

    CProperty<CLog*> m_Logger;
    CLog* m_pLog;

private:
    CLog* CurrentLog() const { return m_pLog; }

    std::unique_ptr<CLog> m_log;
};

#endif
