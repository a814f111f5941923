// What an upstream filter's samples may carry that a pin must not trust or
// must not be thrown by: a type attached to every sample while the host
// changes the required size, a type change whose buffer cannot be had, and
// an actual length beyond the sample's buffer.
#include "tests/pins/pin_fixture.h"

#include "pins/capture_pin.h"
#include "pins/media_rules.h"

namespace {

using namespace pintest;
using testsupport::NoFormat;
using testsupport::TestSample;
using testsupport::VideoInfo;

class SampleHazardsTest : public PinFixture {
protected:
    void SetUp() override
    {
        PinFixture::SetUp();
        m_pControl->SetCaptureCallback(SampleRecorder::Callback, &m_recorders[kCapture]);
        m_pControl->SetPreviewCallback(SampleRecorder::Callback, &m_recorders[kPreview]);
        m_pControl->SetRecvCallback(SampleRecorder::Callback, &m_recorders[kRecv]);
        m_pControl->SetCaptureFormatCallback(RecordFormat, nullptr);
        m_pControl->SetPreviewFormatCallback(RecordFormat, nullptr);
    }

    void SetRequiredFormat(PinIndex pin, int width, int height)
    {
        if (pin == kCapture) {
            m_pControl->SetCaptureFormat(width, height, 30);
        } else {
            m_pControl->SetPreviewFormat(width, height, 30);
        }
    }

    SampleRecorder m_recorders[3];
};

// The required size applies to the next connection: a running connection's
// own type, attached to its samples, is not judged again. A real change is.
TEST_F(SampleHazardsTest, RequiredSizeSetWhileStreamingLeavesTheConnectionRunning)
{
    for (PinIndex pin : {kCapture, kPreview}) {
        SCOPED_TRACE(pin);
        const auto connected = VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720);
        ASSERT_EQ(Connect(pin, connected), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        FormatReports().clear();
        SetRequiredFormat(pin, 640, 480);

        TestSample sample(Pattern(1280 * 720 * 2, 1));
        sample.ForceMediaType(connected.get());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Deliver(pin, &sample), S_OK);
        }
        EXPECT_EQ(m_recorders[pin].Count(), 3u);
        EXPECT_EQ(m_graph.CountEvents(EC_ERRORABORT), 0u);
        EXPECT_TRUE(FormatReports().empty());

        const auto changed = VideoInfo(MEDIASUBTYPE_I420, 1280, 720);
        sample.ForceMediaType(changed.get());
        EXPECT_EQ(Deliver(pin, &sample), VFW_E_INVALIDMEDIATYPE);
        EXPECT_EQ(m_graph.CountEvents(EC_ERRORABORT), 1u);
        EXPECT_EQ(m_recorders[pin].Count(), 3u);

        m_graph.ClearEvents();
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(Source(pin).Pin().DisconnectBoth(), S_OK);
        SetRequiredFormat(pin, 1280, 720);
    }
}

// What a type without a size describes is the connection's required size,
// not one the host set for the next connection.
TEST_F(SampleHazardsTest, ReturnToTheConnectionTypeKeepsItsGeometry)
{
    const auto yv12 = NoFormat(MEDIASUBTYPE_YV12);
    const auto i420 = NoFormat(MEDIASUBTYPE_I420);
    m_pControl->SetCaptureFormat(64, 48, 30);
    ASSERT_EQ(Connect(kCapture, yv12), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    m_pControl->SetCaptureFormat(66, 48, 30);  // a width the re-order cannot place

    TestSample sample(Pattern(64 * 48 * 3 / 2, 3));
    sample.ForceMediaType(i420.get());
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    sample.ForceMediaType(yv12.get());
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    const std::vector<Delivery> deliveries = m_recorders[kCapture].Deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].pointer, sample.data());
    EXPECT_NE(deliveries[1].pointer, sample.data());  // re-ordered, at 64 x 48
    EXPECT_EQ(deliveries[1].bytes.size(), 64u * 48 * 3 / 2);
    ASSERT_FALSE(FormatReports().empty());
    EXPECT_EQ(FormatReports().back().info.width, 64);
}

