// What the input pins need of the filter that owns them: its lock, its
// state, the encoder-device flag that the capture pin keeps on it, and the
// end of the stream, which the filter signals to the graph as a renderer.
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

    // A pin's upstream filter has sent its last sample. Once every connected
    // pin has had that while the filter is not stopped, the graph gets one
    // EC_COMPLETE, when the filter runs.
    void EndOfStreamReceived(CBasePin* pPin);
    // A flush: the pin's stream starts again.
    void EndOfStreamCleared(CBasePin* pPin);

    // Leaving the stopped state forgets every end of stream (while stopped
    // none is taken); Run signals one that was complete.
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

private:
    ULONG PinBit(CBasePin* pPin);
    // With the lock held: whether EC_COMPLETE is due now; it is then sent once.
    bool TakeCompletion();
    void SendCompletion();

    ULONG m_endOfStreamPins = 0;  // a bit for each pin, by index
    bool m_bCompletionSent = false;
};
