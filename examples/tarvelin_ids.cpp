// Defines the module's identifiers (CLSID_Tarvelin, IID_ITarvelin) for the demo.
#include <initguid.h>
#include "tarvelin.h"
