// What the input pins need of the filter that owns them: its lock, its state
// and the encoder-device flag that the capture pin keeps on it.
#pragma once

#include "platform/basefilter.h"

class CPinOwner : public CBaseFilter {
public:
    using CBaseFilter::CBaseFilter;

    // The filter lock, shared by the filter and its pins.
    CCritSec* FilterLock() const { return m_pLock; }

    // True while the capture pin is connected to the encoder device.
    virtual bool IsEncoderDevice() const = 0;
    virtual void SetEncoderDevice(bool bEncoderDevice) = 0;
};
