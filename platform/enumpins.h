// Enumerates a filter's pins by index; holds a reference to the filter.
#pragma once

#include "platform/object.h"

class CBaseFilter;

class CEnumPins : public CUnknown, public IEnumPins {
public:
    // A new enumerator at the start, or a clone of pOther at its position.
    CEnumPins(CBaseFilter* pFilter, const CEnumPins* pOther);
    ~CEnumPins() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    CBaseFilter* m_pFilter;
    int m_Position;
    LONG m_Version;
};
