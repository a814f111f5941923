/* A second source file of a host: it includes the header without
 * <initguid.h>, so it only refers to the identifiers that the host's one
 * defining file holds. Linked into the C and the C++ host alike. */
#include "tarvelin.h"

/* The addresses this file sees, in the order CLSID, IID, I420, encoded. */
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
        default:
            return NULL;
    }
}
