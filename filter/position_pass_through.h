// CPositionPassThrough: the filter's IMediaSeeking and IMediaPosition. The
// graph asks a renderer for its position; this one hands each call to the
// upstream pin of the first connected input whose peer seeks, and answers
// the current position itself from what that pin has delivered.
//
// Embedded in the filter: QueryInterface, AddRef and Release go to the
// filter's unknown, and no reference is kept on it or on the source.
#pragma once

#include "filter/position_source.h"
#include "platform/dshow.h"

#include <control.h>

class CPositionPassThrough final : public IMediaSeeking, public IMediaPosition {
public:
    // pOwner and pSource must outlive this object; neither is referenced.
    CPositionPassThrough(IUnknown* pOwner, IPositionSource* pSource);
    CPositionPassThrough(const CPositionPassThrough&) = delete;
    CPositionPassThrough& operator=(const CPositionPassThrough&) = delete;

    // The filter's answer for IID_IMediaSeeking, IID_IMediaPosition and
    // IID_IDispatch (the position interface's base), with a reference taken
    // through the owner; E_NOINTERFACE for any other identifier.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv);

    // IUnknown of both interfaces: the owner's.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSeeking: forwarded, except for the current position.
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    // IDispatch: no type information.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IMediaPosition: the same upstream IMediaSeeking, in seconds of media
    // time. IMediaSeeking has no preroll setter, so put_PrerollTime answers
    // E_NOTIMPL.
    STDMETHODIMP get_Duration(REFTIME* plength) override;
    STDMETHODIMP put_CurrentPosition(REFTIME llTime) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* pllTime) override;
    STDMETHODIMP get_StopTime(REFTIME* pllTime) override;
    STDMETHODIMP put_StopTime(REFTIME llTime) override;
    STDMETHODIMP get_PrerollTime(REFTIME* pllTime) override;
    STDMETHODIMP put_PrerollTime(REFTIME llTime) override;
    STDMETHODIMP put_Rate(double dRate) override;
    STDMETHODIMP get_Rate(double* pdRate) override;
    STDMETHODIMP CanSeekForward(LONG* pCanSeekForward) override;
    STDMETHODIMP CanSeekBackward(LONG* pCanSeekBackward) override;

private:
    // The upstream IMediaSeeking that a call goes to, and its pin's index.
    class Upstream;

    // call(upstream) with the upstream found; E_NOTIMPL when there is none.
    template <typename Call>
    HRESULT WithUpstream(Call call);
    // The current position in the upstream's time format when this filter
    // knows it (S_OK), S_FALSE when the upstream's own answer stands.
    HRESULT RenderedPosition(const Upstream& upstream, LONGLONG* pPosition);
    // IMediaPosition's getters: a value in the upstream's format, in seconds.
    template <typename Get>
    HRESULT GetSeconds(REFTIME* pSeconds, Get get);
    // CanSeekForward and CanSeekBackward: whether the upstream has `capability`.
    HRESULT HasCapability(DWORD capability, LONG* pAnswer);
    // put_CurrentPosition and put_StopTime: one end of the range, in seconds.
    HRESULT SetSeconds(bool bCurrent, REFTIME seconds);

    IUnknown* const m_pOwner;
    IPositionSource* const m_pSource;
};
