// What the input pins need of the filter that owns them: its lock, and the
// encoder-device flag that the capture pin keeps on it. To the graph the
// owner is a renderer.
#pragma once

#include "renderer/renderer_filter.h"

class CPinOwner : public CRendererFilter {
public:
    using CRendererFilter::CRendererFilter;

    // The filter lock, shared by the filter and its pins.
    CCritSec* FilterLock() const { return m_pLock; }

    // True while the capture pin is connected to the encoder device.
    virtual bool IsEncoderDevice() const = 0;
    virtual void SetEncoderDevice(bool bEncoderDevice) = 0;
};
