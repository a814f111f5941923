// The filter is the graph's renderer: once every connected pin has had its
// end of stream while the filter runs, the graph gets one EC_COMPLETE.
#include "tests/pins/pin_fixture.h"

namespace {

using namespace pintest;
using testsupport::VideoInfo;

class EndOfStreamTest : public PinFixture {
protected:
    void SetUp() override
    {
        PinFixture::SetUp();
        ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
        ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    }

    size_t Completions() { return m_graph.CountEvents(EC_COMPLETE); }
};

TEST_F(EndOfStreamTest, AnswersAsARenderer)
{
    IAMFilterMiscFlags* pFlags = nullptr;
    ASSERT_EQ(m_pFilter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&pFlags)), S_OK);
    EXPECT_EQ(pFlags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER));
    pFlags->Release();
}

TEST_F(EndOfStreamTest, OneCompletionOnceEveryConnectedPinHasEnded)
{
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Pin(kCapture)->EndOfStream(), S_OK);
    EXPECT_EQ(Pin(kPreview)->EndOfStream(), S_OK);  // not connected: counts for nothing
    EXPECT_EQ(Completions(), 0u);
    EXPECT_EQ(Pin(kRecv)->EndOfStream(), S_OK);
    ASSERT_EQ(Completions(), 1u);
    const testsupport::GraphEvent event = m_graph.Events().back();
    EXPECT_EQ(event.param1, static_cast<LONG_PTR>(S_OK));
    EXPECT_EQ(event.param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
    EXPECT_EQ(Pin(kRecv)->EndOfStream(), S_OK);
    EXPECT_EQ(Completions(), 1u);
}

TEST_F(EndOfStreamTest, EndWhilePausedIsSignalledWhenTheFilterRuns)
{
    ASSERT_EQ(m_pFilter->Pause(), S_OK);
    Pin(kCapture)->EndOfStream();
    Pin(kRecv)->EndOfStream();
    EXPECT_EQ(Completions(), 0u);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Completions(), 1u);
    // Pausing and running again does not repeat it.
    ASSERT_EQ(m_pFilter->Pause(), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Completions(), 1u);
}

TEST_F(EndOfStreamTest, StopAndFlushForgetTheEnd)
{
    // While stopped an end of stream counts for nothing.
    Pin(kCapture)->EndOfStream();
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    Pin(kRecv)->EndOfStream();
    EXPECT_EQ(Completions(), 0u);

    // A flush starts that pin's stream again.
    Pin(kCapture)->EndOfStream();
    ASSERT_EQ(Completions(), 1u);
    EXPECT_EQ(Pin(kRecv)->BeginFlush(), S_OK);
    EXPECT_EQ(Pin(kRecv)->EndFlush(), S_OK);
    Pin(kCapture)->EndOfStream();
    EXPECT_EQ(Completions(), 1u);
    Pin(kRecv)->EndOfStream();
    EXPECT_EQ(Completions(), 2u);

    // So does a stop, for every pin.
    ASSERT_EQ(m_pFilter->Stop(), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    Pin(kRecv)->EndOfStream();
    EXPECT_EQ(Completions(), 2u);
    Pin(kCapture)->EndOfStream();
    EXPECT_EQ(Completions(), 3u);
}

}  // namespace
