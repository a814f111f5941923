// Registration of the module's classes: COM server keys and filter mapper.
#pragma once

#include "platform/dshow.h"

// Registers (TRUE) or unregisters (FALSE) every class in g_Templates.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);
