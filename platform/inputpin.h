// The base of an input pin: allocator hand-over and the streaming checks of
// IMemInputPin.
#pragma once

#include "platform/basepin.h"

#include <atomic>

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

    HRESULT BreakConnect() override;
    // Clears the run-time error: a Receive still in progress when the filter
    // stopped may have set it after Inactive cleared it.
    HRESULT Active() override;
    // Clears the run-time error and decommits the allocator.
    HRESULT Inactive() override;

    // The checks every sample passes: VFW_E_WRONG_STATE while stopped,
    // S_FALSE while flushing, VFW_E_RUNTIME_ERROR after a refused type.
    HRESULT CheckStreaming();

protected:
    // Whether a type that a sample carries is one the pin already streams,
    // which is not judged again: the connection's type, unless overridden.
    virtual bool IsStreamingMediaType(const AM_MEDIA_TYPE& mt);

    // Called from Receive when a sample carries a type that CheckMediaType
    // accepted. A failure refuses the sample as a refused type is refused,
    // and the pin keeps the type it had. The connection's own type stays.
    virtual HRESULT ChangeStreamMediaType(const CMediaType* pmt);

    IMemAllocator* m_pAllocator;
    BOOL m_bReadOnly;
    std::atomic<bool> m_bFlushing;
    std::atomic<bool> m_bRunTimeError;
};
