#include "pins/preview_pin.h"

#include "convert/bgr24_to_yuy2.h"
#include "pins/pin_owner.h"
#include "platform/runtime.h"

namespace {

// Null format types let a row match on major type and subtype alone; a format type without a size
// rule below is then refused at the size stage.
const AcceptedMediaType kPreviewTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_I420, nullptr},  {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2, nullptr},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32, nullptr}, {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12, nullptr},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, nullptr},
};

const FormatSizeRule kPreviewSizeRules[] = {
    {&FORMAT_VideoInfo, SizeCheck::CompareWithRequired},
    {&FORMAT_VideoInfo2, SizeCheck::CompareWithRequired},
};

const AcceptanceTable kPreviewTable = {kPreviewTypes, sizeof(kPreviewTypes) / sizeof(kPreviewTypes[0]),
                                       kPreviewSizeRules, sizeof(kPreviewSizeRules) / sizeof(kPreviewSizeRules[0])};

}  // namespace

CVideoPreviewInputPin::CVideoPreviewInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName)
    : CReportingInputPin(pFilter, phr, pName, TARVELIN_PREVIEW, kPreviewTable, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUY2),
      m_pConvertBuffer(static_cast<BYTE*>(rt::Allocate(kConvertBufferSize))),
      m_cbConvertBuffer(m_pConvertBuffer ? kConvertBufferSize : 0),
      m_bConvertToYuy2(false)
{
}

CVideoPreviewInputPin* CVideoPreviewInputPin::Create(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName)
{
    CVideoPreviewInputPin* pPin = new (std::nothrow) CVideoPreviewInputPin(pFilter, phr, pName);
    // The constructor has no return value to report a failed buffer, so a pin without one is
    // deleted here and the caller sees null.
    if (pPin && !pPin->m_pConvertBuffer) {
        delete pPin;
        pPin = nullptr;
    }
    return pPin;
}

CVideoPreviewInputPin::~CVideoPreviewInputPin() { rt::Free(m_pConvertBuffer); }

HRESULT CVideoPreviewInputPin::CheckMediaType(const CMediaType* pmt)
{
    const HRESULT hr = CReportingInputPin::CheckMediaType(pmt);
    // An odd width cannot be converted: say so at connection, not by silence.
    if (hr == S_OK && IsEqualGUID(pmt->subtype, MEDIASUBTYPE_RGB24)) {
        LONG width = 0;
        LONG height = 0;
        if (!ReadFrameSize(*pmt, &width, &height) || Yuy2FrameBytes(width, height) == 0) {
            return E_NOTIMPL;
        }
    }
    return hr;
}

HRESULT CVideoPreviewInputPin::ApplyConnectionType(VideoFormatInfo* pInfo, bool bConvert)
{
    return ApplyType(*pInfo, bConvert);
}

HRESULT CVideoPreviewInputPin::ApplyStreamType(VideoFormatInfo* pInfo, bool bConvert)
{
    if (bConvert && Yuy2FrameBytes(pInfo->width, pInfo->height) == 0) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return ApplyType(*pInfo, bConvert);
}

HRESULT CVideoPreviewInputPin::ApplyType(const VideoFormatInfo& info, bool bConvert)
{
    // Without conversion zero bytes are asked for, which the current buffer satisfies, so it is
    // kept for later types.
    const HRESULT hr = ReserveConvertBuffer(bConvert ? Yuy2FrameBytes(info.width, info.height) : 0);
    if (FAILED(hr)) {
        return hr;
    }
    m_bConvertToYuy2 = bConvert;
    return S_OK;
}

HRESULT CVideoPreviewInputPin::ReserveConvertBuffer(LONG bytes)
{
    if (bytes <= m_cbConvertBuffer) {
        return S_OK;
    }
    // The new block is obtained before the old one is freed, so a failure leaves the pin as it
    // was.
    BYTE* pBuffer = static_cast<BYTE*>(rt::Allocate(static_cast<size_t>(bytes)));
    if (!pBuffer) {
        return E_OUTOFMEMORY;
    }
    rt::Free(m_pConvertBuffer);
    m_pConvertBuffer = pBuffer;
    m_cbConvertBuffer = bytes;
    return S_OK;
}

void CVideoPreviewInputPin::RenderSample(IMediaSample* pSample, BYTE* pData, LONG length)
{
    const SampleStamp stamp = StampOf(pSample);
    if (m_bConvertToYuy2) {
        ConvertAndDeliver(stamp, pData, length);
    } else {
        DeliverSample(stamp, pData, length);
    }
}

// RGB24 rows are normally padded to 4 bytes; a sample that holds a whole
// padded frame is read with that pitch, one that holds only a whole packed
// frame with the packed pitch. A positive height is a bottom-up frame, a
// negative one top-down.
void CVideoPreviewInputPin::ConvertAndDeliver(const SampleStamp& stamp, const BYTE* pData, LONG length)
{
    const LONG width = m_FormatInfo.width;
    const LONG height = m_FormatInfo.height;
    const LONG output = Yuy2FrameBytes(width, height);
    if (output == 0 || output > m_cbConvertBuffer) {
        return;
    }
    const LONGLONG rows = height < 0 ? -static_cast<LONGLONG>(height) : height;
    const LONGLONG packedPitch = static_cast<LONGLONG>(width) * 3;
    const LONGLONG paddedPitch = (packedPitch + 3) & ~3LL;
    LONGLONG pitch = 0;
    if (length >= paddedPitch * rows) {
        pitch = paddedPitch;
    } else if (length >= packedPitch * rows) {
        pitch = packedPitch;
    } else {
        return;
    }
    if (height > 0) {
        ConvertBgr24ToYuy2(pData, static_cast<int32_t>(pitch), m_pConvertBuffer, width, height);
    } else {
        ConvertBgr24ToYuy2TopDown(pData, static_cast<int32_t>(pitch), m_pConvertBuffer, width,
                                  static_cast<int32_t>(rows));
    }
    DeliverSample(stamp, m_pConvertBuffer, output);
}
