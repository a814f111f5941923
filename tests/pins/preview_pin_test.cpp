// "Preview In" streaming: RGB24 converted into YUY2, everything else as it
// arrives.
#include "tests/pins/pin_fixture.h"

#include "pins/reporting_input_pin.h"

#include "convert/bgr24_to_yuy2.h"
#include "pins/preview_pin.h"

namespace {

using namespace pintest;
using testsupport::TestSample;
using testsupport::VideoInfo;
using testsupport::VideoInfo2;

class PreviewPinTest : public PinFixture {
protected:
    void SetUp() override
    {
        PinFixture::SetUp();
        m_pControl->SetPreviewCallback(SampleRecorder::Callback, &m_recorder);
    }

    // Connects RGB24 at a size and runs the graph.
    void ConnectRgb(LONG width, LONG height)
    {
        // The required size has to be set before connecting, as the pin compares an offer with it.
        // Tests that connect at 1280x720 without this helper rely on the default.
        m_pControl->SetPreviewFormat(width, height, 30);
        ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_RGB24, width, height)), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
    }

    const CReportingInputPin* Reporting() { return static_cast<CReportingInputPin*>(m_pFilter->GetPin(kPreview)); }

    SampleRecorder m_recorder;
};

TEST_F(PreviewPinTest, StoppedFilterRefusesSamples)
{
    ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    TestSample sample(Pattern(16));
    // This pin answers E_FAIL when stopped, unlike the Recv pin, which answers VFW_E_WRONG_STATE.
    EXPECT_EQ(Deliver(kPreview, &sample), E_FAIL);
    EXPECT_EQ(m_recorder.Count(), 0u);
}

