// The base of a pin: connection, media type, pin information and the quality
// interface. Its reference count is its filter's.
#pragma once

#include "platform/critsec.h"
#include "platform/mediatype.h"
#include "platform/object.h"

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // What a derived pin customises.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Fills m_mt, from which ConnectionMediaType answers. A failure undoes the connection being
    // made.
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    virtual HRESULT GetMediaType(int position, CMediaType* pMediaType);
    virtual HRESULT CheckConnect(IPin* pPin);
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    virtual HRESULT BreakConnect();
    // Called on connected pins when the filter's Pause leaves the stopped state. If it fails, only
    // the pins before this one get Inactive, so a failing override must undo its own work.
    virtual HRESULT Active();
    // The filter's Stop calls this before it waits for the Receives in progress, so one may still
    // be running.
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);

    // IPin
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    bool IsConnected() const { return m_Connected != nullptr; }
    bool IsStopped() const;
    IPin* GetConnected() const { return m_Connected; }
    const WCHAR* Name() const { return m_pName; }
    // May still give the last type after a disconnection, so test IsConnected first.
    const CMediaType& CurrentMediaType() const { return m_mt; }

protected:
    // Breaks the connection without the state check: S_OK, or S_FALSE when
    // there was none.
    HRESULT DisconnectInternal();

    WCHAR* m_pName;
    // A counted reference, held only while connected or connecting.
    IPin* m_Connected;
    PIN_DIRECTION m_dir;
    // ConnectedTo and ConnectionMediaType take this lock, while connection changes take the
    // filter's pStateLock; they exclude each other only if both are the same lock.
    CCritSec* m_pLock;
    // Not counted: the pin's own references are the filter's, so a counted one would keep the
    // filter alive for ever.
    CBaseFilter* m_pFilter;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart;
    REFERENCE_TIME m_tStop;
    double m_dRate;
    IQualityControl* m_pQSink;
};
