// Which media types each pin accepts, and with which answer.
#include "tests/pins/pin_fixture.h"

#include "pins/media_rules.h"

namespace {

using namespace pintest;
using testsupport::Mpeg2Video;
using testsupport::NoFormat;
using testsupport::TestMediaType;
using testsupport::VideoInfo;
using testsupport::VideoInfo2;

// Tables of media types are offered to the filter's pins, and each row states the exact HRESULT
// expected. The fixture's Check asks every row twice, once at the pin class for the precise code
// and once through IPin for the plain yes or no that a connecting filter sees. The required size
// is that of a new filter unless a test changes it through m_pControl before its table runs. Later
// tests look at what a real connection attempt returns and at the conversion of a frame duration
// into a rate.
struct AcceptanceCase {
    const char* what;
    PinIndex pin;
    TestMediaType type;
    HRESULT expected;
};

class AcceptanceTest : public PinFixture {
protected:
    // Uses non-fatal expectations, so one wrong row does not hide the rest, and prints the row's
    // text to identify it.
    void Check(const std::vector<AcceptanceCase>& cases)
    {
        for (const AcceptanceCase& c : cases) {
            CBasePin* pPin = m_pFilter->GetPin(c.pin);
            // The direct call keeps refusals apart that QueryAccept merges: E_INVALIDARG and
            // E_NOTIMPL both become S_FALSE there.
            EXPECT_EQ(pPin->CheckMediaType(static_cast<const CMediaType*>(c.type.get())), c.expected) << c.what;
            // Through IPin::QueryAccept a refusal is S_FALSE.
            EXPECT_EQ(Pin(c.pin)->QueryAccept(c.type.get()), c.expected == S_OK ? S_OK : S_FALSE) << c.what;
        }
    }
};

TEST_F(AcceptanceTest, NullTypeIsAPointerError)
{
    // Covers the pin indexes 0, 1 and 2, and both calls must notice the null before reading the
    // type.
    for (int pin = 0; pin < 3; ++pin) {
        CBasePin* pPin = m_pFilter->GetPin(pin);
        EXPECT_EQ(pPin->CheckMediaType(nullptr), E_POINTER);
        EXPECT_EQ(pPin->SetMediaType(nullptr), E_POINTER);
    }
}

// No size is set here, so 1280x720 is the size in force. A subtype or major type the pin does not
// take gives E_INVALIDARG, while a wrong size or an unusable format block gives E_NOTIMPL. An
// unknown format type depends on the subtype: E_INVALIDARG for the encoded stream, E_NOTIMPL for a
// raw one. The block lengths 87 and 111 are one byte less than VIDEOINFOHEADER (88) and
// VIDEOINFOHEADER2 (112).
TEST_F(AcceptanceTest, CapturePin)
{
    // Serves as the base for several rows, which change its major type or block length; it is
    // const, so the rows do not affect each other.
    const TestMediaType encoded = VideoInfo2(MEDIASUBTYPE_TarvelinEncoded, 1280, 720);
    Check({
        {"encoded, VideoInfo2", kCapture, encoded, S_OK},
        {"encoded, VideoInfo", kCapture, VideoInfo(MEDIASUBTYPE_TarvelinEncoded, 1280, 720), S_OK},
        {"encoded, no format", kCapture, NoFormat(MEDIASUBTYPE_TarvelinEncoded), S_OK},
        {"encoded, MPEG-2", kCapture, Mpeg2Video(MEDIASUBTYPE_TarvelinEncoded, 1280, 720), S_OK},
        {"encoded, VideoInfo of another size", kCapture, VideoInfo(MEDIASUBTYPE_TarvelinEncoded, 640, 480), E_NOTIMPL},
        {"encoded, MPEG-2 of another size", kCapture, Mpeg2Video(MEDIASUBTYPE_TarvelinEncoded, 1280, 721), E_NOTIMPL},
        {"encoded, other format type", kCapture, NoFormat(MEDIASUBTYPE_TarvelinEncoded, GUID_NULL), E_INVALIDARG},
        {"I420", kCapture, VideoInfo(MEDIASUBTYPE_I420, 1280, 720), S_OK},
        {"YV12, VideoInfo2", kCapture, VideoInfo2(MEDIASUBTYPE_YV12, 1280, 720), S_OK},
        {"YUY2", kCapture, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720), S_OK},
        {"RGB24", kCapture, VideoInfo(MEDIASUBTYPE_RGB24, 1280, 720), S_OK},
        {"raw, no format: no size needed", kCapture, NoFormat(MEDIASUBTYPE_YUY2), S_OK},
        {"raw, other format type", kCapture, NoFormat(MEDIASUBTYPE_I420, GUID_NULL), E_NOTIMPL},
        {"top-down height", kCapture, VideoInfo(MEDIASUBTYPE_I420, 1280, -720), E_NOTIMPL},
        {"RGB32", kCapture, VideoInfo(MEDIASUBTYPE_RGB32, 1280, 720), E_INVALIDARG},
        {"audio major type", kCapture, encoded.WithMajorType(MEDIATYPE_Audio), E_INVALIDARG},
        {"short VideoInfo block", kCapture, VideoInfo(MEDIASUBTYPE_I420, 1280, 720).WithFormatLength(87), E_NOTIMPL},
        {"short VideoInfo2 block", kCapture, encoded.WithFormatLength(111), E_NOTIMPL},
        {"absent block", kCapture, VideoInfo(MEDIASUBTYPE_I420, 1280, 720).WithoutFormatPointer(), E_NOTIMPL},
    });
}

