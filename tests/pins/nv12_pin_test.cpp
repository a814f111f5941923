// NV12 on the three pins: "Capture In" converts it into I420 (and reports
// I420) unless the encoder device sends it, "Recv In" hands it on at any
// size, "Preview In" refuses it.
#include "tests/pins/pin_fixture.h"

#include "pins/media_rules.h"

#include <cstring>

namespace {

using namespace pintest;
using testsupport::Mpeg2Video;
using testsupport::NoFormat;
using testsupport::TestMediaType;
using testsupport::TestSample;
using testsupport::VideoInfo;
using testsupport::VideoInfo2;

const wchar_t kDeviceName[] = L"Nubrix AVStream Device";

// The I420 frame of a whole NV12 frame, written out plainly: the luma bytes,
// then every first byte of the pairs, then every second byte.
std::vector<BYTE> PlainI420(const std::vector<BYTE>& nv12, LONG width, LONG height)
{
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = luma / 4;
    std::vector<BYTE> i420(nv12.begin(), nv12.begin() + luma);
    for (size_t i = 0; i < chroma; ++i) {
        i420.push_back(nv12[luma + 2 * i]);
    }
    for (size_t i = 0; i < chroma; ++i) {
        i420.push_back(nv12[luma + 2 * i + 1]);
    }
    return i420;
}

size_t FrameBytes(LONG width, LONG height) { return static_cast<size_t>(width) * height * 3 / 2; }

class Nv12PinTest : public PinFixture {
protected:
    void SetUp() override
    {
        PinFixture::SetUp();
        m_pControl->SetCaptureCallback(SampleRecorder::Callback, &m_capture_recorder);
        m_pControl->SetRecvCallback(SampleRecorder::Callback, &m_recv_recorder);
        m_pControl->SetCaptureFormatCallback(RecordFormat, nullptr);
    }

