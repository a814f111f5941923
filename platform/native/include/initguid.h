// Stand-in: GUID definitions are inline in the native build.
#pragma once
#include <windows.h>
