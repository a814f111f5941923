#include "pins/recv_pin.h"

#include "pins/media_rules.h"

namespace {

const AcceptedMediaType kRecvTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_I420, nullptr},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2, nullptr},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12, nullptr},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12, nullptr},
};

// A format type other than these two has no rule and is refused at the size stage.
const FormatSizeRule kRecvSizeRules[] = {
    {&FORMAT_VideoInfo, SizeCheck::AcceptWithoutSize},
    {&FORMAT_VideoInfo2, SizeCheck::AcceptWithoutSize},
};

const AcceptanceTable kRecvTable = {kRecvTypes, sizeof(kRecvTypes) / sizeof(kRecvTypes[0]), kRecvSizeRules,
                                    sizeof(kRecvSizeRules) / sizeof(kRecvSizeRules[0])};

}  // namespace

CVideoRecvInputPin::CVideoRecvInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName)
    : CHostInputPin(pFilter, phr, pName, TARVELIN_RECV, VFW_E_WRONG_STATE)
{
}

CVideoRecvInputPin* CVideoRecvInputPin::Create(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName)
{
    return new (std::nothrow) CVideoRecvInputPin(pFilter, phr, pName);
}

// The zero sizes are never compared, because both rules accept without reading a size.
HRESULT CVideoRecvInputPin::CheckMediaType(const CMediaType* pmt) { return CheckAgainstTable(pmt, kRecvTable, 0, 0); }

HRESULT CVideoRecvInputPin::SetMediaType(const CMediaType* pmt)
{
    const HRESULT hr = CHostInputPin::SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        DescribeType(*pmt);
    }
    return hr;
}

HRESULT CVideoRecvInputPin::ChangeStreamMediaType(const CMediaType* pmt)
{
    DescribeType(*pmt);
    return S_OK;
}

// Units are handed on as they came: the format is the type's own.
void CVideoRecvInputPin::DescribeType(const AM_MEDIA_TYPE& mt)
{
    LONG width = 0;
    LONG height = 0;
    if (!ReadFrameSize(mt, &width, &height)) {
        width = 0;
        height = 0;
    }
    SetDeliveredFormat(DescribeDelivered(mt.subtype, width, height));
}

void CVideoRecvInputPin::RenderSample(IMediaSample* pSample, BYTE* pData, LONG length)
{
    DeliverSample(pSample, pData, length);
}
