// Stand-in: COM declarations live with the Windows ones.
#pragma once
#include <windows.h>
