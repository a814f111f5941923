// "Recv In" streaming: every sample's own bytes, unchanged.
#include "tests/pins/pin_fixture.h"

#include "platform/mediatype.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace pintest;
using testsupport::TestSample;
using testsupport::VideoInfo2;

// Checks that the Recv pin hands each sample's own memory to its callback, and how that behaves
// around stop, pause, flush and a null context. SetUp registers the recorder and connects the pin
// but leaves the filter stopped, so each test picks the state it needs. One test replaces the
// recorder with a callback that calls back into the filter while another thread stops it.
class RecvPinTest : public PinFixture {
protected:
    void SetUp() override
    {
        PinFixture::SetUp();
        m_pControl->SetRecvCallback(SampleRecorder::Callback, &m_recorder);
        ASSERT_EQ(Connect(kRecv, VideoInfo2(MEDIASUBTYPE_YV12, 176, 144)), S_OK);
    }
    SampleRecorder m_recorder;
};

TEST_F(RecvPinTest, DeliversTheSamplePointerAndLength)
{
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    // A YV12 frame has 12 bits per pixel: 176 * 144 * 3 / 2 = 38016 bytes.
    TestSample sample(Pattern(176 * 144 * 3 / 2, 1));
    EXPECT_EQ(Deliver(kRecv, &sample), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.Deliveries()[0].pointer, sample.data());
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, Pattern(176 * 144 * 3 / 2, 1));
    // The pin must not keep a reference to the sample once the call has returned.
    EXPECT_EQ(sample.RefCount(), 0);
}

TEST_F(RecvPinTest, StoppedFilterIsRefusedByTheBase)
{
    TestSample sample(Pattern(64));
    EXPECT_EQ(Deliver(kRecv, &sample), VFW_E_WRONG_STATE);
    EXPECT_EQ(m_recorder.Count(), 0u);
}

TEST_F(RecvPinTest, NothingToDeliver)
{
    // Paused is enough for samples to be accepted, so the missing deliveries come from the empty
    // length and the null context, not from the state.
    ASSERT_EQ(m_pFilter->Pause(), S_OK);
    TestSample empty(Pattern(64));
    empty.ForceLength(0);
    EXPECT_EQ(Deliver(kRecv, &empty), S_OK);
    m_pControl->SetRecvCallback(SampleRecorder::Callback, nullptr);
    TestSample sample(Pattern(64));
    EXPECT_EQ(Deliver(kRecv, &sample), S_OK);
    EXPECT_EQ(m_recorder.Count(), 0u);
}

TEST_F(RecvPinTest, FlushRefusesSamplesUntilItEnds)
{
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Pin(kRecv)->BeginFlush(), S_OK);
    TestSample sample(Pattern(64));
    EXPECT_EQ(Deliver(kRecv, &sample), S_FALSE);
    EXPECT_EQ(Pin(kRecv)->EndFlush(), S_OK);
    EXPECT_EQ(m_recorder.Count(), 0u);
    EXPECT_EQ(Deliver(kRecv, &sample), S_OK);
    EXPECT_EQ(m_recorder.Count(), 1u);
}

// A callback that calls into the filter while another thread stops it: Stop
// waits for the callback, and the callback is not kept waiting for Stop.
TEST_F(RecvPinTest, CallbackMayCallIntoTheFilterWhileItStops)
{
    // The flags are atomic because the delivering thread sets them while the test thread reads
    // them.
    struct Reentrant {
        IPin* pPin;
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
        static void Callback(void* context, BYTE*, LONG)
        {
            auto* self = static_cast<Reentrant*>(context);
            self->entered.store(true);
            // Leaves Stop time to begin waiting while the callback is still inside the filter.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            AM_MEDIA_TYPE mt;
            // In the DirectShow base classes this call takes the filter's lock, so it would block
            // if Stop held that lock while waiting for the callback. On success the caller owns
            // the format block and has to free it.
            if (self->pPin->ConnectionMediaType(&mt) == S_OK) {
                FreeMediaType(mt);
            }
            self->finished.store(true);
        }
    } reentrant;
    reentrant.pPin = Pin(kRecv);
    m_pControl->SetRecvCallback(Reentrant::Callback, &reentrant);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    TestSample sample(Pattern(64));
    auto delivery = std::async(std::launch::async, [&] { return Deliver(kRecv, &sample); });
    // Stop may not start before the callback has been entered, or the two would not overlap.
    while (!reentrant.entered.load()) {
        std::this_thread::yield();
    }
    auto stop = std::async(std::launch::async, [&] { return m_pFilter->Stop(); });
    if (stop.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "Stop and the callback wait for each other";
        // The futures from std::async wait for their threads when destroyed, so returning normally
        // from a deadlock would hang the test program.
        std::_Exit(1);
    }
    EXPECT_EQ(stop.get(), S_OK);
    EXPECT_TRUE(reentrant.finished.load());  // Stop returned after the callback
    EXPECT_EQ(delivery.get(), S_OK);
}

TEST_F(RecvPinTest, InactiveWithoutAnAllocatorAnswersOk)
{
    CBasePin* pPin = m_pFilter->GetPin(kRecv);
    // The DirectShow base input pin answers VFW_E_NO_ALLOCATOR here when it has no allocator; this
    // pin has to answer S_OK, both connected and after disconnecting.
    EXPECT_EQ(pPin->Inactive(), S_OK);
    ASSERT_EQ(m_recv.Pin().DisconnectBoth(), S_OK);
    EXPECT_EQ(pPin->Inactive(), S_OK);
}

}  // namespace
