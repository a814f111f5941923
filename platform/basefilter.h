// The base of a filter: state, clock, graph membership, pin enumeration and
// the IAMovieSetup answers, around a lock that the filter owns.
#pragma once

#include "platform/critsec.h"
#include "platform/object.h"
#include "platform/streaming.h"

#include <atomic>

class CBasePin;
struct AMOVIESETUP_FILTER;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(const WCHAR* pName, IUnknown* pOuter, CCritSec* pLock, REFCLSID clsid);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // What a derived filter supplies.
    virtual HRESULT StreamTime(REFERENCE_TIME* pTime);
    virtual LONG GetPinVersion();
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int index) = 0;
    virtual const AMOVIESETUP_FILTER* GetSetupData();

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // Sends an event to the graph, if it takes events.
    HRESULT NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2);

    // Read without the lock by the pins' streaming paths.
    FILTER_STATE State() const { return m_State.load(); }
    bool IsStopped() const { return m_State.load() == State_Stopped; }
    CCritSec* pStateLock() const { return m_pLock; }

    // The Receives in progress on the filter's pins and the host calls they make.
    CStreamingTracker* Streaming() { return &m_Streaming; }

    // Held around the part of a pin's connection that calls the host: while
    // it is above 0, CFilterChangeLock refuses. Changed under the filter lock.
    void EnterConnection() { ++m_cConnecting; }
    void LeaveConnection() { --m_cConnecting; }

protected:
    std::atomic<FILTER_STATE> m_State;
    CStreamingTracker m_Streaming;
    IReferenceClock* m_pClock;
    REFERENCE_TIME m_tStart;
    CLSID m_clsid;
    CCritSec* m_pLock;
    WCHAR* m_pName;
    IFilterGraph* m_pGraph;
    std::atomic<IMediaEventSink*> m_pSink;

private:
    friend class CFilterChangeLock;
    int m_cConnecting = 0;
};

// The filter lock, held for a change that a Receive in progress must not
// see: leaving the stopped state, connecting or disconnecting a pin. While
// the filter is stopped the lock is taken only once no Receive is in
// progress; the wait is made without it, so that a host callback still
// running may call into the filter. A thread that is itself inside a
// Receive would wait for itself: it gets VFW_E_WRONG_STATE instead.
class CFilterChangeLock {
public:
    explicit CFilterChangeLock(CBaseFilter* pFilter);
    ~CFilterChangeLock();
    CFilterChangeLock(const CFilterChangeLock&) = delete;
    CFilterChangeLock& operator=(const CFilterChangeLock&) = delete;

    // S_OK while the lock is held.
    HRESULT Result() const { return m_hr; }

private:
    CCritSec* m_pLock;
    HRESULT m_hr;
};
