#include "pins/latest_unit.h"

#include "platform/runtime.h"

#include <cstring>
#include <new>

struct CLatestUnit::Block {
    std::atomic<long> refs;  // the store's own, and one per reader copying
    LONG capacity;
    LONG length;
    TarvelinUnit record;
    BYTE* Bytes() { return reinterpret_cast<BYTE*>(this + 1); }
};

CLatestUnit::~CLatestUnit() { SetKeeping(false); }

CLatestUnit::Block* CLatestUnit::NewBlock(LONG capacity)
{
    void* p = rt::Allocate(sizeof(Block) + static_cast<size_t>(capacity));
    if (!p) {
        return nullptr;
    }
    Block* pBlock = new (p) Block;
    pBlock->refs.store(1, std::memory_order_relaxed);
    pBlock->capacity = capacity;
    pBlock->length = 0;
    return pBlock;
}

void CLatestUnit::Drop(Block* pBlock)
{
    if (pBlock && pBlock->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pBlock->~Block();
        rt::Free(pBlock);
    }
}

void CLatestUnit::SetKeeping(bool bKeep)
{
    Block* pPublished = nullptr;
    Block* pSpare = nullptr;
    {
        CSpinHold lock_it(&m_Lock);
        m_bKeepingLocked = bKeep;
        m_bKeeping.store(bKeep, std::memory_order_relaxed);
        if (!bKeep) {
            pPublished = m_pPublished;
            pSpare = m_pSpare;
            m_pPublished = nullptr;
            m_pSpare = nullptr;
        }
    }
    Drop(pPublished);
    Drop(pSpare);
}

void CLatestUnit::Keep(const TarvelinUnit& record, const BYTE* pData, LONG length)
{
    if (!IsKeeping() || length <= 0) {
        return;
    }
    Block* pBlock = nullptr;
    LONG capacity = length;
    {
        CSpinHold lock_it(&m_Lock);
        pBlock = m_pSpare;
        m_pSpare = nullptr;
        if (m_pPublished && m_pPublished->capacity > capacity) {
            capacity = m_pPublished->capacity;
        }
    }
    // A reader may still copy from the spare, which was published before:
    // it is then left to that reader, and this unit gets a block of its own.
    if (pBlock && (pBlock->refs.load(std::memory_order_acquire) != 1 || pBlock->capacity < length)) {
        Drop(pBlock);
        pBlock = nullptr;
    }
    if (!pBlock) {
        pBlock = NewBlock(capacity);
        if (!pBlock) {
            return;
        }
    }
    std::memcpy(pBlock->Bytes(), pData, static_cast<size_t>(length));
    pBlock->length = length;
    pBlock->record = record;
    pBlock->record.data = nullptr;
    Block* pUnused = pBlock;
    {
        CSpinHold lock_it(&m_Lock);
        if (m_bKeepingLocked) {
            pUnused = m_pSpare;
            m_pSpare = m_pPublished;
            m_pPublished = pBlock;
        }
    }
    Drop(pUnused);
}

HRESULT CLatestUnit::CopyOut(BYTE* buffer, LONG cbBuffer, LONG* pcbUnit, TarvelinUnit* pUnit)
{
    if (!pcbUnit || !pUnit) {
        return E_POINTER;
    }
    Block* pBlock = nullptr;
    {
        CSpinHold lock_it(&m_Lock);
        pBlock = m_pPublished;
        if (pBlock) {
            pBlock->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (!pBlock) {
        *pcbUnit = 0;
        return S_FALSE;
    }
    HRESULT hr = S_OK;
    *pcbUnit = pBlock->length;
    if (!buffer || cbBuffer < pBlock->length) {
        hr = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    } else {
        std::memcpy(buffer, pBlock->Bytes(), static_cast<size_t>(pBlock->length));
        *pUnit = pBlock->record;
        pUnit->data = buffer;
    }
    Drop(pBlock);
    return hr;
}