// Stricter than the capture pin about the format: a type without one is refused, because the size
// must be present and equal to 1280x720. It is wider in one subtype, RGB32, and does not take the
// encoded stream at all.
TEST_F(AcceptanceTest, PreviewPin)
{
    Check({
        {"RGB24 at the default size", kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 1280, 720), S_OK},
        {"height 721", kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 1280, 721), E_NOTIMPL},
        {"height -720", kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 1280, -720), E_NOTIMPL},
        {"no format", kPreview, NoFormat(MEDIASUBTYPE_RGB24), E_NOTIMPL},
        {"RGB32 in VideoInfo2", kPreview, VideoInfo2(MEDIASUBTYPE_RGB32, 1280, 720), S_OK},
        {"YV12", kPreview, VideoInfo(MEDIASUBTYPE_YV12, 1280, 720), S_OK},
        {"I420", kPreview, VideoInfo(MEDIASUBTYPE_I420, 1280, 720), S_OK},
        {"YUY2", kPreview, VideoInfo2(MEDIASUBTYPE_YUY2, 1280, 720), S_OK},
        {"RGB555", kPreview, VideoInfo(MEDIASUBTYPE_RGB555, 1280, 720), E_INVALIDARG},
        {"UYVY", kPreview, VideoInfo(MEDIASUBTYPE_UYVY, 1280, 720), E_INVALIDARG},
        {"encoded", kPreview, VideoInfo(MEDIASUBTYPE_TarvelinEncoded, 1280, 720), E_INVALIDARG},
        {"MPEG-2 format", kPreview, Mpeg2Video(MEDIASUBTYPE_I420, 1280, 720), E_NOTIMPL},
        {"short block", kPreview, VideoInfo(MEDIASUBTYPE_I420, 1280, 720).WithFormatLength(87), E_NOTIMPL},
        {"absent block", kPreview, VideoInfo(MEDIASUBTYPE_I420, 1280, 720).WithoutFormatPointer(), E_NOTIMPL},
    });
}

TEST_F(AcceptanceTest, PreviewPinFollowsTheRequiredFormat)
{
    // The new requirement applies to the next question at once, without any connection in between,
    // and it replaces the old size instead of adding to it.
    ASSERT_EQ(m_pControl->SetPreviewFormat(640, 480, 25), S_OK);
    Check({
        {"old size", kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720), E_NOTIMPL},
        {"new size", kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 640, 480), S_OK},
    });
    // An RGB24 width that cannot be converted is refused even when required.
    ASSERT_EQ(m_pControl->SetPreviewFormat(641, 480, 25), S_OK);
    // Both rows match the required 641x480, so the size is not what separates them: RGB24 is
    // refused at this width and I420 is accepted.
    Check({
        {"odd RGB24 width", kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 641, 480), E_NOTIMPL},
        {"odd YUY2 width passes through", kPreview, VideoInfo(MEDIASUBTYPE_I420, 641, 480), S_OK},
    });
    // The required height may be negative: top-down frames then match.
    ASSERT_EQ(m_pControl->SetPreviewFormat(1280, -720, 30), S_OK);
    // The sign is part of the comparison. With a required height of 720 the same type is refused,
    // as the preview table shows.
    Check({{"top-down RGB24", kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 1280, -720), S_OK}});
}

