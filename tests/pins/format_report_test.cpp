// The format record reported at each newly set media type.
#include "tests/pins/pin_fixture.h"

#include "pins/capture_pin.h"
#include "pins/media_rules.h"
#include "pins/preview_pin.h"

#include <cstddef>
#include <cstring>

namespace {

using namespace pintest;
using testsupport::Mpeg2Video;
using testsupport::NoFormat;
using testsupport::TestMediaType;
using testsupport::VideoInfo;
using testsupport::VideoInfo2;

// Checks the record that the capture and preview pins fill in when a media type is set and then
// hand to the registered format callback. SetUp registers RecordFormat for both pins with a
// different context address, so a report shows which pin it came from. A test sets a type through
// a full connection, directly with Set, or on a delivered sample, and reads the newest entry of
// the global report list through Last. The base SetUp has to run first, because it creates the
// filter and empties that list.
class FormatReportTest : public PinFixture {
protected:
    void SetUp() override
    {
        PinFixture::SetUp();
        m_pControl->SetCaptureFormatCallback(RecordFormat, &m_captureContext);
        m_pControl->SetPreviewFormatCallback(RecordFormat, &m_previewContext);
    }

    // The downcast is unchecked, so the index has to name a pin derived from CReportingInputPin;
    // the tests here pass kCapture and kPreview.
    CReportingInputPin* Reporting(PinIndex pin) { return static_cast<CReportingInputPin*>(m_pFilter->GetPin(pin)); }

    // Calls the pin directly, with no source and no ConnectTo, so one pin can be given several
    // types in a row without disconnecting.
    HRESULT Set(PinIndex pin, const TestMediaType& mt)
    {
        return Reporting(pin)->SetMediaType(static_cast<const CMediaType*>(mt.get()));
    }

    // The reference points into the global vector, so the next report or a clear invalidates it.
    // Call it again after each Set.
    const FormatReport& Last()
    {
        EXPECT_FALSE(FormatReports().empty());
        return FormatReports().back();
    }

    // Just the addresses of these two matter, as contexts to compare; their values are never read.
    int m_captureContext = 0;
    int m_previewContext = 0;
};

TEST_F(FormatReportTest, RecordLayoutIs44PackedBytes)
{
    static_assert(sizeof(VideoFormatInfo) == 44, "record size");
    static_assert(offsetof(VideoFormatInfo, width) == 0, "width");
    static_assert(offsetof(VideoFormatInfo, height) == 4, "height");
    static_assert(offsetof(VideoFormatInfo, frameRate) == 8, "frameRate");
    static_assert(offsetof(VideoFormatInfo, majortype) == 12, "majortype");
    static_assert(offsetof(VideoFormatInfo, subtype) == 28, "subtype");

    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720, 333333)), S_OK);
    ASSERT_EQ(FormatReports().size(), 1u);
    const FormatReport& report = Last();
    EXPECT_EQ(report.size, 44);
    EXPECT_EQ(report.context, &m_captureContext);
    // The callback is handed a record of its own, not the pin's.
    EXPECT_NE(report.pointer, &Reporting(kCapture)->FormatInfo());
    BYTE bytes[44];
    std::memcpy(bytes, &report.info, sizeof(bytes));
    LONG width, height, rate;
    std::memcpy(&width, bytes + 0, 4);
    std::memcpy(&height, bytes + 4, 4);
    std::memcpy(&rate, bytes + 8, 4);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    EXPECT_EQ(rate, 30);
    EXPECT_EQ(std::memcmp(bytes + 12, &MEDIATYPE_Video, 16), 0);
    EXPECT_EQ(std::memcmp(bytes + 28, &MEDIASUBTYPE_YUY2, 16), 0);
}

TEST_F(FormatReportTest, SizeAndRateByFormatType)
{
    // The last two cases below have no size or rate the pin uses and must report these values. The
    // case before them leaves a rate of 0, so 24 cannot be left over from it.
    m_pControl->SetCaptureFormat(800, 600, 24);
    struct Case {
        const char* what;
        TestMediaType type;
        LONG width, height, rate;
    };
    // Rates are cut, not rounded: 10,000,000 / 166833 is 59.94 and gives 59, / 333667 is 29.97 and
    // gives 29, and a two-second frame gives 0. A negative height keeps its sign in the report.
    const Case cases[] = {
        {"VideoInfo", VideoInfo(MEDIASUBTYPE_I420, 800, 600, 400000), 800, 600, 25},
        {"VideoInfo2", VideoInfo2(MEDIASUBTYPE_I420, 800, 600, 166833), 800, 600, 59},
        {"VideoInfo2, top-down", VideoInfo2(MEDIASUBTYPE_I420, 800, -600, 333667), 800, -600, 29},
        {"long duration", VideoInfo(MEDIASUBTYPE_I420, 800, 600, 20000000), 800, 600, 0},
        {"no format", NoFormat(MEDIASUBTYPE_TarvelinEncoded), 800, 600, 24},
        // An MPEG-2 block is never read, whatever it holds.
        {"MPEG-2", Mpeg2Video(MEDIASUBTYPE_TarvelinEncoded, 320, 240, 400000), 800, 600, 24},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Set(kCapture, c.type), S_OK) << c.what;
        const VideoFormatInfo& info = Last().info;
        EXPECT_EQ(info.width, c.width) << c.what;
        EXPECT_EQ(info.height, c.height) << c.what;
        EXPECT_EQ(info.frameRate, c.rate) << c.what;
        EXPECT_TRUE(IsEqualGUID(info.subtype, c.type->subtype)) << c.what;
    }
}

