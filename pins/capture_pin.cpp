#include "pins/capture_pin.h"

#include "convert/nv12_to_i420.h"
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
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12, nullptr},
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

// Whether the filter that owns the connecting pin was added to the graph
// under the encoder device's name. Every reference obtained is released.
bool PeerIsEncoderDevice(IPin* pConnector)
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
    : CReportingInputPin(pFilter, phr, pName, TARVELIN_CAPTURE, kCaptureTable, MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420),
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

CVideoCaptureInputPin::~CVideoCaptureInputPin() { FreeAssemblyBuffer(); }

HRESULT CVideoCaptureInputPin::CheckMediaType(const CMediaType* pmt)
{
    const HRESULT hr = CReportingInputPin::CheckMediaType(pmt);
    // A YV12 or NV12 frame that the re-order or conversion cannot place would
    // never be delivered: say so at connection, so that the graph can offer
    // another layout. The frame's size is the required one whether the format
    // gives it or not.
    if (hr == S_OK && (IsEqualGUID(pmt->subtype, MEDIASUBTYPE_YV12) || IsEqualGUID(pmt->subtype, MEDIASUBTYPE_NV12))) {
        const ReportDefaults required = RequiredFormat();
        if (PlanarFrameBytes(required.width, required.height) == 0) {
            return E_NOTIMPL;
        }
    }
    return hr;
}

// At connection the pin learns whether its peer is the encoder device and
// gets the buffer it needs, or refuses the connection. No admitted Receive
// is in progress while a connection is made.
HRESULT CVideoCaptureInputPin::ApplyConnectionType(VideoFormatInfo* pInfo, bool bConvert)
{
    const bool bDevice = GetConnected() && PeerIsEncoderDevice(GetConnected());
    const bool bNv12 = ConvertsNv12(pInfo, bDevice);
    bConvert = KeepConversion(pInfo, bDevice, bConvert || bNv12);
    const bool bQuiet = StopQuietSamples();
    if (bDevice || bConvert) {
        const HRESULT hr = ReserveAssemblyBuffer(bConvert, pInfo->width, pInfo->height);
        if (FAILED(hr)) {
            AllowQuietSamples(bQuiet);
            return hr;
        }
    }
    m_pOwner->SetEncoderDevice(bDevice);
    AllowQuietSamples(bDevice);
    m_cbAssembled = 0;
    m_bDiscardingUnit = false;
    m_bReorderToI420 = bConvert;
    m_bNv12ToI420 = bNv12;
    return S_OK;
}

// The encoder device's units are whatever its fragments add up to, not
// frames: they are handed on as they came, and reported as they are.
bool CVideoCaptureInputPin::KeepConversion(VideoFormatInfo* pInfo, bool bDevice, bool bConvert) const
{
    if (bDevice && bConvert) {
        pInfo->subtype = ReplacedSubtype();
        return false;
    }
    return bConvert;
}

// NV12 from any filter but the encoder device becomes I420, and is reported
// as I420; the device's NV12 is handed on and reported as it came.
bool CVideoCaptureInputPin::ConvertsNv12(VideoFormatInfo* pInfo, bool bDevice) const
{
    if (bDevice || !IsEqualGUID(pInfo->subtype, MEDIASUBTYPE_NV12)) {
        return false;
    }
    pInfo->subtype = MEDIASUBTYPE_I420;
    return true;
}

