// A media type record that owns its format block.
#pragma once

#include "platform/dshow.h"

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    ~CMediaType();
    CMediaType(const CMediaType&) = delete;
    CMediaType& operator=(const CMediaType&) = delete;

    // Replaces this type with a deep copy of another: S_OK or E_OUTOFMEMORY
    // (in which case this type is left empty).
    HRESULT Set(const AM_MEDIA_TYPE& other);
    // Releases the format block and the type's object and clears every field.
    void Clear();
};

// Whether two types are the same: identifiers and format block alike.
bool IsSameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
// Deep copy into an uninitialised record, format block in task memory.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pDest, const AM_MEDIA_TYPE* pSource);
// Frees the format block and object of a record, not the record.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a record that was allocated in task memory, and its contents.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A task-memory copy of a record, or null when memory runs out.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSource);