    SampleRecorder m_capture_recorder;
    SampleRecorder m_recv_recorder;
};

struct AcceptanceCase {
    const char* what;
    PinIndex pin;
    LONG required[2];  // SetCaptureFormat first; zeros: the default 1280x720
    TestMediaType type;
    HRESULT expected;
};

TEST_F(Nv12PinTest, AcceptedAtTheRequiredSizeOnCaptureAnySizeOnRecvNeverOnPreview)
{
    const AcceptanceCase cases[] = {
        {"capture, VideoInfo", kCapture, {}, VideoInfo(MEDIASUBTYPE_NV12, 1280, 720), S_OK},
        {"capture, VideoInfo2", kCapture, {}, VideoInfo2(MEDIASUBTYPE_NV12, 1280, 720), S_OK},
        {"capture, no format: the required size", kCapture, {}, NoFormat(MEDIASUBTYPE_NV12), S_OK},
        {"capture, MPEG-2 at the size", kCapture, {}, Mpeg2Video(MEDIASUBTYPE_NV12, 1280, 720), S_OK},
        {"capture, another size", kCapture, {}, VideoInfo(MEDIASUBTYPE_NV12, 640, 480), E_NOTIMPL},
        {"capture, top-down height", kCapture, {}, VideoInfo(MEDIASUBTYPE_NV12, 1280, -720), E_NOTIMPL},
        {"capture, other format type", kCapture, {}, NoFormat(MEDIASUBTYPE_NV12, GUID_NULL), E_NOTIMPL},
        {"capture, short block", kCapture, {}, VideoInfo(MEDIASUBTYPE_NV12, 1280, 720).WithFormatLength(87), E_NOTIMPL},
        {"capture, audio major type",
         kCapture,
         {},
         VideoInfo(MEDIASUBTYPE_NV12, 1280, 720).WithMajorType(MEDIATYPE_Audio),
         E_INVALIDARG},
        // The geometry the conversion places: a width that is a multiple of 4, an even height.
        {"capture 1282x720", kCapture, {1282, 720}, VideoInfo(MEDIASUBTYPE_NV12, 1282, 720), E_NOTIMPL},
        {"capture 1280x721", kCapture, {1280, 721}, VideoInfo(MEDIASUBTYPE_NV12, 1280, 721), E_NOTIMPL},
        {"capture 6x4, no format", kCapture, {6, 4}, NoFormat(MEDIASUBTYPE_NV12), E_NOTIMPL},
        {"capture 8x2", kCapture, {8, 2}, VideoInfo(MEDIASUBTYPE_NV12, 8, 2), S_OK},
        {"capture 4x2, no format", kCapture, {4, 2}, NoFormat(MEDIASUBTYPE_NV12), S_OK},
        {"recv 176x144, VideoInfo", kRecv, {}, VideoInfo(MEDIASUBTYPE_NV12, 176, 144), S_OK},
        {"recv 1280x720, VideoInfo2", kRecv, {}, VideoInfo2(MEDIASUBTYPE_NV12, 1280, 720), S_OK},
        {"recv odd size", kRecv, {}, VideoInfo(MEDIASUBTYPE_NV12, 175, 143), S_OK},
        {"recv short block", kRecv, {}, VideoInfo(MEDIASUBTYPE_NV12, 1, 1).WithFormatLength(4), S_OK},
        {"recv no format", kRecv, {}, NoFormat(MEDIASUBTYPE_NV12), E_NOTIMPL},
        {"recv MPEG-2", kRecv, {}, Mpeg2Video(MEDIASUBTYPE_NV12, 176, 144), E_NOTIMPL},
        {"preview at its size", kPreview, {}, VideoInfo(MEDIASUBTYPE_NV12, 1280, 720), E_INVALIDARG},
        {"preview, VideoInfo2", kPreview, {}, VideoInfo2(MEDIASUBTYPE_NV12, 1280, 720), E_INVALIDARG},
    };
    for (const AcceptanceCase& c : cases) {
        const LONG width = c.required[0] ? c.required[0] : 1280;
        const LONG height = c.required[0] ? c.required[1] : 720;
        ASSERT_EQ(m_pControl->SetCaptureFormat(width, height, 30), S_OK);
        CBasePin* pPin = m_pFilter->GetPin(c.pin);
        EXPECT_EQ(pPin->CheckMediaType(static_cast<const CMediaType*>(c.type.get())), c.expected) << c.what;
        EXPECT_EQ(Pin(c.pin)->QueryAccept(c.type.get()), c.expected == S_OK ? S_OK : S_FALSE) << c.what;
        const HRESULT connection = c.expected == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : c.expected;
        EXPECT_EQ(Connect(c.pin, c.type), connection) << c.what;
        if (Source(c.pin).Pin().IsConnected()) {
            ASSERT_EQ(Source(c.pin).Pin().DisconnectBoth(), S_OK) << c.what;
        }
    }
}

struct CaptureCase {
    const char* what;
    TestMediaType type;
    LONG width, height;       // required, and the frame's
    LONG rate;                // reported
    size_t sampleBytes;       // 0: the frame exactly
    size_t addressPastAlign;  // the sample's bytes start this far past a multiple of 8
};

// The host gets the plainly converted frame from the pin's buffer, whatever
// the sample's length beyond the frame or its address; the report says I420.
TEST_F(Nv12PinTest, CaptureDeliversEachWholeFrameAsI420)
{
    const CaptureCase cases[] = {
        {"1280x720 VideoInfo", VideoInfo(MEDIASUBTYPE_NV12, 1280, 720), 1280, 720, 30, 0, 0},
        {"1920x1080 VideoInfo2 at 25", VideoInfo2(MEDIASUBTYPE_NV12, 1920, 1080, 400000), 1920, 1080, 25, 0, 0},
        {"64x48 from a longer sample", VideoInfo(MEDIASUBTYPE_NV12, 64, 48), 64, 48, 30, 64 * 48 * 2, 0},
        {"4x2, the smallest", VideoInfo(MEDIASUBTYPE_NV12, 4, 2), 4, 2, 30, 0, 0},
        {"68x6 at an odd address", VideoInfo(MEDIASUBTYPE_NV12, 68, 6), 68, 6, 30, 0, 3},
        {"100x2 no format at 30", NoFormat(MEDIASUBTYPE_NV12), 100, 2, 30, 0, 1},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(m_pControl->SetCaptureFormat(c.width, c.height, 30), S_OK);
        FormatReports().clear();
        ASSERT_EQ(Connect(kCapture, c.type), S_OK);
        ASSERT_EQ(FormatReports().size(), 1u);
        const VideoFormatInfo& report = FormatReports().back().info;
        EXPECT_TRUE(IsEqualGUID(report.subtype, MEDIASUBTYPE_I420));
        EXPECT_TRUE(IsEqualGUID(report.majortype, MEDIATYPE_Video));
        EXPECT_EQ(report.width, c.width);
        EXPECT_EQ(report.height, c.height);
        EXPECT_EQ(report.frameRate, c.rate);

        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        const size_t frameBytes = FrameBytes(c.width, c.height);
        const size_t sampleBytes = c.sampleBytes ? c.sampleBytes : frameBytes;
        std::vector<BYTE> storage(sampleBytes + 8 + c.addressPastAlign);
        BYTE* memory = storage.data() + (8 - reinterpret_cast<uintptr_t>(storage.data()) % 8) % 8 + c.addressPastAlign;
        const std::vector<BYTE> bytes = Pattern(sampleBytes, 13);
        std::memcpy(memory, bytes.data(), bytes.size());
        TestSample sample(memory, static_cast<LONG>(sampleBytes));
        const size_t before = m_capture_recorder.Count();
        EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
        ASSERT_EQ(m_capture_recorder.Count(), before + 1);
        const Delivery delivery = m_capture_recorder.Deliveries().back();
        EXPECT_NE(delivery.pointer, sample.data());
        EXPECT_EQ(delivery.bytes, PlainI420(bytes, c.width, c.height));
        // The sample is only read.
        EXPECT_EQ(std::vector<BYTE>(memory, memory + sampleBytes), bytes);
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(m_capture.Pin().DisconnectBoth(), S_OK);
    }
}

// Only a sample that holds the whole frame is converted; a shorter one is
// not delivered, and the pin goes on with the next whole frame.
TEST_F(Nv12PinTest, CaptureDeliversNoShortSample)
{
    ASSERT_EQ(m_pControl->SetCaptureFormat(64, 48, 30), S_OK);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_NV12, 64, 48)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const size_t frame = FrameBytes(64, 48);
    for (const size_t length : {frame - 1, frame / 2, size_t{64 * 48}, size_t{1}}) {
        TestSample shortSample(Pattern(length, 2));
        EXPECT_EQ(Deliver(kCapture, &shortSample), S_OK) << length;
    }
    EXPECT_EQ(m_capture_recorder.Count(), 0u);
    // A sample whose buffer holds the frame but whose actual length does not.
    TestSample cut(Pattern(frame, 4));
    cut.ForceLength(static_cast<LONG>(frame - 2));
    EXPECT_EQ(Deliver(kCapture, &cut), S_OK);
    EXPECT_EQ(m_capture_recorder.Count(), 0u);
    TestSample whole(Pattern(frame, 5));
    EXPECT_EQ(Deliver(kCapture, &whole), S_OK);
    ASSERT_EQ(m_capture_recorder.Count(), 1u);
    EXPECT_EQ(m_capture_recorder.Deliveries()[0].bytes, PlainI420(Pattern(frame, 5), 64, 48));
}

