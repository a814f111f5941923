#include "filter/tarvelin_filter.h"

#include "pins/capture_pin.h"
#include "pins/preview_pin.h"
#include "pins/recv_pin.h"

CUnknown* CTarvelin::CreateInstance(IUnknown* pUnk, HRESULT* phr)
{
    CTarvelin* pFilter = new (std::nothrow) CTarvelin(pUnk, phr);
    if (!pFilter && phr) {
        *phr = E_OUTOFMEMORY;
    }
    return pFilter;
}

// The pins are created in table order; the first that cannot be created
// stops construction, and the factory deletes the incomplete filter.
CTarvelin::CTarvelin(IUnknown* pUnk, HRESULT* phrCaller)
    : CPinOwner(nullptr, pUnk, &m_Lock, CLSID_Tarvelin),
      m_pCapturePin(nullptr),
      m_pPreviewPin(nullptr),
      m_pRecvPin(nullptr),
      m_bEncoderDevice(0),
      m_Position(GetOwner(), this)
{
    HRESULT hrIgnored = S_OK;
    HRESULT* phr = phrCaller ? phrCaller : &hrIgnored;
    m_pCapturePin = CVideoCaptureInputPin::Create(this, phr, TARVELIN_PIN_CAPTURE);
    if (!m_pCapturePin) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    m_pPreviewPin = CVideoPreviewInputPin::Create(this, phr, TARVELIN_PIN_PREVIEW);
    if (!m_pPreviewPin) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    m_pRecvPin = CVideoRecvInputPin::Create(this, phr, TARVELIN_PIN_RECV);
    if (!m_pRecvPin) {
        *phr = E_OUTOFMEMORY;
    }
}

// Pins go before the lock they refer to.
CTarvelin::~CTarvelin()
{
    // Pins that an incomplete construction never reached are still null, and deleting null does
    // nothing.
    delete m_pCapturePin;
    m_pCapturePin = nullptr;
    delete m_pPreviewPin;
    m_pPreviewPin = nullptr;
    delete m_pRecvPin;
    m_pRecvPin = nullptr;
}

