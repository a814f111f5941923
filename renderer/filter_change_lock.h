// The filter lock, held for a change that a streaming call in progress must
// not see: leaving the stopped state, connecting or disconnecting a pin.
// While the filter is stopped the lock is taken only once no streaming call
// is in progress; the wait is made without it, so that a host callback still
// running may call into the filter. A thread that is itself inside a
// streaming call would wait for itself: it gets VFW_E_WRONG_STATE instead,
// and so does a host callback made while a pin connects, and a thread for
// which a streaming call waits.
#pragma once

#include "renderer/renderer_filter.h"

class CFilterChangeLock {
public:
    explicit CFilterChangeLock(CRendererFilter* pFilter);
    ~CFilterChangeLock();
    CFilterChangeLock(const CFilterChangeLock&) = delete;
    CFilterChangeLock& operator=(const CFilterChangeLock&) = delete;

    // S_OK while the lock is held.
    HRESULT Result() const { return m_hr; }

private:
    CCritSec* m_pLock;
    HRESULT m_hr;
};
