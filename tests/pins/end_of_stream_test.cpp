// The filter is the graph's renderer: once every connected pin has had its
// end of stream while the filter runs, the graph gets one EC_COMPLETE; a
// flush starts a pin's stream again, and with no pin connected each Run
// completes at once.
#include "tests/pins/pin_fixture.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

namespace {

using namespace pintest;
using testsupport::TestSample;
using testsupport::VideoInfo;
using namespace std::chrono_literals;

class EndOfStreamTest : public PinFixture {
protected:
    void SetUp() override
    {
        PinFixture::SetUp();
        ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
        ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    }

    size_t Completions() { return m_graph.CountEvents(EC_COMPLETE); }

    HRESULT Sample(PinIndex pin)
    {
        TestSample sample(Pattern(64));
        return Deliver(pin, &sample);
    }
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

// A seek: the end of stream that arrives during the flush is answered
// S_FALSE and not counted, samples during it are refused with S_FALSE, and
// the graph completes once, after the data that follow the flush.
TEST_F(EndOfStreamTest, EndDuringAFlushDoesNotCount)
{
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Pin(kRecv)->EndOfStream(), S_OK);
    EXPECT_EQ(Pin(kCapture)->BeginFlush(), S_OK);
    EXPECT_EQ(Sample(kCapture), S_FALSE);
    EXPECT_EQ(Pin(kCapture)->EndOfStream(), S_FALSE);
    EXPECT_EQ(Completions(), 0u);
    EXPECT_EQ(Pin(kCapture)->EndFlush(), S_OK);
    EXPECT_EQ(Pin(kCapture)->NewSegment(0, 10000000, 1.0), S_OK);
    EXPECT_EQ(Sample(kCapture), S_OK);
    EXPECT_EQ(Completions(), 0u);
    EXPECT_EQ(Pin(kCapture)->EndOfStream(), S_OK);
    EXPECT_EQ(Completions(), 1u);
}

// "No more data after end of stream": refused until Stop or a flush.
TEST_F(EndOfStreamTest, SamplesAfterTheEndAreRefused)
{
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Pin(kCapture)->EndOfStream(), S_OK);
    EXPECT_EQ(Sample(kCapture), VFW_E_SAMPLE_REJECTED_EOS);
    EXPECT_EQ(Sample(kRecv), S_OK);  // the other pin streams on
    EXPECT_EQ(Pin(kCapture)->BeginFlush(), S_OK);
    EXPECT_EQ(Pin(kCapture)->EndFlush(), S_OK);
    EXPECT_EQ(Sample(kCapture), S_OK);

    EXPECT_EQ(Pin(kCapture)->EndOfStream(), S_OK);
    ASSERT_EQ(m_pFilter->Stop(), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Sample(kCapture), S_OK);
}

// EndFlush also clears the run-time error of a refused type.
TEST_F(EndOfStreamTest, EndFlushClearsTheRunTimeError)
{
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    TestSample refused(Pattern(64));
    const auto rgb32 = VideoInfo(MEDIASUBTYPE_RGB32, 1280, 720);
    refused.ForceMediaType(rgb32.get());
    EXPECT_EQ(Deliver(kCapture, &refused), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(Sample(kCapture), VFW_E_RUNTIME_ERROR);
    EXPECT_EQ(Pin(kCapture)->BeginFlush(), S_OK);
    EXPECT_EQ(Pin(kCapture)->EndFlush(), S_OK);
    EXPECT_EQ(Sample(kCapture), S_OK);
}

// Only connected pins take part: a flush of an unconnected pin re-arms nothing.
TEST_F(EndOfStreamTest, FlushOfAnUnconnectedPinChangesNothing)
{
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    Pin(kCapture)->EndOfStream();
    Pin(kRecv)->EndOfStream();
    ASSERT_EQ(Completions(), 1u);
    EXPECT_EQ(Pin(kPreview)->BeginFlush(), S_OK);
    EXPECT_EQ(Pin(kPreview)->EndFlush(), S_OK);
    ASSERT_EQ(m_pFilter->Pause(), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Completions(), 1u);
}

// A renderer whose inputs are all unconnected completes at each Run, so that
// a graph waiting for completion returns.
TEST(EndOfStreamUnconnectedTest, EachRunCompletes)
{
    rt::native::ResetAll();
    CTarvelin* pFilter = NewFilter();
    ASSERT_NE(pFilter, nullptr);
    {
        testsupport::TestGraph graph;
        ASSERT_EQ(graph.AddFilter(pFilter, L"Sink"), S_OK);
        ASSERT_EQ(pFilter->Pause(), S_OK);
        EXPECT_EQ(graph.CountEvents(EC_COMPLETE), 0u);
        ASSERT_EQ(pFilter->Run(0), S_OK);
        EXPECT_EQ(graph.CountEvents(EC_COMPLETE), 1u);
        ASSERT_EQ(pFilter->Run(0), S_OK);  // already running: no new Run
        EXPECT_EQ(graph.CountEvents(EC_COMPLETE), 1u);
        ASSERT_EQ(pFilter->Pause(), S_OK);
        ASSERT_EQ(pFilter->Run(0), S_OK);
        EXPECT_EQ(graph.CountEvents(EC_COMPLETE), 2u);
        ASSERT_EQ(pFilter->Stop(), S_OK);
        ASSERT_EQ(pFilter->Run(0), S_OK);
        EXPECT_EQ(graph.CountEvents(EC_COMPLETE), 3u);
        ASSERT_EQ(pFilter->Stop(), S_OK);
        ASSERT_EQ(graph.RemoveFilter(pFilter), S_OK);
    }
    EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
}

// A notification held in flight by the graph: Stop, and the graph removing
// the filter, return only after it, so that no event of a run follows them.
class HeldNotification {
public:
    void Hold(testsupport::TestGraph& graph)
    {
        graph.OnNotify([this](LONG code) {
            if (code != EC_COMPLETE) {
                return;
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        });
    }
    bool WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [this] { return m_entered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

TEST_F(EndOfStreamTest, StopAndLeavingTheGraphWaitForTheNotification)
{
    struct Case {
        const char* name;
        bool bLeaveGraph;
    };
    for (const Case& c : {Case{"Stop", false}, Case{"JoinFilterGraph(NULL)", true}}) {
        SCOPED_TRACE(c.name);
        HeldNotification held;
        held.Hold(m_graph);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        Pin(kRecv)->EndOfStream();
        auto end = std::async(std::launch::async, [this] { return Pin(kCapture)->EndOfStream(); });
        ASSERT_TRUE(held.WaitUntilEntered());
        auto change = std::async(std::launch::async, [this, c] {
            return c.bLeaveGraph ? m_pFilter->JoinFilterGraph(nullptr, nullptr) : m_pFilter->Stop();
        });
        EXPECT_EQ(change.wait_for(100ms), std::future_status::timeout);
        held.Release();
        EXPECT_EQ(end.get(), S_OK);
        EXPECT_EQ(change.get(), S_OK);
        m_graph.OnNotify(nullptr);
        EXPECT_EQ(Completions(), 1u);
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        m_graph.ClearEvents();
        if (c.bLeaveGraph) {
            ASSERT_EQ(m_pFilter->JoinFilterGraph(&m_graph, L"Sink"), S_OK);
        }
    }
}

}  // namespace
