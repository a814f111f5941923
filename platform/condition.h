// A condition variable that waits with a CCritSec, and the calling thread's
// identity. Condition variables on Windows, their standard library form
// natively.
#pragma once

#include "platform/critsec.h"

#include <cstdint>

#ifndef _WIN32
#include <chrono>
#include <condition_variable>
#endif

class CCondition {
public:
    CCondition()
    {
#ifdef _WIN32
        InitializeConditionVariable(&m_cv);
#endif
    }
    CCondition(const CCondition&) = delete;
    CCondition& operator=(const CCondition&) = delete;

    // Releases pLock, which the caller holds exactly once, until woken, then
    // takes it again. Wakes may be spurious: wait in a loop on the predicate.
    void Wait(CCritSec* pLock)
    {
#ifdef _WIN32
        SleepConditionVariableCS(&m_cv, &pLock->m_cs, INFINITE);
#else
        m_cv.wait(pLock->m_mutex);
#endif
    }

    // The same, woken at the latest after about `milliseconds`.
    void WaitFor(CCritSec* pLock, unsigned long milliseconds)
    {
#ifdef _WIN32
        SleepConditionVariableCS(&m_cv, &pLock->m_cs, milliseconds);
#else
        m_cv.wait_for(pLock->m_mutex, std::chrono::milliseconds(milliseconds));
#endif
    }

    void WakeAll()
    {
#ifdef _WIN32
        WakeAllConditionVariable(&m_cv);
#else
        m_cv.notify_all();
#endif
    }

private:
#ifdef _WIN32
    CONDITION_VARIABLE m_cv;
#else
    std::condition_variable_any m_cv;
#endif
};

// A value that identifies the calling thread among the live threads.
inline uintptr_t CurrentThreadKey()
{
#ifdef _WIN32
    return static_cast<uintptr_t>(GetCurrentThreadId());
#else
    static thread_local char tag;
    return reinterpret_cast<uintptr_t>(&tag);
#endif
}
