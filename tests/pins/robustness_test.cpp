// Whatever an upstream filter offers and sends, the pins neither read outside
// a sample nor hand the host a range that reaches past the memory it lies in.
// Random media types and samples from a fixed seed; the address sanitizer
// build catches any read beyond a sample's bytes.
#include "tests/pins/pin_fixture.h"

#include "pins/media_rules.h"

#include <cstring>
#include <random>

namespace {

using namespace pintest;
using testsupport::TestMediaType;
using testsupport::TestSample;

// Every delivery must lie inside the sample it came from, or be a unit of the
// pin's own buffer (a pointer outside the sample).
struct BoundsCheck {
    const BYTE* sampleStart = nullptr;
    size_t sampleBytes = 0;
    long outOfBounds = 0;
    long deliveries = 0;

    static void Callback(void* context, BYTE* data, LONG length)
    {
        auto* self = static_cast<BoundsCheck*>(context);
        ++self->deliveries;
        if (length <= 0) {
            ++self->outOfBounds;
            return;
        }
        const BYTE* end = self->sampleStart + self->sampleBytes;
        const bool inSample = data >= self->sampleStart && data < end;
        if (inSample && data + length > end) {
            ++self->outOfBounds;
        }
        // Touch every byte handed over, so that a range past its memory is caught.
        volatile BYTE sink = 0;
        for (LONG i = 0; i < length; ++i) {
            sink = sink ^ data[i];
        }
    }
};

class RobustnessTest : public PinFixture {
protected:
    TestMediaType RandomType(std::mt19937& random)
    {
        static const GUID* const kSubtypes[] = {&MEDIASUBTYPE_I420,  &MEDIASUBTYPE_YV12,
                                                &MEDIASUBTYPE_YUY2,  &MEDIASUBTYPE_RGB24,
                                                &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_TarvelinEncoded};
        static const GUID* const kFormats[] = {&FORMAT_VideoInfo, &FORMAT_VideoInfo2, &FORMAT_MPEG2Video, &FORMAT_None,
                                               &GUID_NULL};
        static const LONG kSizes[][2] = {{64, 48}, {-64, 48}, {64, -48}, {62, 48}, {63, 47},
                                         {0, 48},  {64, 0},   {2, 2},    {1, 1},   {4, 1}};
        const GUID& subtype = *kSubtypes[random() % 6];
        const GUID& format = *kFormats[random() % 5];
        // Mostly the required size, so that most offers connect.
        const LONG* size = random() % 5 < 3 ? kSizes[0] : kSizes[random() % 10];
        std::vector<BYTE> block(random() % 3 == 0 ? random() % 140 : 136);
        for (BYTE& b : block) {
            b = static_cast<BYTE>(random());
        }
        const bool vih1 = IsEqualGUID(format, FORMAT_VideoInfo);
        const size_t widthAt = vih1 ? 52 : 76;
        REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(random() % 3) * 333333 - 1;
        if (block.size() >= widthAt + 8) {
            std::memcpy(block.data() + widthAt, &size[0], 4);
            std::memcpy(block.data() + widthAt + 4, &size[1], 4);
        }
        if (block.size() >= 48) {
            std::memcpy(block.data() + 40, &duration, 8);
        }
        return TestMediaType(MEDIATYPE_Video, subtype, format, block.empty() ? nullptr : block.data(),
                             static_cast<ULONG>(block.size()));
    }
};

TEST_F(RobustnessTest, RandomTypesAndSamples)
{
    std::mt19937 random(20261222);
    BoundsCheck check;
    m_pControl->SetCaptureCallback(BoundsCheck::Callback, &check);
    m_pControl->SetPreviewCallback(BoundsCheck::Callback, &check);
    m_pControl->SetRecvCallback(BoundsCheck::Callback, &check);
    m_pControl->SetCaptureFormat(64, 48, 30);
    m_pControl->SetPreviewFormat(64, 48, 30);

    long connections = 0;
    for (int round = 0; round < 1500; ++round) {
        const PinIndex pin = static_cast<PinIndex>(random() % 3);
        if (round % 50 == 49) {
            m_pControl->SetCaptureFormat(random() % 2 ? 64 : -64, random() % 2 ? 48 : -48, 30);
            m_pControl->SetPreviewFormat(random() % 2 ? 64 : 63, random() % 2 ? 48 : -48, 30);
        }
        Source(pin).SetName(random() % 4 == 0 ? L"Nubrix AVStream Device" : L"Source");
        if (Connect(pin, RandomType(random)) != S_OK) {
            continue;
        }
        ++connections;
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        for (int i = 0; i < 12; ++i) {
            TestSample sample(Pattern(random() % (64 * 48 * 4), static_cast<unsigned>(random())));
            sample.SetPreroll(random() % 2 ? TRUE : FALSE);
            TestMediaType announced;
            if (random() % 5 == 0) {
                announced = RandomType(random);
                sample.ForceMediaType(announced.get());
            }
            check.sampleStart = sample.data();
            check.sampleBytes = static_cast<size_t>(sample.GetSize());
            const HRESULT hr = Deliver(pin, &sample);
            EXPECT_TRUE(hr == S_OK || hr == VFW_E_INVALIDMEDIATYPE || hr == VFW_E_RUNTIME_ERROR) << std::hex << hr;
            EXPECT_EQ(sample.RefCount(), 0);
        }
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(Source(pin).Pin().DisconnectBoth(), S_OK);
    }
    EXPECT_GT(connections, 150);
    EXPECT_GT(check.deliveries, 500);
    EXPECT_EQ(check.outOfBounds, 0);
}

}  // namespace
