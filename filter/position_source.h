// What the position pass-through needs of the filter: its pins' upstream
// output pins and how far each pin's stream has come.
#pragma once

#include "platform/dshow.h"

class IPositionSource {
public:
    // The input pins, in the order the pass-through asks them.
    virtual int PositionPinCount() = 0;
    // The upstream output pin connected to input pin `index`, with a
    // reference for the caller, or null when the pin is not connected.
    virtual IPin* UpstreamPin(int index) = 0;
    // Whether the filter runs.
    virtual bool IsRunning() = 0;
    // The start time of the last unit the pin delivered, plus its segment's
    // start: false when it has delivered none since its connection or its
    // latest flush.
    virtual bool LastDeliveredPosition(int index, REFERENCE_TIME* pPosition) = 0;
    // Whether the pin has had its end of stream.
    virtual bool HasEnded(int index) = 0;

protected:
    ~IPositionSource() = default;
};