TEST_F(PreviewPinTest, Rgb24FrameArrivesAsYuy2FromTheBuffer)
{
    ConnectRgb(1280, 720);
    // 1280 * 720 pixels at 3 bytes make 2,764,800 bytes in; at 2 bytes per pixel the YUY2 frame is
    // 1,843,200 bytes.
    const std::vector<BYTE> frame = Pattern(2764800, 9);
    TestSample sample(frame);
    EXPECT_EQ(Deliver(kPreview, &sample), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    const Delivery delivery = m_recorder.Deliveries()[0];
    // A different pointer shows that the frame was converted into the pin's buffer and not in
    // place.
    EXPECT_NE(delivery.pointer, sample.data());
    std::vector<BYTE> expected(1843200);
    ConvertBgr24ToYuy2(frame.data(), expected.data(), 1280, 720);
    EXPECT_EQ(delivery.bytes, expected);
}

// A format callback that writes into its record changes nothing the pin
// does: here a negated height would flip the frame.
TEST_F(PreviewPinTest, FormatCallbackWritingItsRecordChangesNoConversion)
{
    m_pControl->SetPreviewFormatCallback(
        [](void*, VideoFormatInfo* format, int) {
            format->height = -format->height;
            format->width = 2;
        },
        nullptr);
    ConnectRgb(64, 48);
    EXPECT_EQ(Reporting()->FormatInfo().height, 48);
    const std::vector<BYTE> frame = Pattern(64 * 48 * 3, 4);
    TestSample sample(frame);
    EXPECT_EQ(Deliver(kPreview, &sample), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    std::vector<BYTE> expected(64 * 48 * 2);
    ConvertBgr24ToYuy2(frame.data(), expected.data(), 64, 48);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, expected);
}

TEST_F(PreviewPinTest, OtherLayoutsPassThroughUnchanged)
{
    for (const GUID* subtype : {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YV12}) {
        ASSERT_EQ(Connect(kPreview, VideoInfo2(*subtype, 1280, 720)), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        // 4096 bytes are far less than a frame of any of these layouts, so passing through must
        // not depend on a full frame.
        TestSample sample(Pattern(4096, 1));
        EXPECT_EQ(Deliver(kPreview, &sample), S_OK);
        ASSERT_GT(m_recorder.Count(), 0u);
        // The recorder keeps the deliveries of earlier rounds, so the newest one is at the back.
        EXPECT_EQ(m_recorder.Deliveries().back().pointer, sample.data());
        EXPECT_EQ(m_recorder.Deliveries().back().bytes, Pattern(4096, 1));
        // The pin has to be stopped and free again before the next subtype can connect.
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(m_preview.Pin().DisconnectBoth(), S_OK);
    }
}

TEST_F(PreviewPinTest, ReconnectingWithYuy2StopsConverting)
{
    ConnectRgb(1280, 720);
    ASSERT_EQ(m_pFilter->Stop(), S_OK);
    ASSERT_EQ(m_preview.Pin().DisconnectBoth(), S_OK);
    ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    // Exactly one RGB24 frame in size, so a conversion left on from the first connection would
    // succeed and show up as 1,843,200 bytes and a foreign pointer.
    TestSample sample(Pattern(2764800));
    EXPECT_EQ(Deliver(kPreview, &sample), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.Deliveries()[0].pointer, sample.data());
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes.size(), 2764800u);
}

TEST_F(PreviewPinTest, ShortRgbSampleIsNotDelivered)
{
    ConnectRgb(1280, 720);
    // One byte short of a frame. A row of 1280 pixels takes 3840 bytes, already a multiple of
    // four, so packed and padded sizes are equal and no smaller layout fits. The sample is
    // dropped, yet the source still gets S_OK.
    TestSample sample(Pattern(2764800 - 1));
    EXPECT_EQ(Deliver(kPreview, &sample), S_OK);
    EXPECT_EQ(m_recorder.Count(), 0u);
}

// Rows padded to four bytes, as RGB24 frames normally are, read straight;
// packed rows too, when that is all the sample holds.
TEST_F(PreviewPinTest, PaddedAndPackedRowsOfAnUnalignedWidth)
{
    const LONG width = 1366;
    const LONG height = 4;
    const size_t packedPitch = width * 3;
    // 1366 * 3 is 4098 bytes; adding 3 and clearing the low two bits gives 4100, so each row ends
    // in two bytes of padding.
    const size_t paddedPitch = (packedPitch + 3) & ~size_t{3};
    ConnectRgb(width, height);

    const std::vector<BYTE> packed = Pattern(packedPitch * height, 4);
    // The filler differs from the packed data, so padding read as pixels would shift or colour the
    // result.
    std::vector<BYTE> padded(paddedPitch * height, 0xEE);
    for (LONG row = 0; row < height; ++row) {
        std::copy(packed.begin() + row * packedPitch, packed.begin() + (row + 1) * packedPitch,
                  padded.begin() + row * paddedPitch);
    }
    std::vector<BYTE> expected(static_cast<size_t>(width) * height * 2);
    ConvertBgr24ToYuy2(packed.data(), expected.data(), width, height);

    // The padded sample holds 4 * 4100 = 16400 bytes and the packed one 4 * 4098 = 16392. The
    // second is too short for padded rows, which is how the pin can tell them apart.
    TestSample paddedSample(padded);
    TestSample packedSample(packed);
    EXPECT_EQ(Deliver(kPreview, &paddedSample), S_OK);
    EXPECT_EQ(Deliver(kPreview, &packedSample), S_OK);
    ASSERT_EQ(m_recorder.Count(), 2u);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, expected);
    EXPECT_EQ(m_recorder.Deliveries()[1].bytes, expected);
}

