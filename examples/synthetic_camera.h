// The synthetic camera: a paced source whose frames are the moving test
// pattern (tests/wine/support/test_pattern.h) in RGB24, YV12, I420 or YUY2.
//
// For each pin downstream it gives that pin's monitor the frame as the pin
// should hand it on (the same picture packed in the pin's delivered format),
// so that the CRC-32 of what was delivered can be checked.
#pragma once

#include <string>
#include <vector>

#include "paced_source.h"
#include "pin_monitor.h"
#include "support/test_pattern.h"

namespace demo {

struct CameraSettings {
    const char* name;  // first word of the pattern's label, e.g. "CAMERA"
    tvtest::VideoFormat format;
    LONG width;
    LONG height;
    int fps;
};

// The label drawn into the pattern's top band: name, size, format and rate.
std::string PatternLabel(const char* name, LONG width, LONG height, const char* format, int fps);

class SyntheticCamera final : public PacedSource {
public:
    // `buffers`: samples the allocator must have (the Smart Tee needs 4).
    SyntheticCamera(const CameraSettings& settings, int buffers);

    // A pin that gets every frame, handed on in `delivered`.
    void AddDownstream(PinMonitor* monitor, tvtest::VideoFormat delivered);

    const CameraSettings& settings() const { return settings_; }
    const std::string& label() const { return label_; }
    // Frame `index` as the camera draws it.
    tvtest::BgrImage Picture(int index) const;

protected:
    HRESULT PushFrame(int index, REFERENCE_TIME time) override;

private:
    struct Downstream {
        PinMonitor* monitor;
        tvtest::VideoFormat delivered;
    };

    CameraSettings settings_;
    std::string label_;
    std::vector<Downstream> downstream_;
    tvtest::BgrImage picture_;
    tvtest::SampleToPush sample_;
    std::vector<BYTE> expected_;
};

// The camera's media type: VIDEOINFOHEADER with the frame's size in bytes
// (RGB24 rows padded to 4 bytes).
tvtest::MediaType CameraMediaType(tvtest::VideoFormat format, LONG width, LONG height, int fps);

}  // namespace demo