TEST_F(FormatReportTest, ZeroDurationKeepsThePreviousRate)
{
    ASSERT_EQ(Set(kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720, 0)), S_OK);
    EXPECT_EQ(Last().info.frameRate, 0);  // a fresh pin has none yet
    ASSERT_EQ(Set(kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720, 400000)), S_OK);
    EXPECT_EQ(Last().info.frameRate, 25);
    // With a duration of zero there is nothing to divide by, so the 25 from the call before must
    // survive instead of falling back to 0.
    ASSERT_EQ(Set(kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720, 0)), S_OK);
    EXPECT_EQ(Last().info.frameRate, 25);
}

TEST_F(FormatReportTest, ReplacedSubtypeInBothDirections)
{
    // On the given pin, a type with subtype replaced is reported as reported, while other is a
    // subtype the pin reports as it is.
    struct Case {
        PinIndex pin;
        const GUID* replaced;
        const GUID* reported;
        const GUID* other;
    };
    const Case cases[] = {
        {kCapture, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_YUY2},
        {kPreview, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Set(c.pin, VideoInfo(*c.replaced, 1280, 720)), S_OK);
        EXPECT_TRUE(IsEqualGUID(Last().info.subtype, *c.reported));
        // Setting an ordinary subtype right after a replaced one shows that the replacement does
        // not stick to the pin.
        ASSERT_EQ(Set(c.pin, VideoInfo(*c.other, 1280, 720)), S_OK);
        EXPECT_TRUE(IsEqualGUID(Last().info.subtype, *c.other));
        // The reported subtype itself is reported as it is.
        ASSERT_EQ(Set(c.pin, VideoInfo(*c.reported, 1280, 720)), S_OK);
        EXPECT_TRUE(IsEqualGUID(Last().info.subtype, *c.reported));
    }
}

TEST_F(FormatReportTest, RgbPreviewConnectionAtThirtyFramesPerSecond)
{
    ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 1280, 720, 333333)), S_OK);
    // Connecting sets the type once, so a whole connection makes a single report.
    ASSERT_EQ(FormatReports().size(), 1u);
    const FormatReport& report = Last();
    EXPECT_EQ(report.context, &m_previewContext);
    EXPECT_EQ(report.size, 44);
    EXPECT_EQ(report.info.width, 1280);
    EXPECT_EQ(report.info.height, 720);
    EXPECT_EQ(report.info.frameRate, 30);
    EXPECT_TRUE(IsEqualGUID(report.info.majortype, MEDIATYPE_Video));
    // The host is told YUY2, the layout the preview callback gets after conversion, not the RGB24
    // that was connected.
    EXPECT_TRUE(IsEqualGUID(report.info.subtype, MEDIASUBTYPE_YUY2));
}

TEST_F(FormatReportTest, CallbackRegistrationRules)
{
    // A null context is passed on; a context without a function calls nothing.
    m_pControl->SetCaptureFormatCallback(RecordFormat, nullptr);
    // Overwrites the registration made in SetUp, so the single report counted below can come from
    // the capture pin alone.
    m_pControl->SetPreviewFormatCallback(nullptr, &m_previewContext);
    ASSERT_EQ(Set(kCapture, VideoInfo(MEDIASUBTYPE_I420, 1280, 720)), S_OK);
    ASSERT_EQ(Set(kPreview, VideoInfo(MEDIASUBTYPE_I420, 1280, 720)), S_OK);
    ASSERT_EQ(FormatReports().size(), 1u);
    EXPECT_EQ(Last().context, nullptr);
}

TEST_F(FormatReportTest, UnchangedTypeOnASampleMakesNoReport)
{
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    // Built with the same arguments as the connection, so it compares equal to the current type;
    // changed differs from it in the frame duration alone.
    const auto same = VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720);
    const auto changed = VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720, 400000);
    testsupport::TestSample sample(Pattern(64));
    sample.ForceMediaType(same.get());
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    EXPECT_EQ(FormatReports().size(), 1u);
    sample.ForceMediaType(changed.get());
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    ASSERT_EQ(FormatReports().size(), 2u);
    EXPECT_EQ(Last().info.frameRate, 25);
}

TEST_F(FormatReportTest, RequiredFormatChangeMakesNoReport)
{
    ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    ASSERT_EQ(FormatReports().size(), 1u);
    // The new required size does not touch the type already agreed: the pin stays connected and no
    // new report goes out.
    EXPECT_EQ(m_pControl->SetPreviewFormat(640, 480, 25), S_OK);
    EXPECT_EQ(FormatReports().size(), 1u);
    EXPECT_TRUE(m_preview.Pin().IsConnected());
}

TEST_F(FormatReportTest, FailedBaseStepLeavesRecordAndMakesNoReport)
{
    ASSERT_EQ(Set(kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720, 400000)), S_OK);
    // A copy, not a reference, since a reference would follow whatever the failing call wrote.
    const VideoFormatInfo before = Reporting(kPreview)->FormatInfo();
    FormatReports().clear();
    // The format block cannot be copied.
    rt::native::FailTaskMemAllocAfter(0);
    // If the record were written after all, its rate would go from 25 to 30. The subtype alone
    // would not show it, because RGB24 on this pin is reported as YUY2 too.
    EXPECT_EQ(Set(kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 1280, 720, 333333)), E_OUTOFMEMORY);
    EXPECT_TRUE(FormatReports().empty());
    EXPECT_EQ(std::memcmp(&before, &Reporting(kPreview)->FormatInfo(), sizeof(before)), 0);
}

}  // namespace