// On the streaming thread the type changes only with a buffer that fits it.
// The rest of a unit begun under the old type is dropped rather than
// delivered without its start.
HRESULT CVideoCaptureInputPin::ApplyStreamType(VideoFormatInfo* pInfo, bool bConvert)
{
    const bool bDevice = m_pOwner->IsEncoderDevice();
    const bool bNv12 = ConvertsNv12(pInfo, bDevice);
    bConvert = KeepConversion(pInfo, bDevice, bConvert || bNv12);
    if (bConvert && PlanarFrameBytes(pInfo->width, pInfo->height) == 0) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (bDevice || bConvert) {
        const HRESULT hr = ReserveAssemblyBuffer(bConvert, pInfo->width, pInfo->height);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (m_cbAssembled > 0 || m_bDiscardingUnit) {
        m_cbAssembled = 0;
        m_bDiscardingUnit = true;
    }
    m_bReorderToI420 = bConvert;
    m_bNv12ToI420 = bNv12;
    return S_OK;
}

HRESULT CVideoCaptureInputPin::ReserveAssemblyBuffer(bool bReorder, LONG width, LONG height)
{
    LONG needed = kAssemblyBufferSize;
    if (bReorder) {
        const LONG frame = PlanarFrameBytes(width, height);
        needed = frame > needed ? frame : needed;
    }
    if (m_pAssemblyBuffer && m_cbAssemblyBuffer >= needed) {
        return S_OK;
    }
    BYTE* pBuffer = static_cast<BYTE*>(rt::Allocate(static_cast<size_t>(needed)));
    if (!pBuffer) {
        return E_OUTOFMEMORY;
    }
    rt::Free(m_pAssemblyBuffer);
    m_pAssemblyBuffer = pBuffer;
    m_cbAssemblyBuffer = needed;
    return S_OK;
}

void CVideoCaptureInputPin::FreeAssemblyBuffer()
{
    rt::Free(m_pAssemblyBuffer);
    m_pAssemblyBuffer = nullptr;
    m_cbAssemblyBuffer = 0;
    m_cbAssembled = 0;
}

// No admitted Receive is in progress while a connection is broken; a quiet
// fragment may be, and is waited for.
HRESULT CVideoCaptureInputPin::BreakConnect()
{
    StopQuietSamples();
    FreeAssemblyBuffer();
    m_pOwner->SetEncoderDevice(false);
    return CReportingInputPin::BreakConnect();
}

// No admitted Receive is in progress while the filter leaves the stopped
// state; a quiet fragment may be, and is waited for.
HRESULT CVideoCaptureInputPin::Active()
{
    CAutoLock lock_it(m_pLock);
    if (IsConnected()) {
        const bool bQuiet = StopQuietSamples();
        m_cbAssembled = 0;
        m_bDiscardingUnit = false;
        AllowQuietSamples(bQuiet);
    }
    return CHostInputPin::Active();
}

STDMETHODIMP CVideoCaptureInputPin::BeginFlush()
{
    m_bUnitFlushed.store(true);
    return CHostInputPin::BeginFlush();
}

void CVideoCaptureInputPin::RenderSample(IMediaSample* pSample, BYTE* pData, LONG length)
{
    if (m_bUnitFlushed.load() && m_bUnitFlushed.exchange(false)) {
        m_cbAssembled = 0;
        m_bDiscardingUnit = false;
    }
    if (m_pOwner->IsEncoderDevice()) {
        ReceiveFragment(pSample, pData, length);
    } else {
        DeliverUnit(StampOf(pSample), pData, length);
    }
}

void CVideoCaptureInputPin::ReceiveFragment(IMediaSample* pSample, BYTE* pData, LONG length)
{
    const bool bPreroll = pSample->IsPreroll() == S_OK;
    if (m_bDiscardingUnit) {
        m_bDiscardingUnit = bPreroll;
        return;
    }
    const SampleStamp stamp = StampOf(pSample);
    if (m_pAssemblyBuffer && length <= kAssemblyBufferSize - m_cbAssembled) {
        AppendFragment(stamp, pData, length);
        if (!bPreroll) {
            DeliverSample(m_UnitStamp, m_pAssemblyBuffer, m_cbAssembled);
            m_cbAssembled = 0;
        }
        return;
    }
    m_cbAssembled = 0;
    if (bPreroll) {
        m_bDiscardingUnit = true;
        return;
    }
    DeliverUnit(stamp, pData, length);
}

void CVideoCaptureInputPin::AppendFragment(const SampleStamp& stamp, const BYTE* pData, LONG length)
{
    if (m_cbAssembled == 0 || (!m_UnitStamp.HasStart() && stamp.HasStart())) {
        m_UnitStamp = stamp;
    }
    std::memcpy(m_pAssemblyBuffer + m_cbAssembled, pData, static_cast<size_t>(length));
    m_cbAssembled += length;
    MarkSampleUsed();
}

// The ordinary fragment pays no admission: it calls no one, so neither Stop
// nor a setter has to wait for it, and what it changes is changed elsewhere
// only while quiet samples are stopped. A flush, the end of the stream, a run-time
// error, a type on the sample, a unit being dropped or one that would
// overflow take the usual way, with the same answers as before.
bool CVideoCaptureInputPin::TakeQuietly(IMediaSample* pSample)
{
    if (m_bDiscardingUnit || m_bUnitFlushed.load(std::memory_order_relaxed) || !m_pAssemblyBuffer || !IsConnected() ||
        IsFlushing() || HasEnded() || m_bRunTimeError.load() || pSample->IsPreroll() != S_OK) {
        return false;
    }
    AM_MEDIA_TYPE* pmt = nullptr;
    const HRESULT hrType = pSample->GetMediaType(&pmt);
    if (hrType != S_FALSE) {
        // Only a type it answered with S_OK is the caller's to free.
        if (hrType == S_OK && pmt) {
            DeleteMediaType(pmt);
        }
        return false;
    }
    BYTE* pData = nullptr;
    LONG length = 0;
    if (!ReadSampleBytes(pSample, &pData, &length) || length > kAssemblyBufferSize - m_cbAssembled) {
        return false;
    }
    AppendFragment(StampOf(pSample), pData, length);
    return true;
}

void CVideoCaptureInputPin::DeliverUnit(const SampleStamp& stamp, BYTE* pData, LONG length)
{
    m_cbAssembled = 0;
    if (!m_bReorderToI420) {
        DeliverSample(stamp, pData, length);
        return;
    }
    // A frame is re-ordered only when the sample holds all of it and the
    // buffer can take all of it; anything else is not delivered.
    const LONG width = m_FormatInfo.width;
    const LONG height = m_FormatInfo.height;
    const LONG frame = PlanarFrameBytes(width, height);
    if (frame == 0 || length < frame || !m_pAssemblyBuffer || m_cbAssemblyBuffer < frame) {
        return;
    }
    if (m_bNv12ToI420) {
        ConvertNv12Frame(m_pAssemblyBuffer, pData, width, height);
    } else {
        ReorderFrame(m_pAssemblyBuffer, pData, width, height);
    }
    DeliverSample(stamp, m_pAssemblyBuffer, frame);
}

// The whole frame: the luma plane as it is, the two chroma planes exchanged.
// The region copy takes buffers at multiples of 4 only; a sample elsewhere
// (an upstream allocator with a prefix, a parser's sub-buffer) is moved plane
// by plane, which for a whole frame of this geometry is the same bytes.
void CVideoCaptureInputPin::ReorderFrame(BYTE* pDest, const BYTE* pSource, LONG width, LONG height)
{
    if (CopyPlanarRegion(pDest, width, height, width, 0, 0, width, height, const_cast<BYTE*>(pSource), width, height,
                         width, 0, 0, width, height) == 0) {
        return;
    }
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t chroma = luma / 4;
    std::memcpy(pDest, pSource, luma);
    std::memcpy(pDest + luma, pSource + luma + chroma, chroma);
    std::memcpy(pDest + luma + chroma, pSource + luma, chroma);
}

// The whole frame: the luma plane as it is, the interleaved chroma pairs
// split into the U plane and the V plane.
void CVideoCaptureInputPin::ConvertNv12Frame(BYTE* pDest, const BYTE* pSource, LONG width, LONG height)
{
    ConvertNv12ToI420(pSource, pDest, width, height);
}