// The format type must be one of the two video info kinds, but the block behind it is not needed:
// a length of 4 or a missing pointer still gets S_OK. The RGB subtypes are refused with
// E_INVALIDARG, whatever their size.
TEST_F(AcceptanceTest, RecvPinTakesAnySize)
{
    Check({
        {"YV12 176x144 in VideoInfo2", kRecv, VideoInfo2(MEDIASUBTYPE_YV12, 176, 144), S_OK},
        {"YV12 1280x720", kRecv, VideoInfo(MEDIASUBTYPE_YV12, 1280, 720), S_OK},
        {"I420 with a short block", kRecv, VideoInfo(MEDIASUBTYPE_I420, 1, 1).WithFormatLength(4), S_OK},
        {"YUY2 without a block", kRecv, VideoInfo(MEDIASUBTYPE_YUY2, 1, 1).WithoutFormatPointer(), S_OK},
        {"RGB24", kRecv, VideoInfo(MEDIASUBTYPE_RGB24, 176, 144), E_INVALIDARG},
        {"RGB32", kRecv, VideoInfo2(MEDIASUBTYPE_RGB32, 176, 144), E_INVALIDARG},
        {"audio major type", kRecv, VideoInfo(MEDIASUBTYPE_I420, 176, 144).WithMajorType(MEDIATYPE_Audio),
         E_INVALIDARG},
        {"no format", kRecv, NoFormat(MEDIASUBTYPE_I420), E_NOTIMPL},
        {"MPEG-2 format", kRecv, Mpeg2Video(MEDIASUBTYPE_I420, 176, 144), E_NOTIMPL},
        {"null format type", kRecv, NoFormat(MEDIASUBTYPE_I420, GUID_NULL), E_NOTIMPL},
    });
}

// A refusal with E_INVALIDARG reaches the connecting side as VFW_E_TYPE_NOT_ACCEPTED, while
// E_NOTIMPL arrives unchanged. The same bad types as in the tables are used, so only the mapping
// is new.
TEST_F(AcceptanceTest, ConnectionSeesRefusalsAsTheBaseMapsThem)
{
    EXPECT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_RGB24, 176, 144)), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(Connect(kRecv, NoFormat(MEDIASUBTYPE_I420)), E_NOTIMPL);
    EXPECT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 640, 480)), E_NOTIMPL);
    // A refused attempt must leave the source side unconnected too, or the later attempt on the
    // same pin could not succeed.
    EXPECT_FALSE(m_recv.Pin().IsConnected());
    EXPECT_FALSE(m_preview.Pin().IsConnected());

    // Connections are made only while stopped.
    ASSERT_EQ(m_pFilter->Pause(), S_OK);
    // The type is one the pin accepts, so the answer comes from the filter's state alone; after
    // Stop the same call succeeds.
    EXPECT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_I420, 176, 144)), VFW_E_NOT_STOPPED);
    ASSERT_EQ(m_pFilter->Stop(), S_OK);
    ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_I420, 176, 144)), S_OK);
    // A fresh source with a free pin, so that the refusal can only be about the input pin that is
    // already taken.
    testsupport::TestSourceFilter other;
    EXPECT_EQ(other.Pin().ConnectTo(Pin(kRecv), VideoInfo(MEDIASUBTYPE_I420, 176, 144).get()), VFW_E_ALREADY_CONNECTED);
}

// A duration counts units of 100 ns, so the rate is 10,000,000 divided by it, without the
// fraction. 333667 gives 29.97 and therefore 29, 166833 gives 59.94 and therefore 59, and anything
// longer than one second gives 0.
TEST(FrameRateTest, WholeFramesPerSecondTruncated)
{
    struct Case {
        REFERENCE_TIME duration;
        LONG rate;
    };
    const Case cases[] = {{333333, 30},  {333667, 29},  {400000, 25}, {166833, 59},
                          {20000000, 0}, {10000001, 0}, {1, 10000000}};
    for (const Case& c : cases) {
        EXPECT_EQ(FrameRateFromDuration(c.duration), c.rate) << c.duration;
    }
}

}  // namespace
