// Defines the module's own class and interface identifiers.
#include <initguid.h>

#include "tarvelin.h"
