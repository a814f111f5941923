// A re-entrant lock and its scoped hold. Critical sections on Windows, a
// recursive mutex natively.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <mutex>
#endif

class CCritSec {
public:
    CCritSec()
    {
#ifdef _WIN32
        InitializeCriticalSection(&m_cs);
#endif
    }
    ~CCritSec()
    {
#ifdef _WIN32
        DeleteCriticalSection(&m_cs);
#endif
    }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock()
    {
#ifdef _WIN32
        EnterCriticalSection(&m_cs);
#else
        m_mutex.lock();
#endif
    }
    // Takes the lock only if no other thread holds it.
    bool TryLock()
    {
#ifdef _WIN32
        return TryEnterCriticalSection(&m_cs) != FALSE;
#else
        return m_mutex.try_lock();
#endif
    }
    void Unlock()
    {
#ifdef _WIN32
        LeaveCriticalSection(&m_cs);
#else
        m_mutex.unlock();
#endif
    }

private:
    friend class CCondition;
#ifdef _WIN32
    CRITICAL_SECTION m_cs;
#else
    std::recursive_mutex m_mutex;
#endif
};

// Holds a lock from construction to the end of the scope.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec* pLock) : m_pLock(pLock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};
