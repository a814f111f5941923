#include "renderer/wait_registry.h"

#include <atomic>

namespace wait_registry {
namespace {

// A thread waits in one place at a time, so a thread has at most one node.
struct Waiter {
    uintptr_t thread;
    const CDeliveryGate::Target* pTarget;
    bool bVisited;
    Waiter* pNext;
};

// More distinct threads than this in one gate's records of one target is
// more than three pins can have; past it a wait is kept rather than skipped.
constexpr int kMaxThreads = 32;

struct Registry {
    CCritSec lock;
    CCondition changed;
    Waiter* pWaiters = nullptr;
    std::atomic<int> cWaiters{0};
};

Registry g_registry;

Waiter* Find(uintptr_t thread)
{
    for (Waiter* pWaiter = g_registry.pWaiters; pWaiter; pWaiter = pWaiter->pNext) {
        if (pWaiter->thread == thread) {
            return pWaiter;
        }
    }
    return nullptr;
}

// Whether `thread` waits, directly or through other waiting threads, for
// a delivery on `self`. Each waiter is looked at once per question.
bool WaitsFor(uintptr_t thread, uintptr_t self)
{
    Waiter* pWaiter = Find(thread);
    if (!pWaiter || pWaiter->bVisited) {
        return false;
    }
    pWaiter->bVisited = true;
    uintptr_t awaited[kMaxThreads];
    const CDeliveryGate::Target& target = *pWaiter->pTarget;
    const int count = target.pGate->CollectAwaited(target, thread, awaited, kMaxThreads);
    for (int i = 0; i < count; ++i) {
        if (awaited[i] == self || WaitsFor(awaited[i], self)) {
            return true;
        }
    }
    return false;
}

bool MustWait(Waiter* pSelf)
{
    for (Waiter* pWaiter = g_registry.pWaiters; pWaiter; pWaiter = pWaiter->pNext) {
        pWaiter->bVisited = false;
    }
    pSelf->bVisited = true;
    uintptr_t awaited[kMaxThreads];
    const CDeliveryGate::Target& target = *pSelf->pTarget;
    const int count = target.pGate->CollectAwaited(target, pSelf->thread, awaited, kMaxThreads);
    if (count < 0) {
        return true;
    }
    for (int i = 0; i < count; ++i) {
        if (!WaitsFor(awaited[i], pSelf->thread)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Wait(const CDeliveryGate::Target& target)
{
    Waiter self = {CurrentThreadKey(), &target, false, nullptr};
    CAutoLock lock_it(&g_registry.lock);
    // Counted before the gate's records are read: a delivery that leaves
    // after that read sees the count and wakes this thread.
    g_registry.cWaiters.fetch_add(1);
    self.pNext = g_registry.pWaiters;
    g_registry.pWaiters = &self;
    // This wait may close a cycle that releases a thread already waiting.
    g_registry.changed.WakeAll();
    while (MustWait(&self)) {
        g_registry.changed.Wait(&g_registry.lock);
    }
    for (Waiter** ppLink = &g_registry.pWaiters; *ppLink; ppLink = &(*ppLink)->pNext) {
        if (*ppLink == &self) {
            *ppLink = self.pNext;
            break;
        }
    }
    g_registry.cWaiters.fetch_sub(1);
    uintptr_t none[1];
    return target.pGate->CollectAwaited(target, self.thread, none, 0) == 0;
}

void NotifyLeft()
{
    if (g_registry.cWaiters.load() == 0) {
        return;
    }
    CAutoLock lock_it(&g_registry.lock);
    g_registry.changed.WakeAll();
}

}  // namespace wait_registry