HRESULT STDMETHODCALLTYPE CTarvelin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_ITarvelin)) {
        return GetInterface(static_cast<ITarvelin*>(this), ppv);
    }
    if (IsEqualGUID(riid, IID_ITarvelin2)) {
        return GetInterface(static_cast<ITarvelin2*>(this), ppv);
    }
    if (IsEqualGUID(riid, IID_IAMFilterMiscFlags)) {
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    }
    // Answered whether or not a pin is connected: the identity of a COM
    // object does not change with its connections.
    if (IsEqualGUID(riid, IID_IMediaSeeking) || IsEqualGUID(riid, IID_IMediaPosition) ||
        IsEqualGUID(riid, IID_IDispatch)) {
        return m_Position.NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Creation in index order keeps this count in step with GetPin: with only the first two pins made
// it is 2, and indices 0 and 1 are the non-null ones.
int CTarvelin::GetPinCount() { return (m_pCapturePin ? 1 : 0) + (m_pPreviewPin ? 1 : 0) + (m_pRecvPin ? 1 : 0); }

// The pins' indices are their TARVELIN_ numbers.
CRendererInputPin* CTarvelin::GetInputPin(int index)
{
    return index < 0 ? nullptr : HostPin(static_cast<ULONG>(index));
}

STDMETHODIMP_(ULONG) CTarvelin::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

// Registration data belong to the module, not to a filter instance.
const AMOVIESETUP_FILTER* CTarvelin::GetSetupData() { return nullptr; }

// Takes no filter lock, as the pin may wait here for a running callback that asks for that lock.
STDMETHODIMP CTarvelin::SetCaptureCallback(SampleCallback callback, void* context)
{
    m_pCapturePin->SetSampleCallback(callback, context);
    return S_OK;
}

STDMETHODIMP CTarvelin::SetPreviewCallback(SampleCallback callback, void* context)
{
    m_pPreviewPin->SetSampleCallback(callback, context);
    return S_OK;
}

STDMETHODIMP CTarvelin::SetCaptureFormatCallback(FormatCallback callback, void* context)
{
    m_pCapturePin->SetFormatCallback(callback, context);
    return S_OK;
}

STDMETHODIMP CTarvelin::SetPreviewFormatCallback(FormatCallback callback, void* context)
{
    m_pPreviewPin->SetFormatCallback(callback, context);
    return S_OK;
}

STDMETHODIMP CTarvelin::SetCaptureFormat(int width, int height, int frameRate)
{
    m_pCapturePin->SetRequiredFormat(width, height, frameRate);
    return S_OK;
}

STDMETHODIMP CTarvelin::SetPreviewFormat(int width, int height, int frameRate)
{
    m_pPreviewPin->SetRequiredFormat(width, height, frameRate);
    return S_OK;
}

// Unlike the other two pins, this one has no format callback or required size to set through
// ITarvelin.
STDMETHODIMP CTarvelin::SetRecvCallback(SampleCallback callback, void* context)
{
    m_pRecvPin->SetSampleCallback(callback, context);
    return S_OK;
}

CHostInputPin* CTarvelin::HostPin(ULONG index)
{
    switch (index) {
        case TARVELIN_CAPTURE:
            return m_pCapturePin;
        case TARVELIN_PREVIEW:
            return m_pPreviewPin;
        case TARVELIN_RECV:
            return m_pRecvPin;
        default:
            return nullptr;
    }
}

STDMETHODIMP CTarvelin::SetUnitCallback(ULONG pin, TarvelinUnitCallback callback, void* context,
                                        TarvelinReleaseCallback release)
{
    CHostInputPin* pPin = HostPin(pin);
    return pPin ? pPin->SetUnitCallback(callback, context, release) : E_INVALIDARG;
}

STDMETHODIMP CTarvelin::GetPinStatistics(ULONG pin, TarvelinPinStatistics* stats)
{
    if (!stats) {
        return E_POINTER;
    }
    CHostInputPin* pPin = HostPin(pin);
    if (!pPin || stats->cbSize < sizeof(TarvelinPinStatistics)) {
        return E_INVALIDARG;
    }
    const PinFigures f = pPin->Figures();
    stats->cbSize = sizeof(TarvelinPinStatistics);
    stats->reserved = 0;
    stats->samplesReceived = f.samplesReceived;
    stats->unitsDelivered = f.unitsDelivered;
    stats->bytesDelivered = f.bytesDelivered;
    stats->samplesRefused = f.samplesRefused;
    stats->samplesDropped = f.samplesDropped;
    stats->unitsLate = f.unitsLate;
    stats->endOfStreams = f.endOfStreams;
    stats->callbackExceptions = f.callbackExceptions;
    stats->lastError = f.lastError;
    return S_OK;
}

STDMETHODIMP CTarvelin::SetClockPacing(BOOL pace)
{
    Pacer()->SetPacing(pace != FALSE);
    return S_OK;
}

STDMETHODIMP CTarvelin::SetKeepLatest(ULONG pin, BOOL keep)
{
    CHostInputPin* pPin = HostPin(pin);
    if (!pPin) {
        return E_INVALIDARG;
    }
    pPin->LatestUnit()->SetKeeping(keep != FALSE);
    return S_OK;
}

STDMETHODIMP CTarvelin::GetLatestUnit(ULONG pin, BYTE* buffer, LONG cbBuffer, LONG* pcbUnit, TarvelinUnit* unit)
{
    CHostInputPin* pPin = HostPin(pin);
    if (!pPin) {
        return E_INVALIDARG;
    }
    return pPin->LatestUnit()->CopyOut(buffer, cbBuffer, pcbUnit, unit);
}

// Connections change under the filter lock.
IPin* CTarvelin::UpstreamPin(int index)
{
    CAutoLock lock_it(m_pLock);
    CRendererInputPin* pPin = GetInputPin(index);
    IPin* pUpstream = pPin ? pPin->GetConnected() : nullptr;
    if (pUpstream) {
        pUpstream->AddRef();
    }
    return pUpstream;
}

// The pins note their units' times from the first question on: until then
// the upstream filter's own position answers.
bool CTarvelin::LastDeliveredPosition(int index, REFERENCE_TIME* pPosition)
{
    WantPositions();
    CHostInputPin* pPin = HostPin(static_cast<ULONG>(index));
    return pPin && pPin->LastDeliveredPosition(pPosition);
}

bool CTarvelin::HasEnded(int index)
{
    CRendererInputPin* pPin = GetInputPin(index);
    return pPin && pPin->HasEnded();
}
