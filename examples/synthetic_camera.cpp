#include "synthetic_camera.h"

#include <cstdio>

#include "support/frame_codec.h"

namespace demo {

std::string PatternLabel(const char* name, LONG width, LONG height, const char* format, int fps)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s %ldX%ld %s %dFPS", name, width, height, format, fps);
    return text;
}

tvtest::MediaType CameraMediaType(tvtest::VideoFormat format, LONG width, LONG height, int fps)
{
    // Frame time in 100 ns units, rounded down: 30 fps gives 333333. A rate of zero would divide
    // by zero.
    tvtest::MediaType type = tvtest::VideoInfoType(format, width, height, 10000000 / fps);
    const LONG bytes = tvtest::PackedFrameBytes(format, width, height);
    type->lSampleSize = bytes;
    if (VIDEOINFOHEADER* vih = type.format<VIDEOINFOHEADER>()) {
        vih->bmiHeader.biSizeImage = bytes;
        // Multiplied as long long because RGB24 1920x1080 at 60 fps gives 6220800 * 8 * 60 =
        // 2985984000, too large for a LONG though not for a DWORD.
        vih->dwBitRate = (DWORD)((long long)bytes * 8 * fps);
    }
    return type;
}

SyntheticCamera::SyntheticCamera(const CameraSettings& settings, int buffers)
    : PacedSource(*CameraMediaType(settings.format, settings.width, settings.height, settings.fps), settings.fps,
                  {buffers, tvtest::PackedFrameBytes(settings.format, settings.width, settings.height), 1, 0}),
      settings_(settings),
      label_(PatternLabel(settings.name, settings.width, settings.height, tvtest::Name(settings.format), settings.fps))
{
    picture_.Resize(settings.width, settings.height);
    sample_.timed = true;
}

void SyntheticCamera::AddDownstream(PinMonitor* monitor, tvtest::VideoFormat delivered)
{
    downstream_.push_back({monitor, delivered});
}

tvtest::BgrImage SyntheticCamera::Picture(int index) const
{
    return tvtest::TestPattern(label_, settings_.width, settings_.height, index);
}

HRESULT SyntheticCamera::PushFrame(int index, REFERENCE_TIME time)
{
    tvtest::DrawTestPattern(label_, index, &picture_);
    tvtest::PackFrame(settings_.format, picture_, &sample_.bytes);
    for (const Downstream& d : downstream_) {
        if (d.delivered == settings_.format) {
            d.monitor->Expect(sample_.bytes.data(), sample_.bytes.size());
        } else {
            tvtest::PackFrame(d.delivered, picture_, &expected_);
            d.monitor->Expect(expected_.data(), expected_.size());
        }
    }
    sample_.start = time;
    sample_.stop = time + 10000000 / fps_;
    return src_->PushOne(sample_);
}

}  // namespace demo
