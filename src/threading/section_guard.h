// Holds a lock (anything with Enter and Leave) for the scope it is declared in.
#ifndef DETPROXY_THREADING_SECTION_GUARD_H
#define DETPROXY_THREADING_SECTION_GUARD_H

template <class Lock>
class CSectionGuard
{
public:
    explicit CSectionGuard(Lock& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CSectionGuard() { m_lock.Leave(); }
    CSectionGuard(const CSectionGuard&) = delete;
    CSectionGuard& operator=(const CSectionGuard&) = delete;

private:
    Lock& m_lock;
};

#endif
