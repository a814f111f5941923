// The filter of the module under test, as a host gets it: from COM, through what regsvr32
// registered; when the class is not registered, from the exports of the module named by
// %TARVELIN_MODULE%, loaded by this process.
#pragma once

#include <windows.h>
#include <dshow.h>

namespace tvbench {

// A new filter in *filter; *how says which way it came ("registered" or "loaded").
HRESULT CreateTarvelinFilter(IBaseFilter** filter, const char** how);

}  // namespace tvbench
