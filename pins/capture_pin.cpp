#include "pins/capture_pin.h"

#include "convert/planar_copy.h"
#include "pins/pin_owner.h"
#include "platform/runtime.h"

#include <cstring>

namespace {

const AcceptedMediaType kCaptureTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_TarvelinEncoded, &FORMAT_VideoInfo2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_TarvelinEncoded, &FORMAT_VideoInfo},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_TarvelinEncoded, &FORMAT_None},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_TarvelinEncoded, &FORMAT_MPEG2Video},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_I420, nullptr},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12, nullptr},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2, nullptr},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, nullptr},
};

const FormatSizeRule kCaptureSizeRules[] = {
    {&FORMAT_VideoInfo, SizeCheck::CompareWithRequired},
    {&FORMAT_VideoInfo2, SizeCheck::CompareWithRequired},
    {&FORMAT_MPEG2Video, SizeCheck::CompareWithRequired},
    {&FORMAT_None, SizeCheck::AcceptWithoutSize},
};

const AcceptanceTable kCaptureTable = {kCaptureTypes, sizeof(kCaptureTypes) / sizeof(kCaptureTypes[0]),
                                       kCaptureSizeRules, sizeof(kCaptureSizeRules) / sizeof(kCaptureSizeRules[0])};

const WCHAR kEncoderDeviceName[] = L"Nubrix AVStream Device";

// Bytes of a whole planar 4:2:0 frame that the re-order can place exactly
// (width a multiple of 4, even positive height), or 0 for any other geometry.
LONG PlanarFrameSize(LONG width, LONG height)
{
    if (width <= 0 || height <= 0 || width % 4 != 0 || height % 2 != 0) {
        return 0;
    }
    const LONGLONG size = static_cast<LONGLONG>(width) * height * 3 / 2;
    return size <= 0x7FFFFFFF ? static_cast<LONG>(size) : 0;
}

// Whether the filter that owns the connecting pin was added to the graph
// under the encoder device's name. Every reference obtained is released.
bool IsEncoderDevice(IPin* pConnector)
{
    PIN_INFO pinInfo = {};
    if (FAILED(pConnector->QueryPinInfo(&pinInfo)) || !pinInfo.pFilter) {
        return false;
    }
    FILTER_INFO filterInfo = {};
    bool bMatch = false;
    if (SUCCEEDED(pinInfo.pFilter->QueryFilterInfo(&filterInfo))) {
        // The name field need not be terminated; compare within its bounds.
        constexpr size_t kCapacity = sizeof(filterInfo.achName) / sizeof(filterInfo.achName[0]);
        filterInfo.achName[kCapacity - 1] = 0;
        bMatch = _wcsicmp(filterInfo.achName, kEncoderDeviceName) == 0;
        if (filterInfo.pGraph) {
            filterInfo.pGraph->Release();
        }
    }
    pinInfo.pFilter->Release();
    return bMatch;
}

}  // namespace

CVideoCaptureInputPin::CVideoCaptureInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName)
    : CReportingInputPin(pFilter, phr, pName, kCaptureTable, MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420),
      m_pAssemblyBuffer(nullptr),
      m_cbAssemblyBuffer(0),
      m_cbAssembled(0),
      m_bDiscardingUnit(false),
      m_bReorderToI420(false)
{
}

CVideoCaptureInputPin* CVideoCaptureInputPin::Create(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName)
{
    return new (std::nothrow) CVideoCaptureInputPin(pFilter, phr, pName);
}

CVideoCaptureInputPin::~CVideoCaptureInputPin() { FreeBuffer(); }

// At connection the pin learns whether its peer is the encoder device and
// gets the buffer it needs, or refuses the connection. On the streaming
// thread a buffer that cannot grow means frames that do not fit are dropped.
HRESULT CVideoCaptureInputPin::ApplyMediaType(const VideoFormatInfo& info, bool bConvert, bool bConnecting)
{
    // Never replace the buffer under a Receive in flight.
    CAutoLock lock_it(&m_ReceiveLock);
    if (bConnecting) {
        const bool bDevice = GetConnected() && IsEncoderDevice(GetConnected());
        if (bDevice || bConvert) {
            const HRESULT hr = EnsureBuffer(bConvert, info.width, info.height);
            if (FAILED(hr)) {
                return hr;
            }
        }
        m_pOwner->SetEncoderDevice(bDevice);
        m_cbAssembled = 0;
        m_bDiscardingUnit = false;
    } else if (m_pOwner->IsEncoderDevice() || bConvert) {
        EnsureBuffer(bConvert, info.width, info.height);
    }
    m_bReorderToI420 = bConvert;
    return S_OK;
}

