/* A second source file of a host: it includes the header without
 * <initguid.h>, so it only refers to the identifiers that the host's one
 * defining file holds. Linked into the C and the C++ host alike; the C++
 * host also calls its own C++ object through this file's C call macros. */
#define COBJMACROS
#include "tarvelin.h"

/* The addresses this file sees, in the order CLSID, IID, I420, encoded, IID 2. */
const GUID* TarvelinIdentifierSeenBySecondUnit(int which)
{
    switch (which) {
        case 0:
            return &CLSID_Tarvelin;
        case 1:
            return &IID_ITarvelin;
        case 2:
            return &TARVELIN_SUBTYPE_I420;
        case 3:
            return &MEDIASUBTYPE_TarvelinEncoded;
        case 4:
            return &IID_ITarvelin2;
        default:
            return NULL;
    }
}

/* Calls vtable slot `slot` (3 to 14) of `p` through the C view, passing
 * `arg` as its pointer argument and null or zero elsewhere. E_INVALIDARG for
 * another slot. */
HRESULT TarvelinCallSlotFromC(ITarvelin2* p, int slot, void* arg)
{
    switch (slot) {
        case 3:
            return ITarvelin2_SetCaptureCallback(p, NULL, arg);
        case 4:
            return ITarvelin2_SetPreviewCallback(p, NULL, arg);
        case 5:
            return ITarvelin2_SetCaptureFormatCallback(p, NULL, arg);
        case 6:
            return ITarvelin2_SetPreviewFormatCallback(p, NULL, arg);
        case 7:
            return ITarvelin2_SetCaptureFormat(p, 16, 16, 1);
        case 8:
            return ITarvelin2_SetPreviewFormat(p, 16, 16, 1);
        case 9:
            return ITarvelin2_SetRecvCallback(p, NULL, arg);
        case 10:
            return ITarvelin2_SetUnitCallback(p, TARVELIN_RECV, NULL, arg, NULL);
        case 11:
            return ITarvelin2_GetPinStatistics(p, TARVELIN_RECV, (TarvelinPinStatistics*)arg);
        case 12:
            return ITarvelin2_SetClockPacing(p, TRUE);
        case 13:
            return ITarvelin2_SetKeepLatest(p, TARVELIN_RECV, TRUE);
        case 14:
            return ITarvelin2_GetLatestUnit(p, TARVELIN_RECV, (BYTE*)arg, 0, NULL, NULL);
        default:
            return E_INVALIDARG;
    }
}
