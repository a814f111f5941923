// What a host sees of the registered module before it builds a graph: the
// COM registration keys, the filter mapper's entry, and the filter created
// through COM with its pins and control interface.
#pragma once

#include <windows.h>

namespace demo {

// Each prints its part, indented, and gives S_OK when the part is as a
// registered module has it.
HRESULT ShowRegistration();
HRESULT ShowMapperEntry();
HRESULT ShowFilter();

}  // namespace demo