// From the encoder device NV12 is handed on as it came and reported as NV12,
// at connection and when a sample announces it.
TEST_F(Nv12PinTest, DeviceNv12IsHandedOnAndReportedAsItCame)
{
    ASSERT_EQ(m_pControl->SetCaptureFormat(64, 48, 30), S_OK);
    m_capture.SetName(kDeviceName);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_NV12, 64, 48)), S_OK);
    EXPECT_TRUE(m_pFilter->IsEncoderDevice());
    ASSERT_EQ(FormatReports().size(), 1u);
    EXPECT_TRUE(IsEqualGUID(FormatReports().back().info.subtype, MEDIASUBTYPE_NV12));
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const std::vector<BYTE> frame = Pattern(FrameBytes(64, 48), 7);
    TestSample sample(frame);
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    ASSERT_EQ(m_capture_recorder.Count(), 1u);
    EXPECT_EQ(m_capture_recorder.Deliveries()[0].bytes, frame);
    // Its units need not be frames: a shorter one is handed on too.
    TestSample fragment(Pattern(100, 8));
    EXPECT_EQ(Deliver(kCapture, &fragment), S_OK);
    ASSERT_EQ(m_capture_recorder.Count(), 2u);
    EXPECT_EQ(m_capture_recorder.Deliveries()[1].bytes, Pattern(100, 8));

    ASSERT_EQ(m_pFilter->Stop(), S_OK);
    ASSERT_EQ(m_capture.Pin().DisconnectBoth(), S_OK);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_I420, 64, 48)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const auto nv12 = VideoInfo(MEDIASUBTYPE_NV12, 64, 48);
    TestSample announcing(frame);
    announcing.ForceMediaType(nv12.get());
    EXPECT_EQ(Deliver(kCapture, &announcing), S_OK);
    EXPECT_TRUE(IsEqualGUID(FormatReports().back().info.subtype, MEDIASUBTYPE_NV12));
    ASSERT_EQ(m_capture_recorder.Count(), 3u);
    EXPECT_EQ(m_capture_recorder.Deliveries()[2].bytes, frame);
}