// An upstream allocator with a prefix, or a parser handing on a sub-buffer,
// may give frames at any address: each is still re-ordered and delivered.
TEST_F(SampleHazardsTest, Yv12FramesAtAnyAddressAreReordered)
{
    m_pControl->SetCaptureFormat(64, 48, 30);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, 64, 48)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const std::vector<BYTE> frame = Pattern(64 * 48 * 3 / 2, 9);
    const std::vector<BYTE> i420 = testsupport::Yv12ToI420(frame, 64, 48);
    std::vector<BYTE> memory(frame.size() + 3);
    for (size_t offset = 0; offset < 4; ++offset) {
        SCOPED_TRACE(offset);
        std::copy(frame.begin(), frame.end(), memory.begin() + offset);
        TestSample sample(memory.data() + offset, static_cast<LONG>(frame.size()));
        EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
        ASSERT_EQ(m_recorders[kCapture].Count(), offset + 1);
        EXPECT_EQ(m_recorders[kCapture].Deliveries().back().bytes, i420);
    }
}

// A required size whose frame a LONG cannot measure is refused, however the
// product of its sides would wrap.
TEST_F(SampleHazardsTest, RequiredSizesBeyondALongAreRefused)
{
    const std::pair<int, int> sizes[] = {{2000000000, 1600000000}, {1800000000, 1800000000}, {65536, 32768}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.first);
        EXPECT_EQ(PlanarFrameBytes(size.first, size.second), 0);
        EXPECT_EQ(Yuy2FrameBytes(size.first, size.second), 0);
        m_pControl->SetCaptureFormat(size.first, size.second, 30);
        EXPECT_EQ(Pin(kCapture)->QueryAccept(NoFormat(MEDIASUBTYPE_YV12).get()), S_FALSE);
        m_pControl->SetPreviewFormat(size.first, size.second, 30);
        EXPECT_EQ(Pin(kPreview)->QueryAccept(VideoInfo(MEDIASUBTYPE_RGB24, size.first, size.second).get()), S_FALSE);
    }
    EXPECT_EQ(PlanarFrameBytes(1280, 720), 1280 * 720 * 3 / 2);
    EXPECT_EQ(Yuy2FrameBytes(1280, -720), 1280 * 720 * 2);
}

