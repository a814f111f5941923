/*
 * Draws a frame's test pattern, packs it to I420, encodes it as one unit and pushes that unit in
 * one to four pieces. PushFrame runs on the base class's thread and reuses the member buffers from
 * frame to frame. The capture monitor gets the whole unit before the first piece goes out, so its
 * expected count and CRC are never behind the delivery.
 */
#include "encoder_device.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "device_units.h"
#include "synthetic_camera.h"
#include "support/frame_codec.h"
#include "video_subtypes.h"

namespace demo {

const wchar_t kEncoderDeviceName[] = L"Nubrix AVStream Device";

namespace {

tvtest::MediaType DeviceMediaType(LONG width, LONG height, int fps)
{
    // The frame period is in 100 ns units: 30 fps gives 333333.
    tvtest::MediaType type = tvtest::VideoInfoType(tvtest::VideoFormat::I420, width, height, 10000000 / fps);
    type->subtype = kSubtypeEncoded;
    type->bFixedSizeSamples = FALSE;
    type->bTemporalCompression = TRUE;
    type->lSampleSize = 0;
    return type;
}

// The same split for the same frame on every run (xorshift32).
uint32_t Next(uint32_t* x)
{
    *x ^= *x << 13;
    *x ^= *x >> 17;
    *x ^= *x << 5;
    return *x;
}

}  // namespace

EncoderDevice::EncoderDevice(LONG width, LONG height, int fps, PinMonitor* capture)
    : PacedSource(*DeviceMediaType(width, height, fps), fps, {3, (LONG)MaxUnitBytes(width, height), 1, 0}),
      width_(width),
      height_(height),
      capture_(capture),
      label_(PatternLabel("DEVICE", width, height, "ENCODED", fps))
{
    picture_.Resize(width, height);
}

tvtest::BgrImage EncoderDevice::Picture(int index) const
{
    return tvtest::TestPattern(label_, width_, height_, index);
}

HRESULT EncoderDevice::PushFrame(int index, REFERENCE_TIME)
{
    tvtest::DrawTestPattern(label_, index, &picture_);
    tvtest::PackFrame(tvtest::VideoFormat::I420, picture_, &i420_);
    EncodeUnit(i420_, width_, height_, index, &unit_);
    largest_ = std::max(largest_, unit_.size());
    capture_->Expect(unit_.data(), unit_.size());

    // The multiplier is odd, so the seed is not 0, a state xorshift could not leave.
    uint32_t seed = 2654435761u * (uint32_t)(index + 1);
    const size_t count = std::min<size_t>(1 + Next(&seed) % 4, unit_.size());
    std::vector<size_t> cuts = {0, unit_.size()};
    // Cuts are distinct and inside the unit, so no fragment is empty. A 100-byte unit in three
    // parts may get 0, 100, 40, 70, sorted to 0, 40, 70, 100: fragments of 40, 30 and 30 bytes,
    // the first two preroll.
    while (cuts.size() < count + 1) {
        const size_t at = 1 + Next(&seed) % (unit_.size() - 1);
        if (std::find(cuts.begin(), cuts.end(), at) == cuts.end())
            cuts.push_back(at);
    }
    std::sort(cuts.begin(), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        fragment_.bytes.assign(unit_.begin() + cuts[k], unit_.begin() + cuts[k + 1]);
        fragment_.preroll = k + 2 < cuts.size();
        const HRESULT hr = src_->PushOne(fragment_);
        if (FAILED(hr))
            return hr;
        ++fragments_;
        if (fragment_.preroll)
            ++preroll_;
    }
    return S_OK;
}

}  // namespace demo