void CVideoCaptureInputPin::OnSampleMediaType(const CMediaType* pmt)
{
    if (IsCurrentType(*pmt)) {
        return;
    }
    // The rest of a unit begun under the old type is dropped rather than
    // delivered without its start.
    if (m_cbAssembled > 0) {
        m_cbAssembled = 0;
        m_bDiscardingUnit = true;
    }
    CReportingInputPin::OnSampleMediaType(pmt);
}

HRESULT CVideoCaptureInputPin::EnsureBuffer(bool bReorder, LONG width, LONG height)
{
    LONG needed = kAssemblyBufferSize;
    if (bReorder) {
        const LONG frame = PlanarFrameSize(width, height);
        needed = frame > needed ? frame : needed;
    }
    if (m_pAssemblyBuffer && m_cbAssemblyBuffer >= needed) {
        return S_OK;
    }
    BYTE* pBuffer = static_cast<BYTE*>(rt::Allocate(static_cast<size_t>(needed)));
    if (!pBuffer) {
        return E_OUTOFMEMORY;
    }
    FreeBuffer();
    m_pAssemblyBuffer = pBuffer;
    m_cbAssemblyBuffer = needed;
    return S_OK;
}

void CVideoCaptureInputPin::FreeBuffer()
{
    rt::Free(m_pAssemblyBuffer);
    m_pAssemblyBuffer = nullptr;
    m_cbAssemblyBuffer = 0;
    m_cbAssembled = 0;
}

HRESULT CVideoCaptureInputPin::BreakConnect()
{
    {
        // Never free what a Receive in flight still uses.
        CAutoLock lock_it(&m_ReceiveLock);
        FreeBuffer();
    }
    m_pOwner->SetEncoderDevice(false);
    return CHostInputPin::BreakConnect();
}

HRESULT CVideoCaptureInputPin::Active()
{
    CAutoLock lock_it(m_pLock);
    if (IsConnected()) {
        CAutoLock receive_lock(&m_ReceiveLock);
        m_cbAssembled = 0;
        m_bDiscardingUnit = false;
    }
    return CHostInputPin::Active();
}

STDMETHODIMP CVideoCaptureInputPin::Receive(IMediaSample* pSample)
{
    CAutoLock lock_it(&m_ReceiveLock);
    BYTE* pData = nullptr;
    LONG length = 0;
    const HRESULT hr = AcceptSample(pSample, true, &pData, &length);
    if (!pData) {
        return hr;
    }
    if (m_pOwner->IsEncoderDevice()) {
        ReceiveFragment(pSample, pData, length);
    } else {
        DeliverUnit(pData, length);
    }
    return hr;
}

// Fragments are appended until one that is not marked preroll closes the unit.
// When a fragment does not fit in the room left, the fragments assembled so
// far are dropped: a closing fragment is then delivered by itself, while for
// a preroll fragment the rest of the unit is discarded up to and including
// its closing fragment, so the host sees no delivery for that unit at all.
void CVideoCaptureInputPin::ReceiveFragment(IMediaSample* pSample, BYTE* pData, LONG length)
{
    const bool bPreroll = pSample->IsPreroll() == S_OK;
    if (m_bDiscardingUnit) {
        m_bDiscardingUnit = bPreroll;
        return;
    }
    if (m_pAssemblyBuffer && length <= kAssemblyBufferSize - m_cbAssembled) {
        std::memcpy(m_pAssemblyBuffer + m_cbAssembled, pData, static_cast<size_t>(length));
        m_cbAssembled += length;
        if (!bPreroll) {
            DeliverSample(m_pAssemblyBuffer, m_cbAssembled);
            m_cbAssembled = 0;
        }
        return;
    }
    m_cbAssembled = 0;
    if (bPreroll) {
        m_bDiscardingUnit = true;
        return;
    }
    DeliverUnit(pData, length);
}

void CVideoCaptureInputPin::DeliverUnit(BYTE* pData, LONG length)
{
    m_cbAssembled = 0;
    if (!m_bReorderToI420) {
        DeliverSample(pData, length);
        return;
    }
    // A frame is re-ordered only when the sample holds all of it and the
    // buffer can take all of it; anything else is not delivered.
    const LONG width = m_FormatInfo.width;
    const LONG height = m_FormatInfo.height;
    const LONG frame = PlanarFrameSize(width, height);
    if (frame == 0 || length < frame || !m_pAssemblyBuffer || m_cbAssemblyBuffer < frame) {
        return;
    }
    if (CopyPlanarRegion(m_pAssemblyBuffer, width, height, width, 0, 0, width, height, pData, width, height, width, 0,
                         0, width, height) != 0) {
        return;
    }
    DeliverSample(m_pAssemblyBuffer, frame);
}