// A type change whose buffer cannot be allocated is refused loudly, and the
// pin keeps the type it had; after a restart the stream goes on with it.
TEST_F(SampleHazardsTest, TypeChangeWithoutItsBufferIsRefusedAndTheOldTypeKept)
{
    struct Case {
        PinIndex pin;
        const GUID* connected;
        const GUID* announced;
        LONG width, height;
        size_t bufferBytes;
        size_t announcedBytes;
    };
    const Case cases[] = {
        {kCapture, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_YV12, 1280, 720,
         static_cast<size_t>(CVideoCaptureInputPin::kAssemblyBufferSize), 1280 * 720 * 3 / 2},
        {kPreview, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24, 2560, 1440, 2560 * 1440 * 2, 2560 * 1440 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        SetRequiredFormat(c.pin, c.width, c.height);
        ASSERT_EQ(Connect(c.pin, VideoInfo(*c.connected, c.width, c.height)), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        FormatReports().clear();

        const auto announcedType = VideoInfo(*c.announced, c.width, c.height);
        TestSample announced(Pattern(c.announcedBytes, 2));
        announced.ForceMediaType(announcedType.get());
        rt::native::FailAllocationOfSize(c.bufferBytes);
        EXPECT_EQ(Deliver(c.pin, &announced), E_OUTOFMEMORY);
        rt::native::NeverFailAllocation();
        ASSERT_EQ(m_graph.CountEvents(EC_ERRORABORT), 1u);
        EXPECT_EQ(m_graph.Events()[0].param1, static_cast<LONG_PTR>(E_OUTOFMEMORY));
        EXPECT_TRUE(FormatReports().empty());
        // The stream has failed, visibly, until the filter is stopped.
        TestSample next(Pattern(c.announcedBytes, 3));
        EXPECT_EQ(Deliver(c.pin, &next), VFW_E_RUNTIME_ERROR);
        EXPECT_EQ(m_recorders[c.pin].Count(), 0u);

        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        EXPECT_EQ(Deliver(c.pin, &next), S_OK);
        ASSERT_EQ(m_recorders[c.pin].Count(), 1u);
        EXPECT_EQ(m_recorders[c.pin].Deliveries()[0].pointer, next.data());

        // With memory to be had, the same change is taken.
        EXPECT_EQ(Deliver(c.pin, &announced), S_OK);
        ASSERT_EQ(m_recorders[c.pin].Count(), 2u);
        EXPECT_NE(m_recorders[c.pin].Deliveries()[1].pointer, announced.data());
        EXPECT_EQ(FormatReports().size(), 1u);

        m_graph.ClearEvents();
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(Source(c.pin).Pin().DisconnectBoth(), S_OK);
    }
}

// An upstream filter with samples of its own may report more data than the
// buffer holds. The buffers here are exactly GetSize() bytes, so a read past
// them is caught by the address sanitizer; the host is handed at most that.
TEST_F(SampleHazardsTest, NoPinReadsOrHandsOnMoreThanTheSampleHolds)
{
    struct Case {
        const char* name;
        PinIndex pin;
        testsupport::TestMediaType type;
        const wchar_t* upstream;
        LONG size;
        size_t delivered;  // bytes the host gets (0: nothing)
    };
    const Case cases[] = {
        {"receive", kRecv, VideoInfo(MEDIASUBTYPE_YUY2, 64, 48), L"Source", 1000, 1000},
        {"capture pass-through", kCapture, VideoInfo(MEDIASUBTYPE_I420, 64, 48), L"Source", 1000, 1000},
        {"preview pass-through", kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 64, 48), L"Source", 1000, 1000},
        // The frame needs 64 x 48 x 3/2 bytes; the buffer lacks one.
        {"capture re-order", kCapture, VideoInfo(MEDIASUBTYPE_YV12, 64, 48), L"Source", 64 * 48 * 3 / 2 - 1, 0},
        {"preview conversion", kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 64, 48), L"Source", 64 * 48 * 3 - 1, 0},
        {"device fragment", kCapture, NoFormat(MEDIASUBTYPE_TarvelinEncoded), L"Nubrix AVStream Device", 1000, 1000},
    };
    m_pControl->SetCaptureFormat(64, 48, 30);
    m_pControl->SetPreviewFormat(64, 48, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source(c.pin).SetName(c.upstream);
        ASSERT_EQ(Connect(c.pin, c.type), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        const size_t before = m_recorders[c.pin].Count();
        TestSample sample(Pattern(static_cast<size_t>(c.size), 4));
        sample.ForceLength(c.size + 4096);
        EXPECT_EQ(Deliver(c.pin, &sample), S_OK);
        const std::vector<Delivery> deliveries = m_recorders[c.pin].Deliveries();
        if (c.delivered == 0) {
            EXPECT_EQ(deliveries.size(), before);
        } else {
            ASSERT_EQ(deliveries.size(), before + 1);
            EXPECT_EQ(deliveries.back().bytes, Pattern(c.delivered, 4));
        }
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(Source(c.pin).Pin().DisconnectBoth(), S_OK);
    }
}

// A sample that announces a new type but cannot hand over its copy: its
// bytes are not described by the type the pin streams, so the sample is
// refused with the failure, and so are the samples after it until the pin
// is restarted, as after any failed type change.
TEST_F(SampleHazardsTest, TypeThatCannotBeCopiedRefusesTheSample)
{
    struct Case {
        PinIndex pin;
        const GUID* connected;
        const GUID* announced;
        size_t bytes;
    };
    const Case cases[] = {
        {kCapture, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_YV12, 1280 * 720 * 3 / 2},
        {kPreview, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24, 1280 * 720 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        ASSERT_EQ(Connect(c.pin, VideoInfo(*c.connected, 1280, 720)), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        const auto announced = VideoInfo(*c.announced, 1280, 720);
        TestSample sample(Pattern(c.bytes, 2));
        sample.ForceMediaType(announced.get());
        rt::native::FailTaskMemAllocAfter(0);
        EXPECT_EQ(Deliver(c.pin, &sample), E_OUTOFMEMORY);
        rt::native::FailTaskMemAllocAfter(-1);
        EXPECT_EQ(sample.MediaTypeCopyFailures(), 1);
        TestSample next(Pattern(c.bytes, 3));
        EXPECT_EQ(Deliver(c.pin, &next), VFW_E_RUNTIME_ERROR);
        EXPECT_EQ(m_recorders[c.pin].Count(), 0u);
        EXPECT_EQ(m_graph.CountEvents(EC_ERRORABORT), 1u);
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(Source(c.pin).Pin().DisconnectBoth(), S_OK);
        m_graph.ClearEvents();
    }
}

}  // namespace
