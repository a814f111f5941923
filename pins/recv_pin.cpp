#include "pins/recv_pin.h"

#include "pins/media_rules.h"

namespace {

const AcceptedMediaType kRecvTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_I420, nullptr},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2, nullptr},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12, nullptr},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12, nullptr},
};

const FormatSizeRule kRecvSizeRules[] = {
    {&FORMAT_VideoInfo, SizeCheck::AcceptWithoutSize},
    {&FORMAT_VideoInfo2, SizeCheck::AcceptWithoutSize},
};

const AcceptanceTable kRecvTable = {kRecvTypes, sizeof(kRecvTypes) / sizeof(kRecvTypes[0]), kRecvSizeRules,
                                    sizeof(kRecvSizeRules) / sizeof(kRecvSizeRules[0])};

}  // namespace

CVideoRecvInputPin::CVideoRecvInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName)
    : CHostInputPin(pFilter, phr, pName, VFW_E_WRONG_STATE)
{
}

CVideoRecvInputPin* CVideoRecvInputPin::Create(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName)
{
    return new (std::nothrow) CVideoRecvInputPin(pFilter, phr, pName);
}

HRESULT CVideoRecvInputPin::CheckMediaType(const CMediaType* pmt) { return CheckAgainstTable(pmt, kRecvTable, 0, 0); }

void CVideoRecvInputPin::RenderSample(IMediaSample*, BYTE* pData, LONG length) { DeliverSample(pData, length); }