TEST_F(PreviewPinTest, TopDownFrameIsConvertedWithoutAFlip)
{
    const LONG width = 8;
    const LONG height = 6;
    // A negative height marks the rows as stored top-down. At 8 pixels a row is 24 bytes, so
    // padding plays no part here.
    ConnectRgb(width, -height);
    const std::vector<BYTE> topDown = Pattern(width * 3 * height, 2);
    // The same picture stored bottom-up.
    std::vector<BYTE> bottomUp(topDown.size());
    // Row 0 goes to row 5, row 1 to row 4, and so on.
    for (LONG row = 0; row < height; ++row) {
        std::copy(topDown.begin() + row * width * 3, topDown.begin() + (row + 1) * width * 3,
                  bottomUp.begin() + (height - 1 - row) * width * 3);
    }
    std::vector<BYTE> expected(width * height * 2);
    // The converter gets the bottom-up copy with a positive height; from the top-down sample the
    // pin has to reach the same bytes.
    ConvertBgr24ToYuy2(bottomUp.data(), expected.data(), width, height);

    TestSample sample(topDown);
    EXPECT_EQ(Deliver(kPreview, &sample), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, expected);
}

TEST_F(PreviewPinTest, FramesBeyondTheInitialBufferGetABufferOfTheirSize)
{
    ConnectRgb(2560, 1440);
    const std::vector<BYTE> frame = Pattern(2560 * 1440 * 3, 6);
    TestSample sample(frame);
    EXPECT_EQ(Deliver(kPreview, &sample), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    // The converted frame takes 2560 * 1440 * 2 = 7,372,800 bytes, four times that of a 1280x720
    // frame.
    std::vector<BYTE> expected(2560 * 1440 * 2);
    ConvertBgr24ToYuy2(frame.data(), expected.data(), 2560, 1440);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, expected);
}

TEST_F(PreviewPinTest, BufferThatCannotGrowUndoesTheConnection)
{
    m_pControl->SetPreviewFormat(2560, 1440, 30);
    // The failure is tied to the exact size of the converted frame, so allocations of other sizes
    // made while connecting still succeed.
    rt::native::FailAllocationOfSize(2560 * 1440 * 2);
    EXPECT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 2560, 1440)), E_OUTOFMEMORY);
    // Both ends are checked, since a connection undone on one side alone would leave the source
    // believing it is connected.
    EXPECT_FALSE(m_preview.Pin().IsConnected());
    IPin* pPeer = nullptr;
    EXPECT_EQ(Pin(kPreview)->ConnectedTo(&pPeer), VFW_E_NOT_CONNECTED);
}

TEST_F(PreviewPinTest, FlushAndCallbackRules)
{
    ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    TestSample sample(Pattern(64));
    EXPECT_EQ(Pin(kPreview)->BeginFlush(), S_OK);
    EXPECT_EQ(Deliver(kPreview, &sample), S_FALSE);
    EXPECT_EQ(Pin(kPreview)->EndFlush(), S_OK);
    EXPECT_EQ(m_recorder.Count(), 0u);
    EXPECT_EQ(Deliver(kPreview, &sample), S_OK);
    EXPECT_EQ(m_recorder.Count(), 1u);
    m_pControl->SetPreviewCallback(SampleRecorder::Callback, nullptr);
    EXPECT_EQ(Deliver(kPreview, &sample), S_OK);
    EXPECT_EQ(m_recorder.Count(), 1u);
}

TEST_F(PreviewPinTest, SampleWithANewTypeActsAsANewConnection)
{
    ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const std::vector<BYTE> frame = Pattern(2764800, 8);
    TestSample rgb(frame);
    const auto rgbType = VideoInfo(MEDIASUBTYPE_RGB24, 1280, 720);
    // The type travels with the sample. The pin has to take it over before handling the data, so
    // this very frame is already converted.
    rgb.ForceMediaType(rgbType.get());
    EXPECT_EQ(Deliver(kPreview, &rgb), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes.size(), 1843200u);

    // The same bytes announced as YUY2 must come through untouched, which shows that conversion is
    // switched off again as well as on.
    TestSample yuy2(frame);
    const auto yuy2Type = VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720);
    yuy2.ForceMediaType(yuy2Type.get());
    EXPECT_EQ(Deliver(kPreview, &yuy2), S_OK);
    ASSERT_EQ(m_recorder.Count(), 2u);
    EXPECT_EQ(m_recorder.Deliveries()[1].pointer, yuy2.data());
}

}  // namespace
