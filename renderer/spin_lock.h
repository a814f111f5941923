// A lock for a handful of instructions: the delivery gate's lanes are held
// only to link, unlink or read a few records, so a waiter spins briefly
// rather than sleep, and yields the processor if the holder was preempted.
// Not re-entrant.
#pragma once

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

class CSpinLock {
public:
    CSpinLock() = default;
    CSpinLock(const CSpinLock&) = delete;
    CSpinLock& operator=(const CSpinLock&) = delete;

    void Lock()
    {
        for (int spins = 0; m_bHeld.exchange(true, std::memory_order_acquire); ++spins) {
            while (m_bHeld.load(std::memory_order_relaxed)) {
                if (spins++ < kSpinsBeforeYield) {
                    SpinPause();
                } else {
                    GiveUpTimeSlice();
                }
            }
        }
    }
    void Unlock() { m_bHeld.store(false, std::memory_order_release); }

private:
    static constexpr int kSpinsBeforeYield = 64;

    static void SpinPause()
    {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
    static void GiveUpTimeSlice()
    {
#ifdef _WIN32
        SwitchToThread();
#else
        sched_yield();
#endif
    }

    std::atomic<bool> m_bHeld{false};
};

// Holds a spin lock from construction to the end of the scope.
class CSpinHold {
public:
    explicit CSpinHold(CSpinLock* pLock) : m_pLock(pLock) { m_pLock->Lock(); }
    ~CSpinHold() { m_pLock->Unlock(); }
    CSpinHold(const CSpinHold&) = delete;
    CSpinHold& operator=(const CSpinHold&) = delete;

private:
    CSpinLock* m_pLock;
};
