/*
 * Copies, compares and frees media type records whose format block lives in task memory and whose
 * pUnk is a counted reference. Copying goes through CopyInto, which leaves either a complete copy
 * or an all-zero record. Freeing is split in two: FreeMediaType empties a record in place, and
 * DeleteMediaType also frees the record itself.
 */
#include "platform/mediatype.h"

#include "platform/runtime.h"

#include <cstring>

namespace {

void ClearFields(AM_MEDIA_TYPE& mt) { std::memset(&mt, 0, sizeof(mt)); }

// Copies the fields, and the format block into task memory.
HRESULT CopyInto(AM_MEDIA_TYPE* pDest, const AM_MEDIA_TYPE& source)
{
    *pDest = source;
    // The plain assignment copied the source's pointer, which must not stay here: two owners would
    // free the same block.
    pDest->pbFormat = nullptr;
    if (source.cbFormat != 0 && source.pbFormat) {
        pDest->pbFormat = static_cast<BYTE*>(rt::TaskMemAlloc(source.cbFormat));
        if (!pDest->pbFormat) {
            // pUnk was copied but not yet referenced, so clearing it prevents a later free from
            // releasing a reference this record does not own.
            ClearFields(*pDest);
            return E_OUTOFMEMORY;
        }
        std::memcpy(pDest->pbFormat, source.pbFormat, source.cbFormat);
    } else {
        // Keeps the length at zero whenever there is no block, even if the source claimed one.
        pDest->cbFormat = 0;
    }
    if (pDest->pUnk) {
        pDest->pUnk->AddRef();
    }
    return S_OK;
}

}  // namespace

CMediaType::CMediaType() { ClearFields(*this); }

CMediaType::~CMediaType() { Clear(); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other)
{
    // Without this test, Clear would destroy the source before it is copied.
    if (&other == this) {
        return S_OK;
    }
    Clear();
    return CopyInto(this, other);
}

void CMediaType::Clear()
{
    FreeMediaType(*this);
    ClearFields(*this);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pDest, const AM_MEDIA_TYPE* pSource)
{
    if (!pDest || !pSource) {
        return E_POINTER;
    }
    return CopyInto(pDest, *pSource);
}

void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    if (mt.pbFormat) {
        rt::TaskMemFree(mt.pbFormat);
        mt.pbFormat = nullptr;
    }
    mt.cbFormat = 0;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt)
{
    if (pmt) {
        FreeMediaType(*pmt);
        rt::TaskMemFree(pmt);
    }
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSource)
{
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(rt::TaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) {
        return nullptr;
    }
    if (FAILED(CopyMediaType(pmt, pSource))) {
        // A failed copy holds no block or reference, so only the record needs freeing.
        rt::TaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

bool IsSameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b)
{
    if (!IsEqualGUID(a.majortype, b.majortype) || !IsEqualGUID(a.subtype, b.subtype) ||
        !IsEqualGUID(a.formattype, b.formattype) || a.cbFormat != b.cbFormat) {
        return false;
    }
    if (!a.pbFormat || !b.pbFormat) {
        // Reached with equal lengths. A missing block matches another missing one, or any block
        // when the length is zero.
        return a.pbFormat == b.pbFormat || a.cbFormat == 0;
    }
    return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}
