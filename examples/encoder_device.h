// The synthetic encoder device: a paced source whose stream has the encoder
// device's subtype. Each frame of its own test pattern becomes one unit
// (device_units.h), sent as 1 to 4 fragments of varying length; every fragment
// but the last of a unit is marked preroll. The filter must join the graph as
// "Nubrix AVStream Device" for "Capture In" to assemble the units.
#pragma once

#include <string>

#include "paced_source.h"
#include "pin_monitor.h"
#include "support/test_pattern.h"

namespace demo {

extern const wchar_t kEncoderDeviceName[];

class EncoderDevice final : public PacedSource {
public:
    // `capture`: the monitor of the pin that assembles the units.
    EncoderDevice(LONG width, LONG height, int fps, PinMonitor* capture);

    const std::string& label() const { return label_; }
    tvtest::BgrImage Picture(int index) const;

    // After the run: fragments pushed, and how many of them were marked preroll.
    LONG Fragments() const { return fragments_; }
    LONG PrerollFragments() const { return preroll_; }
    size_t LargestUnit() const { return largest_; }

protected:
    HRESULT PushFrame(int index, REFERENCE_TIME time) override;

private:
    LONG width_, height_;
    PinMonitor* capture_;
    std::string label_;
    tvtest::BgrImage picture_;
    std::vector<BYTE> i420_, unit_;
    tvtest::SampleToPush fragment_;
    LONG fragments_ = 0, preroll_ = 0;
    size_t largest_ = 0;
};

}  // namespace demo
