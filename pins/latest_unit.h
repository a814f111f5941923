// The copy of a pin's latest unit that the host may fetch at any time. The
// delivering thread writes each unit into a block that no reader holds and
// then publishes it; a reader holds the published block while it copies, so
// it never waits for a delivery and never sees a unit half written.
#pragma once

#include "renderer/spin_lock.h"
#include "tarvelin.h"

#include <atomic>

class CLatestUnit {
    struct Block;

public:
    CLatestUnit() = default;
    ~CLatestUnit();
    CLatestUnit(const CLatestUnit&) = delete;
    CLatestUnit& operator=(const CLatestUnit&) = delete;

    // Switching off drops the copy.
    void SetKeeping(bool bKeep);
    bool IsKeeping() const { return m_bKeeping.load(std::memory_order_relaxed); }

    // On the delivering thread, one at a time: keeps a copy of the unit and
    // of its record (whose data pointer is not kept). A unit larger than the
    // blocks so far gets a larger block; without memory it is not kept.
    void Keep(const TarvelinUnit& record, const BYTE* pData, LONG length);

    // S_OK with the copy in buffer and *pUnit pointing into it; S_FALSE when
    // nothing is kept; ERROR_INSUFFICIENT_BUFFER with *pcbUnit set when
    // buffer is null or smaller than the unit; E_POINTER.
    HRESULT CopyOut(BYTE* buffer, LONG cbBuffer, LONG* pcbUnit, TarvelinUnit* pUnit);

private:
    static Block* NewBlock(LONG capacity);
    static void Drop(Block* pBlock);

    std::atomic<bool> m_bKeeping{false};
    CSpinLock m_Lock;
    bool m_bKeepingLocked = false;  // m_bKeeping as the lock's holders see it
    Block* m_pPublished = nullptr;
    Block* m_pSpare = nullptr;  // the one published before, for the next unit
};
