// CTarvelin: the sink filter with its three input pins and the control
// interfaces through which the host registers its callbacks. To the graph it
// is a renderer, which tells the end of its streams with EC_COMPLETE and
// passes seeking and position calls upstream.
#pragma once

#include "filter/position_pass_through.h"
#include "filter/position_source.h"
#include "pins/pin_owner.h"
#include "tarvelin.h"

#include <atomic>

class CHostInputPin;
class CVideoCaptureInputPin;
class CVideoPreviewInputPin;
class CVideoRecvInputPin;

class CTarvelin : public CPinOwner, public ITarvelin2, public IAMFilterMiscFlags, private IPositionSource {
public:
    // The new filter, or null (with E_OUTOFMEMORY) when it cannot be
    // allocated; a failure of its pins is stored in *phr.
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);
    ~CTarvelin() override;

    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override;
    CRendererInputPin* GetInputPin(int index) override;
    const AMOVIESETUP_FILTER* GetSetupData() override;

    bool IsEncoderDevice() const override { return m_bEncoderDevice.load() != 0; }
    void SetEncoderDevice(bool bEncoderDevice) override { m_bEncoderDevice.store(bEncoderDevice ? 1 : 0); }

    // IAMFilterMiscFlags: AM_FILTER_MISC_FLAGS_IS_RENDERER.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // ITarvelin
    STDMETHODIMP SetCaptureCallback(SampleCallback callback, void* context) override;
    STDMETHODIMP SetPreviewCallback(SampleCallback callback, void* context) override;
    STDMETHODIMP SetCaptureFormatCallback(FormatCallback callback, void* context) override;
    STDMETHODIMP SetPreviewFormatCallback(FormatCallback callback, void* context) override;
    STDMETHODIMP SetCaptureFormat(int width, int height, int frameRate) override;
    STDMETHODIMP SetPreviewFormat(int width, int height, int frameRate) override;
    STDMETHODIMP SetRecvCallback(SampleCallback callback, void* context) override;

    // ITarvelin2
    STDMETHODIMP SetUnitCallback(ULONG pin, TarvelinUnitCallback callback, void* context,
                                 TarvelinReleaseCallback release) override;
    STDMETHODIMP GetPinStatistics(ULONG pin, TarvelinPinStatistics* stats) override;
    STDMETHODIMP SetClockPacing(BOOL pace) override;
    STDMETHODIMP SetKeepLatest(ULONG pin, BOOL keep) override;
    STDMETHODIMP GetLatestUnit(ULONG pin, BYTE* buffer, LONG cbBuffer, LONG* pcbUnit, TarvelinUnit* unit) override;

private:
    CTarvelin(IUnknown* pUnk, HRESULT* phr);

    // The pin of a TARVELIN_CAPTURE, _PREVIEW or _RECV index, or null.
    CHostInputPin* HostPin(ULONG index);

    // IPositionSource: the pins in the order Capture In, Preview In, Recv In.
    int PositionPinCount() override { return 3; }
    IPin* UpstreamPin(int index) override;
    bool IsRunning() override { return State() == State_Running; }
    bool LastDeliveredPosition(int index, REFERENCE_TIME* pPosition) override;
    bool HasEnded(int index) override;

    CVideoCaptureInputPin* m_pCapturePin;
    CVideoPreviewInputPin* m_pPreviewPin;
    CVideoRecvInputPin* m_pRecvPin;
    CCritSec m_Lock;
    std::atomic<BOOL> m_bEncoderDevice;
    CPositionPassThrough m_Position;
};
