/* The host header is usable from C: this file only has to compile. */
#include <initguid.h>

#include "tarvelin.h"

static void OnSample(void* context, BYTE* data, LONG length) { (void)context, (void)data, (void)length; }

static void OnFormat(void* context, VideoFormatInfo* format, int size) { (void)context, (void)format, (void)size; }

HRESULT RegisterCallbacks(ITarvelin* control)
{
    HRESULT hr = control->lpVtbl->SetCaptureCallback(control, OnSample, control);
    if (SUCCEEDED(hr)) {
        hr = control->lpVtbl->SetCaptureFormatCallback(control, OnFormat, NULL);
    }
    return hr;
}