// A sample announcing NV12 in the middle of a stream turns the conversion on
// and is reported as I420; one announcing another type turns it off.
TEST_F(Nv12PinTest, SampleAnnouncingNv12ActsAsANewConnection)
{
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_I420, 1280, 720)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const std::vector<BYTE> frame = Pattern(FrameBytes(1280, 720), 5);

    TestSample nv12(frame);
    const auto nv12Type = VideoInfo(MEDIASUBTYPE_NV12, 1280, 720, 400000);
    nv12.ForceMediaType(nv12Type.get());
    EXPECT_EQ(Deliver(kCapture, &nv12), S_OK);
    ASSERT_EQ(FormatReports().size(), 2u);
    EXPECT_TRUE(IsEqualGUID(FormatReports().back().info.subtype, MEDIASUBTYPE_I420));
    EXPECT_EQ(FormatReports().back().info.frameRate, 25);
    ASSERT_EQ(m_capture_recorder.Count(), 1u);
    EXPECT_EQ(m_capture_recorder.Deliveries()[0].bytes, PlainI420(frame, 1280, 720));

    // The next samples of the stream carry no type and are converted too.
    TestSample next(frame);
    EXPECT_EQ(Deliver(kCapture, &next), S_OK);
    ASSERT_EQ(m_capture_recorder.Count(), 2u);
    EXPECT_EQ(m_capture_recorder.Deliveries()[1].bytes, PlainI420(frame, 1280, 720));

    // YV12 next: re-ordered, not converted as NV12.
    TestSample yv12(frame);
    const auto yv12Type = VideoInfo(MEDIASUBTYPE_YV12, 1280, 720);
    yv12.ForceMediaType(yv12Type.get());
    EXPECT_EQ(Deliver(kCapture, &yv12), S_OK);
    ASSERT_EQ(m_capture_recorder.Count(), 3u);
    EXPECT_EQ(m_capture_recorder.Deliveries()[2].bytes, testsupport::Yv12ToI420(frame, 1280, 720));

    // And I420: handed on from the sample.
    TestSample i420(frame);
    const auto i420Type = VideoInfo(MEDIASUBTYPE_I420, 1280, 720);
    i420.ForceMediaType(i420Type.get());
    EXPECT_EQ(Deliver(kCapture, &i420), S_OK);
    ASSERT_EQ(m_capture_recorder.Count(), 4u);
    EXPECT_EQ(m_capture_recorder.Deliveries()[3].pointer, i420.data());
}

// An announced NV12 type without a size takes the size in force at
// connection; one the conversion cannot place stops the stream.
TEST_F(Nv12PinTest, AnnouncedNv12ThatCannotBePlacedStopsTheStream)
{
    ASSERT_EQ(m_pControl->SetCaptureFormat(1282, 720, 30), S_OK);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_I420, 1282, 720)), S_OK);
    // The type itself passes the check at the size now required.
    ASSERT_EQ(m_pControl->SetCaptureFormat(1280, 720, 30), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const size_t reports = FormatReports().size();
    TestSample sample(Pattern(FrameBytes(1282, 720), 1));
    const auto noSize = NoFormat(MEDIASUBTYPE_NV12);
    sample.ForceMediaType(noSize.get());
    EXPECT_EQ(Deliver(kCapture, &sample), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(m_graph.CountEvents(EC_ERRORABORT), 1u);
    EXPECT_EQ(FormatReports().size(), reports);
    EXPECT_EQ(m_capture_recorder.Count(), 0u);
}

// "Recv In" hands NV12 of any size on unchanged, from the sample's memory.
TEST_F(Nv12PinTest, RecvHandsNv12OnUnchanged)
{
    const struct {
        TestMediaType type;
        size_t bytes;
    } cases[] = {
        {VideoInfo(MEDIASUBTYPE_NV12, 176, 144), FrameBytes(176, 144)},
        {VideoInfo2(MEDIASUBTYPE_NV12, 175, 143), 175 * 143 + 88 * 72 * 2},
        {VideoInfo(MEDIASUBTYPE_NV12, 1920, 1080), 100},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Connect(kRecv, c.type), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        TestSample sample(Pattern(c.bytes, 9));
        EXPECT_EQ(Deliver(kRecv, &sample), S_OK);
        ASSERT_GT(m_recv_recorder.Count(), 0u);
        const Delivery last = m_recv_recorder.Deliveries().back();
        EXPECT_EQ(last.pointer, sample.data());
        EXPECT_EQ(last.bytes, Pattern(c.bytes, 9));
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(m_recv.Pin().DisconnectBoth(), S_OK);
    }
    EXPECT_EQ(m_recv_recorder.Count(), 3u);
    EXPECT_TRUE(FormatReports().empty());
}

}  // namespace
